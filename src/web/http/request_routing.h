#pragma once
// The entry of every HTTP request: the request context is filled, a fixed
// prelude runs (host, cookie session, ACME challenges, Origin, Basic
// authentication, Connection), and the request goes down one chain of
// tests in a fixed order; the first that matches answers it.
//
// Main thread, ctrl_run_mutex held.
#include <cstdint>

#include "core/str.h"

class tcp_connection;

// Requests handled since the start (the statistics read it).
extern uint64_t http_request_count;

// One complete request (request line, headers, body) of the connection.
void http_request_handler(tcp_connection& connection, const str& request);

// The parts of a request that the routing and its later branches read.
struct http_request_parts {
    str method;
    str method_token;   // the method up to its first "/"
    str target;         // as sent
    str path;           // the target without its leading "/"
    str plain_path;     // the path up to its first "?"
    str resource;       // the path up to its first "?" or "&"
    str first_segment;  // the resource up to its first "/"
    str query;          // after the first run of "?" and "&"
    str content_type;   // lower case, without parameters
    str body;
};

// The rest of the chain (logins, downloads, public pages, form posts, the
// unknown request), for requests that the first tests did not take. The
// path is the resource ("welcome.htm" for an empty one).
void http_request_continued(tcp_connection& connection, const str& request, const http_request_parts& parts);
