#pragma once
// The few answers every administration handler shares: the 403 refusal,
// the logged 404 for a call a handler does not serve, and 200 "Ok" with a
// JSON body. Main thread, ctrl_run_mutex held.
#include "core/str.h"

class tcp_connection;

// 200 "Ok", "application/json", through the no-cache response.
void answer_json(tcp_connection& connection, const str& body);
// 403 "Permission Denied" with an empty type and body, through the no-cache
// response (plain: through the ordinary response, without its log line).
void answer_forbidden(tcp_connection& connection);
void answer_forbidden_plain(tcp_connection& connection);
// Writes the line at WEBSERVER level 4 to the global log and, when domain
// is above 0, to that domain's log (each when enabled), then 404 "Not
// Found" with an empty type and body.
void answer_unsupported(tcp_connection& connection, const char* line, int domain);
// The same line and 404 with the connection's domain.
void answer_unsupported_here(tcp_connection& connection, const char* line);

// Who an administrator that a check of rest_access.h admitted is, asked
// without counting anything toward black-listing (the check did that).
bool is_main_administrator(tcp_connection& connection);
// A system administrator of an "admins" row (session level 1 or that row's
// Basic credentials), never the main one.
bool is_row_administrator(tcp_connection& connection);
// That administrator's row: the session's "admin_row", else the row named
// by the session's login; 0 when none is found (the row may have been
// deleted since the login).
int acting_admin_row(tcp_connection& connection);
// Either kind: an administrator of the whole system.
bool is_system_administrator(tcp_connection& connection);
// The user name of the request's Basic credentials, empty without them.
str basic_login_user(const tcp_connection& connection);
// The client's address as text, without port.
str client_address_text(const tcp_connection& connection);
