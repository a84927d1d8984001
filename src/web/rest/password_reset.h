#pragma once
// Password recovery: an extension user who forgot the web password asks
// for a temporary one by e-mail; it stays valid "recovery_duration"
// seconds and logs in once (the login marks the account "true" so the
// front end asks for a new web password).
//
// Main thread, ctrl_run_mutex held.
#include "core/str.h"

class tcp_connection;

// The "reset" action; false when recovery is off, the login names no
// account or the mail could not be handed over (nothing is stored then).
bool start_password_reset(tcp_connection& connection, const str& login, const str& host);
