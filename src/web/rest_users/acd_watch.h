#pragma once
// What agents and supervisors ask about the ACDs of their domain: the ACDs
// they may watch, an ACD's agents and managers, the waiting time, the calls
// an ACD holds now (rest/user/A/acdinfo, rest/user/A/acdcalls), and the
// wallboards of users and administrators (rest/user/A/wallboard[/x],
// rest/acd/A/wallboard). Main thread, ctrl_run_mutex held.
#include <cstdint>

#include "core/clock.h"
#include "core/str.h"

class tcp_connection;

void rest_user_acdinfo(tcp_connection& connection, int account, const str& method, const str& body,
                       const str& query);
void rest_user_acdcalls(tcp_connection& connection, int account, const str& method, const str& body,
                        const str& query);
void rest_user_wallboard(tcp_connection& connection, int account, const str& method, const str& x, const str& body);
void rest_acd_wallboard(tcp_connection& connection, int account, const str& method);

// The local day of now in the zone: "YYYYMMDD", its midnight and the
// midnight 86400 seconds later.
struct wallboard_day {
    str today;
    time_ms start;
    time_ms end;
};
wallboard_day wallboard_day_of(const str& zone, time_ms now);
