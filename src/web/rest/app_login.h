#pragma once
// The app login: the mobile and desktop apps log in through the "auth"
// action with the session id they kept from their last login; the answer
// is their start-up data (badge counters, the session id, the extension's
// identity, a few system values).
//
// Main thread, ctrl_run_mutex held.
#include <cstdint>

#include "core/str.h"
#include "pbx/mailbox/missed_calls.h"

class tcp_connection;

// The login is user "@" domain; the hash the app password in plain or the
// MD5 hex of the web password (which then needs no second factor). A live
// session of the app is reused only when it belongs to the same account.
// The start-up JSON, or "false".
str login_app(tcp_connection& connection, const str& app_session, const str& login, const str& hash);
// The build of the program data file: 8 hexadecimal digits of its MD5.
str data_file_build();
