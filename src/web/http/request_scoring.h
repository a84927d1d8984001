#pragma once
// Parts of the request handling that stand apart from its routing: the
// weight of a failed authentication by the host a request used, the hook
// of a text-message provider with its media links, and the count of
// requests by path.
//
// Main thread, ctrl_run_mutex held.
#include "core/str.h"
#include "pbx/account/login_failures.h"

class tcp_connection;

// Answers a request under the prefix: a received text message (the prefix
// and at most one more segment) or a media link "prefix/row/token.ext".
// False when the path is not under the prefix.
bool text_message_request(tcp_connection& connection, int domain, const str& method, const str& path,
                          const str& prefix, const str& request, const str& method_token);
// Counts the path; every 10000 requests, or at 1000 distinct paths, the
// most requested ones are logged and the counts start again.
void count_request_uri(const str& path);
