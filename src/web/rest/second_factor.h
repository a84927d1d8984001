#pragma once
// The second login factor of extensions: while "two_step_auth" names
// channels ("email", "sms"), an extension that logs in with its web
// password also gives a six-digit code sent to it; the check itself is
// check_second_factor (rest_access.h).
//
// Main thread, ctrl_run_mutex held.
#include "core/str.h"

class tcp_connection;

// The usable channels of the account, blank-separated, in the order of
// "two_step_auth".
str list_second_factor_methods(int account);
// The "2fac" action: for the login (an e-mail address, or user "@"
// domain, the request's host standing in for a missing domain) whose web
// password has the MD5 hex hash, a new code goes out by the method and is
// stored as "<code> <issued> 2nd". False when nothing was sent.
bool send_second_factor_code(tcp_connection& connection, const str& login, const str& host, const str& method,
                             const str& hash);
// The account a recovery or code request names: by e-mail address, else
// user "@" domain (both trimmed, lower-cased; the host stands in for an
// empty domain). 0 for none.
int find_login_account(const str& login, const str& host);
