#pragma once
// The end of a call: its call record, the deletion of its row with its
// callbacks and legs, presence, the call counters and the leg records'
// e-mails. Runs after the last leg was removed, when a hang-up finds no
// leg or must end at once, and from the 10-second hang-up timer. Control
// half, ctrl_run_mutex held.
#include <cstdint>

// Drops the call's pending hang-up timer; nothing more when the call row
// is already gone.
void call_finish(int call);

// Process-wide counters since start-up (status e-mail, REST, SNMP). The
// talk time is 64-bit: long-running systems pass 2^31 seconds of calls.
struct call_counters {
    int32_t unanswered = 0;
    int32_t answered = 0;
    int64_t talk_seconds = 0;
};
extern call_counters call_counts;
