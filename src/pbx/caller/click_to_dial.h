#pragma once
// Click-to-dial calls placed by the system: the account's phone is called
// first, then the destination. Control half, ctrl_run_mutex held.
//
// start_c2d2_call is a placeholder until the originated calls exist
// (SEAMS.md): it keeps the request and places nothing.
#include <vector>

#include "core/str.h"

// Starts a click-to-dial call that connects at once (no prompt). True when
// the first party is being called.
bool start_c2d2_call(const str& reference, int account, const str& from, const str& to, const str& caller_id);

struct click_to_dial_request {
    str reference;
    int account = 0;
    str from;
    str to;
    str caller_id;
};
struct click_to_dial_record {
    std::vector<click_to_dial_request> c2d2;  // in order
};
extern click_to_dial_record click_to_dial_seam;
