#pragma once
// OAuth codes that a user's settings hand to the scripts, which do the
// token exchange with the outside service themselves.
//
// Placeholder until the script host exists (SEAMS.md): no script runs; the
// events are counted in oauth_events_seam (the code itself is not kept).
#include "core/str.h"

// system.emit(event, {user: account, domain: domain, authdata: code}).
void js_emit_oauth_code(const char* event, int account, int domain, const str& code);

struct oauth_events_seam_state {
    int emitted = 0;
    str last_event;
};
extern oauth_events_seam_state oauth_events_seam;
