#pragma once
// What the call rows tell the presence subsystem: an account's dialog
// (busy-lamp) state and a domain's call-state event.
//
// calculate_dialog_state and schedule_call_state_event are placeholders
// until presence exists (SEAMS.md): they count and keep the accounts and
// domains they were given, and nobody is notified. get_external_call is
// real. Control half, ctrl_run_mutex held.
#include <cstdint>
#include <vector>

#include "core/str.h"

void calculate_dialog_state(int account);
void schedule_call_state_event(int domain);
// {"action":"user-change",...} about the account to the domain's web
// clients; a placeholder that only keeps the account (user_changes).
void send_user_change_event(int domain, int account);
// The account's "extcall" while its "extts" (monotonic time, 16 hex digits)
// lies in the future, else ""; an expired "extts" is cleared.
str get_external_call(int account);
// The account's do-not-disturb state to the web clients that watch it; a
// placeholder that only keeps the account (dnd_states).
void post_dnd_state_event(int domain, int account);

struct dialog_state_record {
    std::vector<int> accounts;   // calculate_dialog_state, in order
    std::vector<int> domains;    // schedule_call_state_event, in order
    std::vector<int> user_changes;  // send_user_change_event, accounts in order
    std::vector<int> dnd_states;    // post_dnd_state_event, accounts in order
};
extern dialog_state_record dialog_state_seam;
