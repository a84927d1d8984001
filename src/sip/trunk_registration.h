#pragma once
// What a server-half trunk does on the wire: its registration keys, its
// discover request and the refresh of due registrations. SIP timer thread,
// srv_run_mutex held.
//
// Partly a placeholder until the SIP user agent's trunk registration exists
// (SEAMS.md): the keys, the index maps, the log lines and the discovery
// (sip/trunk_discovery.cpp) are real; no REGISTER is sent, and the refresh
// finds nothing due.
#include <cstdint>
#include <map>

#include "core/str.h"

struct srv_trunk;

// Line text and registration Call-ID to trunk key.
extern std::map<str, str>& trunk_lines;
extern std::map<str, str>& trunk_registration_ids;

// Makes the registration Call-ID (8 random characters and "@pbx"), the From
// tag and the line (trunk_line_key of the key, sip/trunk_line.h) when the
// Call-ID is empty, and lists line and Call-ID.
void prepare_trunk_registration(srv_trunk& trunk);
// A disabled trunk only logs "Trunk %s is disabled. Not sending
// registration"; otherwise prepare and discover.
void start_trunk_registration(srv_trunk& trunk);
// Prepares, empties the gathered addresses and sends the discover request
// when the trunk has an outbound proxy or explicit addresses; without
// either, completes the discovery at once (sip/trunk_discovery.cpp).
void send_trunk_discover(srv_trunk& trunk);
// Sends the trunk's REGISTER or OPTIONS; the end of every discovery of a
// trunk with a registration account. Placeholder (SEAMS.md): counted in
// trunk_registrations_sent, nothing is sent.
void send_trunk_registration(srv_trunk& trunk);
extern int64_t trunk_registrations_sent;
// Command 41: re-registers the trunks that are due.
void refresh_trunk_registration();

// Counts a call of the trunk that failed before it rang (registration
// metrics; placeholder: counted in service_access_failures only).
void increase_service_access_fail_count(const str& trunk);
extern int64_t service_access_failures;

extern int64_t trunk_discovers_sent;
extern int64_t trunk_refreshes;

// The trunk's count of requests refused for service access since the last
// call set-up figure took it, and its reset. Placeholder (SEAMS.md): no
// refusal is counted yet, so the count is 0.
int get_service_access_fail_count(const str& trunk);
void reset_service_access_fail_count(const str& trunk);
