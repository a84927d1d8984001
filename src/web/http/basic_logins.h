#pragma once
// Two logins without the login form: the one-request Basic login ("auth"
// is "basic" with HTTP authorization), which runs the request as the user
// of that account and may change one account setting or control the
// recording of the account's call; and the administrator link login
// ("page", "username" and "password" of an administrator of table
// "admins"), which creates a lasting administrator session.
//
// Control main thread, ctrl_run_mutex held.
#include "core/str.h"

class tcp_connection;

void basic_login_request(tcp_connection& connection, const str& path);
// False when it declines (the request goes on as if the parameters were
// not there).
bool link_login_request(tcp_connection& connection, const str& path);
// Whether the parameter "name" of a Basic login may set that column: no
// encrypted column, nor what makes the account what it is (domain, type,
// name, aliases, the disabled flag, permissions).
bool basic_login_may_set(const str& column);
