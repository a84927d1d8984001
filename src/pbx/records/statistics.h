#pragma once
// The recorders that feed the day-long series (system/statistics_series.h)
// with counts their callers have just taken, and the statistics file
// "stats.json" that carries the global series and the call totals across a
// restart. All of it runs under ctrl_run_mutex.
#include "core/clock.h"

// Reads "stats.json" at start-up: adds its call totals and, when it is at
// most 24 hours old, restores the global series (and the system's call
// quality chart) as they were when it was written. Nothing when the
// setting "write_stats" is "false".
void read_stats_json();
// Writes "stats.json" (every 6 minutes, from the performance probe) unless
// "write_stats" is "false".
void write_stats_file();

// Records the system's calls and legs at that time (call core, keep-alive).
void add_max_calls_global(time_ns now, int calls, int legs);
// The same for the domain of that row.
void add_max_calls_domain(time_ns now, int domain_row, int calls, int legs);
// An extension's calls (its rows of "legs") and a trunk's (the legs of that
// trunk row), counted here; nothing for another account or a missing trunk.
void add_max_calls_account(time_ns now, int account);
void add_max_calls_trunk(time_ns now, int trunk_row);
// Registration levels: all rows of "registrations" and those with an empty
// "event" of the system, a domain and an account.
void add_max_registrations_global(time_ns now, int rows, int registrations);
void add_max_registrations_domain(time_ns now, int domain, int rows, int registrations);
void add_max_registrations_account(time_ns now, int account, int rows, int registrations);
// The three levels above at once (registrar and the registration edits).
void add_max_registrations(int domain, int account, int rows, int registrations, int domain_rows,
                           int domain_registrations, int account_rows, int account_registrations);
// One registration row added ("reg_add") or removed ("reg_sub") for the
// system, the domain and the account. A removal is counted while its row
// still exists, so the levels it records leave that row out.
void count_registration_added(int domain, int account);
void count_registration_removal(int domain, int account);
