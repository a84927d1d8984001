#pragma once
// The sweep of legs that lasted far longer than any call may last: legs
// whose end was never reported must not pile up.
//
// Control half, ctrl_run_mutex held.
#include <cstdint>

#include "core/clock.h"
#include "core/str.h"

// Runs the sweep (at the wall-clock time now) unless one ran less than
// expired_leg_sweep_interval_ns ago on the monotonic clock. Called after
// every finished call and from the keep-alive job; a call from within a
// running sweep (removing a leg can finish its call) returns at once.
void remove_expired_legs();
constexpr int64_t expired_leg_sweep_interval_ns = int64_t(60) * 1000000000;

// The sweep itself: every leg with a "start" older than its domain's
// longest call plus 600 seconds (28800 seconds when the domain has no
// limit) is logged, removed with the reason "timeout" and reported in
// "expired-<leg>.txt" of the working directory. Not re-entered either.
void sweep_expired_legs(time_ms now);
// The text of that report: 26 "label: value" lines ending in CR LF.
str expired_leg_report(int leg);
// The age in seconds after which a leg of the domain counts as expired.
int64_t expired_leg_age_limit(int domain);

// Tests: forgets the last sweep, so the next call sweeps at once.
void reset_expired_leg_sweeps();
