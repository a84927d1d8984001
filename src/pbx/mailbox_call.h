#pragma once
// What the call core asks of a mailbox call.
//
// Placeholder until the mailboxes exist (SEAMS.md): the request is counted,
// no announcement restarts. Control half, ctrl_run_mutex held.
#include <cstdint>

// In a greeting or announcement state, runs that state again for the new
// caller of the call.
void mailbox_restart_prompt(int call);

extern int64_t mailbox_prompt_restarts_seam;
