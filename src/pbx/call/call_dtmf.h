#pragma once
// Keys on a call (handle_dtmf in dialog_event_calls.h): the same at a given
// wall-clock time, for replays and tests of the sequence timing.
#include "core/clock.h"

struct dtmf_event;

void handle_dtmf_at(const dtmf_event& event, time_ms now);
