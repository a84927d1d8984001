#pragma once
// The call records of an ACD: the administrators' list and statistics
// (rest/acd/A/cdr, rest/acd/A/stat) and the agents' list and count
// (rest/user/A/acdcdr). Records of calls marked not to be logged are
// hidden from all of them. Sums, counts and positions are 64-bit, so no
// range of days or page number can wrap. Main thread, ctrl_run_mutex held.
#include <cstdint>
#include <map>

#include "core/str.h"

class tcp_connection;

// One agent's sums over the asked days (times in milliseconds).
struct acd_agent_sums {
    int64_t calls = 0, missed = 0, ivr = 0, ring = 0, talk = 0, hold = 0, idle_calls = 0, idle_sum = 0;
};
// The statistics key of a record's exit reason ("rw", "hr", ...; "other").
const char* acd_exit_key(const str& reason);
// The statistics answer: each agent's sums in name order (whole seconds),
// then the count of every exit key (0 when absent).
str acd_stat_json(const std::map<str, acd_agent_sums>& agents, const std::map<str, int64_t>& exits);

void rest_acd_cdr(tcp_connection& connection, int acd, const str& method, const str& body, const str& query);
void rest_acd_stat(tcp_connection& connection, int acd, const str& method, const str& body, const str& query);
void rest_user_acdcdr(tcp_connection& connection, int account, const str& method, const str& body,
                      const str& query);
