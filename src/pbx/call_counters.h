#pragma once
// Counts of finished calls since the start of the process, kept by call
// clean-up: a call that ended "alerting" or "idle" is an attempt, any
// other a connected call whose duration adds to the talk time. Control
// half, ctrl_run_mutex held.
//
// Placeholder until call clean-up counts (SEAMS.md): nothing adds to them,
// so they stay 0.
#include <cstdint>

struct call_counts {
    int64_t connected = 0;
    int64_t attempts = 0;
    int64_t talk_seconds = 0;
};
extern call_counts finished_calls;
