#pragma once
// The web pages' JSON actions: a request whose Content-Type is
// "application/json" and that no earlier route took carries a JSON object
// with a member "action"; the handler of that action sets the answer
// (status, reason and body, preset by the caller to 200 "Ok" and empty).
// The handlers judge their rights by the connection's web session; the
// level argument is not used.
//
// Main thread, ctrl_run_mutex held.
#include "core/str.h"

class tcp_connection;

void dispatch_json_action(tcp_connection& connection, int level, const str& body, int& status, str& reason,
                          str& answer);
