#pragma once
// Do-not-disturb of extensions: switching it with a reason and an expiry,
// telling phones and watchers, the expiry timers, and the question routing
// asks (does DND keep this caller away). Control half, ctrl_run_mutex held.
#include <cstdint>

#include "core/str.h"

// state "true" switches DND on; any other text switches it off.
void set_dnd(int account, const str& state, const str& reason, const str& duration);
void set_dnd_on_off(int account, const str& state);
// The extension refuses calls from the caller (an account id, 0 for "any
// caller") because of do-not-disturb.
bool is_dnd_active(int account, int caller);
void dnd_expired(int account);
// Re-arms the expiry of an extension's DND at start-up.
void restore_dnd_timer(int account);
// {"dnd_timeouts":N} for the memory report.
str dnd_timer_statistics();
bool has_extension_legs(int account);

// The seconds from now_seconds until a DND of that duration ends: "eod"
// runs to the account's next local midnight, any other text is read as a
// number of seconds (0 when it has no digits). "eot" is not a duration.
int64_t dnd_duration_seconds(int account, const str& duration, int64_t now_seconds);
// Why DND of the duration cannot be set: a number of seconds whose end lies
// before 1970 or past what the expiry cell holds (its whole seconds end in
// 2106) would be wrapped into another time. Empty when it can: "eot",
// "eod", and any duration whose end fits (a text without digits reads as 0).
str dnd_duration_fault(const str& duration, int64_t now_seconds);
// Whether an expiry timer is pending for the account.
bool is_dnd_timer_armed(int account);
// Drops every pending expiry without running it (tables replaced, tests).
void clear_dnd_timers();
