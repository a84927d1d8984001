#pragma once
// The billing script of a domain: the REST billing route hands its request
// to the script function "system.bill", which answers later through
// js_bill_callback naming the waiting connection.
//
// js_bill_account is a placeholder until the script host exists
// (SEAMS.md): no script runs, and it calls back at once with status 404,
// so the client is answered "404 Not Found" instead of waiting for ever.
// js_bill_callback is real.
#include <cstdint>

#include "core/str.h"

void js_bill_account(int64_t connection_id, int domain, const str& action, const str& json);
// Answers the connection when it still exists: status 200 as 200 "Ok" with
// the text as JSON, anything else as 404 "Not Found" with an empty body.
void js_bill_callback(int64_t connection_id, int status, const str& text);

struct billing_script_record {
    int calls = 0;
    str last_action;
    str last_json;
};
extern billing_script_record billing_script_seam;
