#pragma once
// The command channel of the browser clients: every text or binary message
// of a WebSocket connection is one JSON object whose "action" names what to
// do; the other members are its parameters. Replies and pushes are single
// text frames; no action answers an error and none closes the connection.
//
// Main thread, ctrl_run_mutex held.
#include "core/str.h"

class tcp_connection;

// Logs, filters and carries out one command of the connection.
void process_websocket_command(tcp_connection& connection, const str& text);

// Whether the text would be dropped as an empty message: its third
// ":"-separated field, cut at its first "}", is exactly "null".
bool is_empty_websocket_message(const str& text);
