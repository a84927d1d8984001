#pragma once
// Starting a web session: a login's session is stored with its language
// kept to the web languages, and the mobile app's session is rebuilt after
// a restart from the digests of the ids issued before it. The sessions
// themselves are net/connection/web_sessions.h's.
//
// Main thread and job thread, ctrl_run_mutex held.
#include "core/str.h"
#include "net/connection/session_add.h"

class tcp_connection;
struct web_session;

// True when the connection has a session, or when one is rebuilt for the
// mobile app after a restart (see the .cpp for when).
bool restore_web_session(tcp_connection& connection, const str& target);

// The app sessions issued before a restart, kept as SHA-256 digests with
// their account in the file app_session_file, each for session_timeout
// seconds: only such an id can be restored.
extern const char* const app_session_file;
void remember_app_session(const str& id, int account);
// The account an id was issued to before the restart; 0 for none.
int issued_app_session_account(const str& id);
