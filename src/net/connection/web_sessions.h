#pragma once
// Web login sessions: who is logged in, at which level and in which domain,
// with the named values the web pages and the REST API keep between
// requests. They live with the connections, below the call logic, which
// asks them who is behind a connection; a login starts one through
// web/connection/session_start.h. The sessions live in web_sessions under
// the id the client sends in its "session" cookie; a request names its
// session through its connection's session_id. Sessions outlive
// connections and end by their expiry timer or an explicit removal.
//
// Main thread and job thread, ctrl_run_mutex held.
#include <cstdint>
#include <map>

#include "core/str.h"
#include "core/timer.h"

class tcp_connection;

enum web_level : int {
    web_level_administrator = 0,
    web_level_admin = 1,
    web_level_domain = 2,
    web_level_user = 3,
    web_level_login = 4,
};

struct web_session {
    int32_t level = web_level_login;
    std::map<str, str> values;
    std::map<str, str> request_params;
    timeout expiry_timer;      // removes the session
    int32_t min_lifetime = 0;  // seconds
    str origin;                // the Origin the session is bound to

    // A missing key is created empty, as the pages expect.
    str& value(const str& key) { return values[key]; }
    // Level 4, no values, no lifetime, the timer disarmed.
    void reset();
    // Administrators everywhere, a domain administrator in its own domain.
    bool has_domain_access(int domain) const;
};

bool is_admin_level(int level);
inline bool is_admin_level(const web_session& session)
{
    return is_admin_level(session.level);
}
// "administrator", "admin", "domain", "user", "login"; "unknown" else.
const char* web_session_level_name(int level);

extern std::map<str, web_session>& web_sessions;

// The session id a Cookie header names: its "session" value up to a "-"
// (the rest is the page's own mark); empty when it names none.
str session_id_of_cookie(const str& cookie);

bool has_web_session(const tcp_connection& connection);
// The connection has a session at an administrator level.
bool is_admin_session(const tcp_connection& connection);
// The same at an administrator or domain level.
bool is_domain_admin_session(const tcp_connection& connection);
// The same at any level but login.
bool is_user_session(const tcp_connection& connection);
// With logged_in_only the session must also be past the login level.
bool has_logged_in_session(const tcp_connection& connection, bool logged_in_only);
// The connection's session; for an id that names none, the empty session,
// reset first (what a caller writes into it is lost at the next miss).
web_session& find_web_session(tcp_connection& connection);
// Stores a copy of the session under the id (replacing one of that id),
// with the lifetime in seconds, and attaches it to the connection; the
// copy's expiry timer removes it. web/connection/session_start.h starts a
// login's session with it.
void store_web_session(tcp_connection& connection, web_session& session, const str& id, int seconds);
// session_timeout in seconds; 3600 when it is not above 0.
int web_session_lifetime();
// Pushes back the expiry of the connection's session.
void refresh_web_session(tcp_connection& connection);
void remove_web_session(const str& id);
int web_session_count();
// A WEBSERVER log line at the level, also in the domain's log for a domain
// above 0.
void log_web_session(int domain, int level, const str& text);
