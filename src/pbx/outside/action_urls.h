#pragma once
// Action URLs: web requests that domains, accounts, IVR nodes, paging groups
// and the failover monitor describe, sent when something happens, with the
// event's variables filled in.
//
// A description is either a plain URL text ("http://crm.example/new?f={from}",
// sent with GET) or a JSON object:
//   "url"          the URL template (http or https; required)
//   "method"       GET by default, POST when there is a body
//   "body"         the body template
//   "content-type" the body's type; without it a body that starts with "{"
//                  or "[" is "application/json", one that starts with "<"
//                  "text/xml", any other "application/x-www-form-urlencoded"
//   "encoding"     how a variable is escaped in the body: "json" (inside a
//                  JSON string), "xml", "url" (percent-encoded) or "none";
//                  by default what the content type asks for
//   "headers"      an object of header names and value templates
//   "contimeout"   milliseconds to wait for the first answer byte (15000)
//   "readtimeout"  milliseconds to wait between answer pieces (15000)
//   "auth"         "basic" (also the default when "user" is given) or "none"
//   "user", "pass" the credentials of the Authorization header
// "{name}" in the URL, the body and the header values is replaced by the
// named variable, once (inserted text is not searched again): URL-encoded in
// the URL, escaped as the encoding says in the body, on one line in a
// header. A name that is no variable stays as it stands, so JSON braces in a
// body need no escape. Time-outs are numbers or decimal texts, kept between
// 100 and 120000.
//
// The one sender: send_action_request queues the request on the system's
// HTTP client (net/http_client.h, which bounds its queues, answers and
// waits; https checks the server's certificate) and calls the completion
// with the answer later, in the control half. The log shows the request
// without its query, body and credentials.
//
// Control half, ctrl_run_mutex held. At most 10000 requests wait for their
// answers; further ones are refused with a log line.
#include <cstdint>
#include <map>
#include <vector>

#include "core/str.h"
#include "net/http_headers.h"

using action_url_variables = std::map<str, str>;

// The request a description names, with the variables filled in.
struct action_url_request {
    str url;
    str method;
    http_headers headers;   // Content-Type and Authorization included
    str body;
    str content_type;       // of a body, empty without one
    int connect_timeout_ms = 15000;
    int read_timeout_ms = 15000;
};
// False (with the reason) when the description names nothing that can be
// sent: no http or https URL, a method that is no word, JSON that is no
// object, an unknown authentication.
bool build_action_url_request(const str& description, const action_url_variables& variables,
                              action_url_request& out, const char*& reason);

using action_url_callback = void (*)(const str& context, int status, const str& body);
// Sends the described request and later hands the callback (may be null) the
// context, the status (the server's, or the HTTP client's own: 404 no
// address, 408 no answer in time, 500 connection or framing failed, 503
// certificate mismatch) and the body. Nothing happens for an empty
// description; one that cannot be sent or queued is refused with a log line
// and the callback is never called. True when it was queued.
bool send_action_request(int domain, const str& description, const action_url_variables& variables,
                         action_url_callback callback, const str& context);

// The call events' sender: the description of a domain or account setting
// with the event's variables; an empty text sends nothing.
void send_action_url(int domain, const str& url, const action_url_variables& variables);

// {"sent":n,"ok":n,"failed":n,"timeout":n,"refused":n,"pending":n}: requests
// queued, answered with 2xx, answered otherwise or not at all, of those the
// ones that timed out, refused before sending, and still waiting.
str action_url_counters_json();
// The contexts of the requests whose answers are still due, oldest first.
std::vector<str> action_url_pending();

// What send_action_url was handed, latest last (bounded), for reports and
// tests: the domain, the description and the variables.
struct handed_action_url {
    int domain = 0;
    str url;
    action_url_variables variables;
};
struct action_url_record {
    int64_t sent = 0;  // non-empty descriptions handed over
    int domain = 0;    // of the last one
    str url;
    action_url_variables variables;
    std::vector<handed_action_url> all;
};
extern action_url_record action_url_calls;
