#pragma once
// The call records of an ACD: the administrators' list and statistics
// (rest/acd/A/cdr, rest/acd/A/stat) and the agents' list and count
// (rest/user/A/acdcdr). Records of calls marked not to be logged are
// hidden from all of them. Sums, counts and positions are 64-bit, so no
// range of days or page number can wrap. Main thread, ctrl_run_mutex held.
#include "core/str.h"

class tcp_connection;

void rest_acd_cdr(tcp_connection& connection, int acd, const str& method, const str& body, const str& query);
void rest_acd_stat(tcp_connection& connection, int acd, const str& method, const str& body, const str& query);
void rest_user_acdcdr(tcp_connection& connection, int account, const str& method, const str& body,
                      const str& query);
