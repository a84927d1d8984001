#pragma once
// The web login form of a session still at the login level.
//
// Placeholder until the login form exists (SEAMS.md): the page of the path
// is served as to a client without a session, and the session binding of
// the request ends.
#include "core/str.h"

class tcp_connection;
struct http_request_parts;

// session_id: the session the request came with.
void web_login_form(tcp_connection& connection, const http_request_parts& parts, const str& session_id);
