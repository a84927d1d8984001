#pragma once
// Write requests on a failover standby. A standby keeps its tables and
// settings off the disk until it takes over, and the take-over loads them
// from the disk again, so a change made meanwhile would be answered as
// done and then vanish. Every request that may change something is
// refused instead with 503 and a log line; what an operator needs on a
// standby still passes: every read (GET, HEAD, OPTIONS), the logins and
// log-outs (rest/system/session, rest/system/token, the login form), the
// phones' provisioning requests, and rest/system/failover itself, which
// lifts the gate by setting the interval to 0.
//
// Main thread, ctrl_run_mutex held.
#include "core/str.h"

class tcp_connection;
struct http_request_parts;

// True when the request was refused (the answer has been sent); with_session
// tells whether the request came with a web session.
bool refuse_standby_write(tcp_connection& connection, const http_request_parts& parts, bool with_session);
