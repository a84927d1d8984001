#pragma once
// The device application script "app.js" (function "app" of the script
// object "system") answering requests a device sends under "app/".
//
// Placeholder until the script host exists (SEAMS.md): no script runs, so
// the code stays 500 with an empty explanation, type and body.
#include "core/str.h"

struct app_script_answer {
    int code = 500;
    str explanation;
    str content_type;
    str body;
};
app_script_answer script_app_request(int domain, int account, int mac_row, const str& method, const str& base,
                                     const str& target, const str& body, const str& content_type);
extern int app_script_requests;
