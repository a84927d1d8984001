#pragma once
// The paged call-history and recording lists of the browser interface,
// answered as web JSON actions (json_actions.h): in counting mode the
// number of matching entries, in listing mode one page of them, newest
// first. Request members: "missed", "start", "length" for the calls of the
// connection's account; "extension", "group", "start", "length" for the
// recordings of the connection's domain. Only the answer body is written.
//
// Main thread, ctrl_run_mutex held.
#include "core/str.h"

class json_value;
class tcp_connection;

void load_cdr_summary(tcp_connection& connection, bool count, const json_value& request, str& answer);
void load_recordings(tcp_connection& connection, bool count, const json_value& request, str& answer);
