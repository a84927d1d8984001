#pragma once
// Error pages of the connection server.
//
// Placeholder until the HTTP answers exist (SEAMS.md): the status line and
// an empty body, nothing more.
#include "core/str.h"

class tcp_connection;

// Answers the request with the status (code and reason), a heading and a
// text.
void send_error_page(tcp_connection& connection, const str& status, const str& heading, const str& text);
