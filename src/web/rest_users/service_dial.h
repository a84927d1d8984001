#pragma once
// A domain administrator's application starts a call from a service
// account: rest/hunt/A/dial/X starts a hunt of group A for X, and
// rest/ivrnode/A/dial/X?ani=..&timeout=.. lets IVR node A call X and run
// its menu once X answers. The answer only says that the call was started.
// Main thread, ctrl_run_mutex held.
#include "core/str.h"

class tcp_connection;

void rest_hunt_dial(tcp_connection& connection, int account, const str& method, const str& x);
void rest_ivrnode_dial(tcp_connection& connection, int account, const str& method, const str& x, const str& query);
