#pragma once
// Service flags: accounts of type "srvflags" whose state, "true" or
// "false", steers other call applications. A flag is manual (its "state")
// or follows a weekly schedule with holidays and a one-day override (mode
// "clock"); the keep-alive job's tick turns schedule edges into state
// changes with their effects (paging, classroom do-not-disturb, presence).
// Built in pbx/srvflag/service_flags.cpp. Control half, ctrl_run_mutex
// held.
#include <cstdint>

#include "core/clock.h"
#include "core/str.h"

// Refreshes the clock flags and returns the seconds to the keep-alive
// job's next run: 15 minus the wall-clock seconds modulo 15 (1 to 15).
int service_flag_tick();
// That delay at the wall-clock time now.
int service_flag_delay(time_ms now);

// The current state of a service-flag account: "true" or "false"; an
// account that is not a flag reads "false" (logged).
str service_flag_state(int account);

// The state by mode, schedule, holidays and override at the local time
// (format_local_time) for the flag's account and srvflags row.
bool evaluate_flag_schedule(const str& local_time, int account, int row);
// Re-evaluates one flag at now; an edge sets "last" and "state" and runs
// the effects once.
void refresh_service_flag(time_ms now, int account);
// The effects of a new state: presence, paging, classroom DND.
void service_flag_changed(int account, const str& state);
// Pages the flag's "audio1" or "audio2" file on its paging account.
void page_service_flag_audio(int account, const str& column);
// Classroom extensions that follow the flag take its state as their DND.
void apply_flag_dnd(int account, bool on);
