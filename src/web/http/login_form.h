#pragma once
// The web login form: requests of a session still at the login level. The
// page's own files are served; anything else is a submission of the form,
// whose account and password are tried as the system administrator, an
// administrator of "admins", a domain administrator and a user. A success
// raises the same session in place and redirects to its start page; a
// failure is counted against the client address and serves the welcome
// page again.
//
// Main thread, ctrl_run_mutex held.
#include "core/str.h"

class tcp_connection;
struct http_request_parts;

// session_id: the session the request came with.
void web_login_form(tcp_connection& connection, const http_request_parts& parts, const str& session_id);
