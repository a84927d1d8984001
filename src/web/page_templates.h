#pragma once
// The page templates of the web interface, expanded for a request.
//
// Placeholder until the web interface back end exists (SEAMS.md): the page
// is appended to the connection's body as it is stored, unexpanded.
#include "core/str.h"

class tcp_connection;

// Expands the template and appends the output to the connection's body.
void expand_page_template(tcp_connection& connection, const str& content);
