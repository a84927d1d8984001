#pragma once
// Starting a web session: a login's session is stored with its language
// kept to the web languages, and the mobile app's session is rebuilt after
// a restart from the digests of the ids issued before it. The sessions
// themselves are net/connection/web_sessions.h's.
//
// Main thread and job thread, ctrl_run_mutex held.
#include "core/str.h"

class tcp_connection;
struct web_session;

// Stores a copy of the session under the id (replacing one of that id),
// with the lifetime session_timeout (web_session_lifetime), and attaches it
// to the connection.
void add_web_session(tcp_connection& connection, web_session& session, const str& id);
// The same with a lifetime in seconds; "lang" is always kept to the web
// languages.
void add_web_session_timed(tcp_connection& connection, web_session& session, const str& id, int seconds);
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
