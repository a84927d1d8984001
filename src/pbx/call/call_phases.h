#pragma once
// The timing account of a call: how long it waited ("dw": menus, queues,
// announcements), rang ("dr") and talked ("dt"), and how long it was held.
// The call applications switch phases; the empty phase closes the account
// into one "cdri" row and clears the call's timing cells, so that a later
// stretch of the same call row starts afresh. Times are "%d.%03d"
// wall-clock texts, durations decimal milliseconds.
//
// Control half, ctrl_run_mutex held.
#include "core/clock.h"
#include "core/str.h"

// No change and no notice when the phase already runs; the empty phase of
// a call without a running account does nothing.
void set_call_phase(int call, const str& phase);
// The same at a given wall-clock time (replays and tests).
void set_call_phase_at(int call, const str& phase, time_ms now);
// Writes the interval record of a running account and clears the timing
// cells; nothing when no account runs.
void write_cdri_record(int call);
