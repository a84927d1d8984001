#pragma once
// Adding a login's web session (net/connection/web_sessions.h keeps them)
// with its language kept to the web languages. Main thread and job thread,
// ctrl_run_mutex held.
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
