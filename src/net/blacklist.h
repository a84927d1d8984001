#pragma once
// Automatic black-listing: connection counters per address (a flood of
// connections) and failure records per address and port (failed logins and
// SIP traffic of sources that never authenticate), and the JSON reports of
// the access lists and counters.
//
// Each failure record counts over its own window of blacklist_max_age_s
// from its first failure: a failure after the window starts the count
// again, and black-listing one address changes no other record. One SIP
// authentication attempt is a request and, once it is challenged, the same
// request again with its answer: that answer adds nothing to the record, so
// a phone with a wrong password is charged once per attempt, and a source
// sending requests that never answer a challenge is charged for each. A
// white-listed address (a manual white entry, or an automatic one for the
// whole address) is never counted on either counter. The
// counters and records are bounded: each map holds at most
// blacklist_max_rows rows (the oldest failure records give way, and a new
// connection counter replaces the lowest-addressed one), and records whose
// window has passed are pruned as new failures come in, so a scan from
// many (spoofed) addresses cannot grow them without limit.
//
// Concurrency: guarded by access_list_mutex (access_list.h) like the lists.
#include <cstdint>

#include "core/clock.h"
#include "core/str.h"
#include "core/ip_address.h"

constexpr int blacklist_max_rows = 20000;
constexpr int blacklist_max_log = 200000;
constexpr int blacklist_max_age_s = 3600;

// list 2 counts on the TCP counter, anything else on the HTTP counter.
void count_connection(const ip_address& peer, int list, int weight);
// A connection that carried a request was no refused one: its weight comes
// off the counter of its address again (never below 0).
void take_back_connection(const ip_address& peer, int list, int weight);
void reset_connection_count(const str& address_bytes, int list);
// Adds weight to the record of the address and port; at 16 x
// blacklist_attempts the address (every port) is black-listed on the list.
void record_auth_failure(time_ns now, const ip_address& address, int weight, int list, const str& kind, const str& message);
// What an administrator's lifting of an entry forgives as well: the failure
// records of the address on every port and its connection counters, so
// that the next request does not black-list it again at once.
void forget_address_failures(const str& address_bytes);
// The weight recorded for the address and port (0 without a record).
int auth_failure_weight(const ip_address& address);

str access_lists_json();
str access_entries_json();
str access_counters_json();
int auth_failure_count();
int auth_failure_log_size();
int connection_counter_rows(int list);

// For access_list.cpp, which holds access_list_mutex already.
void forget_auth_failure_nolock(const ip_address& address);
void reset_connection_count_nolock(const str& address_bytes, int list);
void clear_blacklist_counters_nolock();
// The clear jobs of the connection counters (job thread).
void clear_tcp_counter(const str& address_bytes);
void clear_http_counter(const str& address_bytes);
