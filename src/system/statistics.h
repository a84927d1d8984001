#pragma once
// Statistics kept across restarts.
//
// Placeholder until the maintenance subsystem exists (SEAMS.md): nothing is
// read.

// Reads "stats.json" at start-up.
void read_stats_json();

#include "core/clock.h"

// Records the system's calls and legs at that time (keep-alive job).
void add_max_calls_global(time_ns now, int calls, int legs);
// The same for the domain of that row.
void add_max_calls_domain(time_ns now, int domain_row, int calls, int legs);
// The same for one account and for one trunk row (after a leg of it ended).
void add_max_calls_account(time_ns now, int account);
void add_max_calls_trunk(time_ns now, int trunk_row);
