#pragma once
// What the call logic does when a connection of the connection map ends:
// the listeners of the connection hooks (core/hooks.h), installed at
// start-up, and the connection server's statistics, which count what the
// web layer keeps per connection. Control half, ctrl_run_mutex held.
#include <cstdint>

#include "core/str.h"

// A connection left the map: what the mobile app's notices and the REST SIP
// gateway kept for it goes.
void forget_removed_connection(int64_t id);
// A connection object is destroyed: its account's user state is posted
// again and the account's call subscription through it ends.
void end_connection_account(int64_t id, int account, int domain);
// A browser phone's connection ends: the account's own registration of that
// Call-ID, made through the browser (its contact's "wrtc" parameter is
// "true") on this connection (its "line" is the connection's line id), is
// deleted.
void end_browser_registration(const str& call_id, int account, const str& line);

// {"tunnel_map":%d,"fcm_calls":%d,"challenges":%d}
str connection_server_stats_json();
