#pragma once
// What the external call's dialogue and events share: the entry states,
// the PIN marker kept in the call row instead of the PIN, and the timer
// that ends an entry without keys. Control half, ctrl_run_mutex held.
#include "core/str.h"

// States that wait for the caller's keys and repeat their prompts.
bool extcall_is_entry_state(const str& state);
// "@<account>": that account's PIN is due.
str pin_marker(int account);
// The account of a marker; 0 for an empty or spent ("!") one.
int pin_marker_account(const str& marker);
// The call's key in the PIN attempt counter.
str extcall_pin_key(int call);
// (Re)starts the entry time-out of the call.
void arm_input_timer(int call);
