#pragma once
// The input of the connection server: every chunk of bytes that arrives on
// a connection (from its socket, or carried by a tunnel) is decrypted when
// the connection runs TLS, checked against the request size limit, given a
// protocol from the first bytes on the web ports, and handed to that
// protocol's handler. HTTP input is cut into requests here
// (net/http_request_framing.h): a request whose framing could be read two
// ways, that is too long for its route, or whose head does not come whole
// within the deadline gets one answer and its connection closes.
//
// Main thread (or the job thread), ctrl_run_mutex held.
#include "core/clock.h"
#include "core/str.h"

class tcp_connection;

// Below this much pending input no size check is made.
constexpr int request_check_bytes = 1048576;
// The body of a request without credentials, session or trusted address is
// at most this long (and never longer than max_tcp_length allows).
constexpr int http_unauthenticated_body = 65536;
// A request head must be whole this long after its first byte.
constexpr int64_t http_head_deadline_ms = 20000;

// Bytes received on the connection at time now.
void on_input(tcp_connection& connection, const str& bytes, time_ns now);

// A handler that answers its request later marks the connection with
// answer_pending; once it has sent that answer it calls this, which handles
// the requests that arrived behind it.
void answer_sent_later(tcp_connection& connection);
