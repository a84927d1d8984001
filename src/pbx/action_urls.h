#pragma once
// Action URLs: web requests a domain or account names for call events,
// filled in from the call's variables.
//
// Placeholder until the action-URL sender exists (SEAMS.md): nothing is
// expanded or sent; the calls with a URL are counted and the last one is
// kept for tests. Control half, ctrl_run_mutex held.
#include <cstdint>
#include <map>
#include <vector>

#include "core/str.h"

using action_url_variables = std::map<str, str>;

// Sends the URL template filled from the variables; an empty URL text
// sends nothing.
void send_action_url(int domain, const str& url, const action_url_variables& variables);

struct sent_action_url {
    int domain = 0;
    str url;
    action_url_variables variables;
};
struct action_url_record {
    int64_t sent = 0;
    int domain = 0;  // of the last one
    str url;
    action_url_variables variables;
    std::vector<sent_action_url> all;  // in the order sent
};
extern action_url_record action_url_seam;
