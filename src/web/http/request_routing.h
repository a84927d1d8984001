#pragma once
// The routing of one complete HTTP request of a connection to whatever
// answers it.
//
// Placeholder until the request routing exists (SEAMS.md): every request is
// answered "404 Not Found" with the error page.
#include "core/str.h"

class tcp_connection;

void http_request_handler(tcp_connection& connection, const str& request);
