#pragma once
// Call pickup: which leg a user takes over when picking up a call that
// rings elsewhere. Only lookups: the caller hangs up the other legs of the
// chosen call and joins the picking leg to it. Control half,
// ctrl_run_mutex held.
#include "core/str.h"

// Directed: the leg of a call of the named account that the user may take,
// 0 when none (with a log line when log_failures is set, and always for a
// missing permission).
int pickup_call(int user, int picking_leg, const str& target, bool log_failures);
// Undirected: through the user's (or the domain's) pickup list, else any
// ringing call of the domain the user may take; 0 when none.
int pickup_call(int user, int picking_leg);

// A call younger than this is not taken from an extension.
inline constexpr int64_t pickup_minimum_age_ms = 1000;
