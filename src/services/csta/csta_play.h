#pragma once
// What the CSTA server hears of a call's prompts and keys. Control half
// (job thread), ctrl_run_mutex held.
#include "core/str.h"

// A playback on a leg of the call object ended, or a DTMF digit on one of
// its legs was handled: every monitor of the call's IVR node that waits
// for the end of a PlayMessage message (its "m" column) gets its StopEvent
// ("End of Message Detected") and waits no more; likewise the monitors of
// an extension whose leg taps the call's leg, under that leg's Call-ID.
void report_csta_play_stopped(int call);
