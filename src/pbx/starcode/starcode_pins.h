#pragma once
// The PIN keys typed in a star-code dialog (the mailbox PIN gate, the
// hot-desking target's PIN), kept in memory per call only: they never reach
// a call-row cell or a log line. A complete entry is compared in constant
// time with the account's PIN; a wrong one counts toward the account's PIN
// lock (pin_attempts.h), and a locked account's PIN never matches.
//
// Control half, ctrl_run_mutex held.
#include "core/str.h"

enum class starcode_pin_result {
    incomplete,  // fewer keys than the PIN has
    right,
    wrong,       // as many keys as the PIN has, not the PIN (or locked)
};

// Entries of calls whose row is gone are dropped on the next key.
// Adds the key to the call's entry and compares once the entry is as long
// as the PIN ("mb_pin" of the account). An empty PIN never matches. The
// entry is forgotten after a comparison.
starcode_pin_result starcode_pin_key(int call, int account, char key);
// The same against a PIN the caller gives (a service flag's access code);
// a wrong one counts toward the account's lock.
starcode_pin_result starcode_pin_key_against(int call, int account, const str& pin, char key);
// Forgets the keys typed so far in the call.
void starcode_pins_forget(int call);
// How many keys the call's entry holds (for the first-key answer).
int starcode_pin_length(int call);
