#pragma once
// What the CSTA server hears of a call's prompts.
//
// Placeholder until the CSTA server exists (SEAMS.md): no monitor waits for
// a play, so nothing is sent; the calls are counted for tests.
#include <cstdint>

// When a message play for a monitor of the call's owner is pending, sends
// the StopEvent ("End of Message Detected") and clears the pending play.
void report_csta_play_stopped(int call);

extern int64_t csta_play_stopped_seam;
