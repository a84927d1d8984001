#pragma once
// The server-side TLS session cache: after a full handshake the server keeps
// the suite and master secret under the session id it sent, so that a
// client presenting that id again gets the abbreviated handshake.
//
// One process-wide map, used only by control-side code under
// ctrl_run_mutex (handshakes in the main and job threads, expiry timers on
// the job queue); it has no lock of its own. It is bounded: beyond
// tls_session_limit entries the least recently used one goes. A session is
// bound to the server name (SNI) of the handshake that made it and resumes
// only under the same name, and only at the protocol version it was made
// with (RFC 5246 E.1: a session is not carried to another version). A
// fatal alert on a connection drops its session.
#include <cstddef>

#include "core/str.h"

constexpr size_t tls_session_limit = 10000;

// Entries now; reported as "\"tls_sessions\":%d," in the memory report.
int tls_session_count();
// Seconds an entry lives after its last use: the setting
// tls_session_duration, or 3600 when that is not positive.
int tls_session_lifetime();
// Timer callback: erases the entry (nothing when there is none).
void delete_tls_session(const str& session_id);
// Stores or overwrites the entry and arms its expiry.
// version is the two bytes of the negotiated protocol version.
void store_tls_session(const str& session_id, const str& version, const str& cipher_suite, const str& master_secret,
                       const str& client_certificate_name, const str& server_name);
// True when the entry exists and was made for server_name at version; then
// fills the outputs, re-arms the expiry and marks the entry most recently
// used.
bool resume_tls_session(const str& session_id, const str& version, const str& server_name, str& cipher_suite,
                        str& master_secret, str& client_certificate_name);
// Erases the entry of a connection that ended with a fatal alert.
void drop_tls_session(const str& session_id);
// Empties the cache (tests, shutdown).
void clear_tls_sessions();
