#pragma once
// "ajax.htm": the small XML requests of the web interface's pages, by the
// parameter "action", for a connection with a live web session.
//
// Control main thread, ctrl_run_mutex held.
#include <map>

#include "core/str.h"

class tcp_connection;

// body: the request's body (the CSTA command of action "csta").
void ajax_request(tcp_connection& connection, const str& path, const str& body);
// The action parameters of the target: after its first "?", split at "&",
// names as written, values decoded with "+" kept ("=" becomes ":").
std::map<str, str> ajax_parameters(const str& target);
