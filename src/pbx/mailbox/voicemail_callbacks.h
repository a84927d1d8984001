#pragma once
// Calls that bring a new voicemail to its owner: the owner's cell phones
// (by "cell_mwi"), and, while nobody listens to it, an escalation chain of
// up to five supervisor levels (by "super_mwi"). Each call is a Caller
// call in mode "mwi" whose key "1" enters the owner's mailbox.
//
// Two maps by account id, one entry per account at most; an entry owns the
// one-shot job of its next check, so removing it cancels the check. Memory
// only; a restart forgets pending callbacks. Control half, ctrl_run_mutex
// held (the checks run as jobs of the job thread).
#include <cstdint>
#include <map>

#include "core/timer.h"

struct voicemail_callback {
    int32_t retries = 0;  // calls still to be made at the current level
    int32_t pause = 0;    // seconds between two attempts
    int32_t level = -1;   // supervisor level 0..4 in use
    timeout timer;        // the next check
};

// After a new message for the account was stored (declared also in
// mailbox_notices.h).
void schedule_voicemail_callbacks(int account);
// One attempt at the cell phones; the timer job too.
void check_cell_phone_callback(int account);
// One attempt at the supervisors of one level; the timer job too.
void check_supervisor_callback(int account);

extern std::map<int, voicemail_callback> cell_phone_callbacks;
extern std::map<int, voicemail_callback> supervisor_callbacks;
