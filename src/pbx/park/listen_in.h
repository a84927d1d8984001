#pragma once
// Listening in on a call: a supervisor's leg joins a user's leg silently
// ("listen"), whispering to the user ("teach"), barging in ("barge") or
// mixing into the user's leg only ("mixin"). Control half, ctrl_run_mutex
// held.
#include "core/str.h"

// Sets up the media paths for the mode and notes the mode (and, for
// "barge" and "listen", the watched leg) in the tapper's leg row. Any mode
// other than the first three listens. Always 1.
int tap_call(int target_leg, int tapper_leg, const str& mode);
