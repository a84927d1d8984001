#pragma once
// The billing script of a domain: the REST billing route hands its request
// to the script function system.bill of "billing.js", which answers later
// by calling the callback it was given with the waiting connection's id
// (js_bill_callback). Control half, ctrl_run_mutex held.
#include <cstdint>

#include "core/str.h"

// Calls system.bill({id, domain, action, json, callback}); "json" only when
// the text is not empty, "domain" the domain's name. When no script
// function takes the request (no "billing.js", no system.bill), the
// connection is answered "404 Not Found" at once instead of waiting for a
// callback that cannot come; a throw is reported under "system.bill" and
// leaves the request to a callback the script may still make.
void js_bill_account(int64_t connection_id, int domain, const str& action, const str& json);
// Answers the connection when it still exists: status 200 as 200 "Ok" with
// the text as JSON, anything else as 404 "Not Found" with an empty body.
void js_bill_callback(int64_t connection_id, int status, const str& text);
