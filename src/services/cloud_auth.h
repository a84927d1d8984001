#pragma once
// Requests to an operator's web service described by a settings text, the
// action-URL settings of IVR nodes and paging groups: a JSON object with
// "url", "method" (default GET, POST with a body), "headers" (an object of
// names and values) and "body". "{name}" in them is replaced by the named
// variable (URL-encoded inside the URL); a name that is no variable stays as
// it stands, so JSON braces in a body need no escape. The request goes out
// through the system's HTTP client with its limits (15 s to connect and
// between answer pieces, the server's certificate checked for https), and
// its answer goes to the completion function with the context, in the
// control half. The log shows the request without its query and body, and
// masks credential headers.
//
// Control half, ctrl_run_mutex held. The pending completions are kept here,
// keyed by a number that the HTTP client hands back. The URL and headers are
// checked before the client sees them, so it refuses a request only when its
// host's queue is full; such an entry is never completed, and at most 10000
// entries wait, further requests being refused with a log line.
#include <map>
#include <vector>

#include "core/str.h"
#include "net/http_headers.h"

using cloud_auth_callback = void (*)(const str& context, int status, const str& body);

// Nothing happens for empty settings; settings that are no JSON object or
// name no http or https URL are refused with a log line.
void cloud_auth_request(int domain, const str& settings, const std::map<str, str>& variables,
                        cloud_auth_callback callback, const str& context);

// The request a settings text describes, with the variables filled in;
// false (and a reason) when it cannot be sent.
struct cloud_request {
    str url;
    str method;
    http_headers headers;
    str body;
};
bool build_cloud_request(const str& settings, const std::map<str, str>& variables, cloud_request& out,
                         const char*& reason);

// The contexts of the requests whose answers are still due, oldest first.
std::vector<str> cloud_auth_pending();
