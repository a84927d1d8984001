#pragma once
// The single entry of the JSON REST API: one complete request whose path
// begins with "rest/" is split into its elements, counted, logged, and
// handed to the one handler its path selects. The handlers answer on the
// connection and apply their own access checks (rest_access.h); the router
// answers by itself only a CORS preflight and a path without route (404).
//
// Main thread (the HTTP server and the script host's REST function),
// ctrl_run_mutex held for the whole request; the router keeps no state.
#include <vector>

#include "core/str.h"
#include "system/secret_names.h"

class tcp_connection;

// path: the request target before the first "?" or "&"; query: the text
// after it; host: the "host" header, lower-cased and trimmed. The answer
// has been written on return, except for rest/system/guestlogin (the
// script that receives the event answers) and handlers that send nothing.
void handle_rest_request(tcp_connection& connection, const str& method, const str& path, const str& body,
                         const str& content_type, const str& host, const str& query);

// The path split at "/" with empty elements dropped, each element
// percent-decoded ("+" stays a plus sign).
std::vector<str> split_rest_path(const str& path);
// The body as the request log shows it: the bodies of the login routes
// (rest/system/session, rest/system/token) as a fingerprint, and in any
// other JSON body the values of secret members (auth, secret, hash,
// password, pass, token and the encrypted columns) as fingerprints.
str loggable_rest_body(const std::vector<str>& elements, const str& body);
// The query with the values of the same secret parameters as fingerprints.
str loggable_rest_query(const str& query);
