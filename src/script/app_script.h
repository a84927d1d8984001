#pragma once
// The device application script "app.js" (function "app" of the script
// object "system") answering requests a device sends under "app/".
// Control half, ctrl_run_mutex held.
#include "core/str.h"
#include "web/provisioning/app_script_answer.h"

// system.app({method, path, body, "content-type", base, user, domain, lang,
// username, password}): the account's and the domain's names, the
// account's web language and the "macs" row's "adr" and "pass". From the
// returned object: "code" (200 when absent), "explanation",
// "content-type" and "body". When the call fails (no script or function,
// no object, a throw: "JavaScript threw error for XML app", reported under
// "system.app"; a "code" that is no HTTP status 100..599: "Script:
// system.app answered the code %s, which is no HTTP status") the answer
// keeps its defaults (500, empty texts).
app_script_answer script_app_request(int domain, int account, int mac_row, const str& method, const str& base,
                                     const str& target, const str& body, const str& content_type);
