#pragma once
// Call-object callbacks: the named one-shot timers of calls and legs.
//
// Call applications keep no state between events, so their timers live here:
// one process-wide list of entries in the order they were scheduled, each
// with its own timer on the job queue. When a timer fires, the entry is
// found again by its serial, and its name and argument go to the call
// object of its call (call_objects.h) like any other event.
//
// The list is indexed by serial and by call, so that look-ups, removals and
// scheduling cost the entries of one call, not of all calls; the order of
// scheduling is kept. Control half only: scheduling and cancelling under
// ctrl_run_mutex in the main or job thread, firing in the job thread.
#include <cstdint>

#include "core/str.h"

// A surviving entry ("tocrg", the charge timer) is removed neither by
// cancellation by name, nor by rescheduling, nor when it fires; only by
// cancel_call_callbacks with also_surviving. Scheduling a surviving leg
// entry again re-arms the leg's entry of that name (one per leg).
void schedule_call_callback(int call, int delay_ms, const str& name, const str& argument, bool survive);
// A delay of so many seconds in the milliseconds the entries take: a
// limit longer than they hold (some 24 days) waits that long instead of
// wrapping round to a delay that is already over.
int seconds_as_delay_ms(int64_t seconds);
void schedule_leg_callback(int call, int leg, int delay_ms, const str& name, const str& argument, bool survive);
// Every non-surviving entry of the call with the name, whatever its leg.
void cancel_call_callback(int call, const str& name);
void cancel_call_callbacks(int call, bool also_surviving);
// Any entry of the call with the name, surviving or not.
bool has_call_callback(int call, const str& name);
// Destroys every entry with its timer, and the pending 10-second finishes
// of hung-up calls: the call numbers they name are about to be reused.
void clear_call_callbacks();
// The timer's work: the entry with the serial, when its call still exists.
void run_call_callback(int serial);
// "tocrg" goes to the charge timer; any other name to the call object.
void handle_call_timeout(int call, int leg, const str& name, const str& argument);
// {"hangup_timeouts":%d,"obj_callbacks":%d} for the memory report.
str get_call_timer_stats();
// Entries listed now.
int call_callback_count();
