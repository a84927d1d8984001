#pragma once
// Hold and resume of a call leg (handle_hold, dialog_event_calls.h) and the
// pieces of it that need no tables. Control half, ctrl_run_mutex held.
#include "core/clock.h"
#include "core/str.h"

// A new SDP direction that holds the far end: "recvonly", "sendonly" or
// "inactive"; anything else resumes.
bool is_hold_direction(const str& direction);
// The milliseconds on hold after a hold that began at held_since
// ("seconds.mmm") ends at now, added to held_ms.
str add_hold_span(const str& held_since, time_ms now, const str& held_ms);
