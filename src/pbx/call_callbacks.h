#pragma once
// The pending call-object callbacks of the process: deferred work that a
// call object armed on a timer (ring time-outs, retries, reminders).
//
// Placeholder until the call processing core exists (SEAMS.md): the list is
// not kept yet, so there is nothing to drop.

// Destroys every pending call-object callback, each with its timer, so none
// of them fires afterwards, and leaves the list empty.
void clear_call_callbacks();
