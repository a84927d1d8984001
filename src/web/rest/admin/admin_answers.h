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
// Either way the refusal is logged as log_rest_refusal does, saying whose
// credentials or which session asked.
void answer_forbidden(tcp_connection& connection);
void answer_forbidden_plain(tcp_connection& connection);
// Writes the line at WEBSERVER level 4 to the global log and, when domain
// is above 0, to that domain's log (each when enabled), then 404 "Not
// Found" with an empty type and body.
void answer_unsupported(tcp_connection& connection, const char* line, int domain);
// The same line and 404 with the connection's domain.
void answer_unsupported_here(tcp_connection& connection, const char* line);

// The request the router is answering, for log_rest_refusal: set for the
// life of the scope, the one before back afterwards (a script's request
// runs inside another). Main thread.
class rest_request_scope {
public:
    rest_request_scope(const str& method, const str& path);
    ~rest_request_scope();
    rest_request_scope(const rest_request_scope&) = delete;
    rest_request_scope& operator=(const rest_request_scope&) = delete;

private:
    str saved_method, saved_path;
};
// Why the request was refused, or why it changed nothing or less than it
// asked: "REST: <method> <path>: <reason>" on WEBSERVER level 4, which the
// default log level shows, to the global log and, when domain is above 0,
// to that domain's log (each when enabled). The answers themselves keep
// the REST conventions ("403 Permission Denied" with an empty body, a
// command's false, a settings change's {}), so this line is where an
// administrator reads the reason.
void log_rest_refusal(int domain, const str& reason);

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
