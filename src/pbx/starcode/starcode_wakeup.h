#pragma once
// The wake-up dialog of a star-code call (state "wkw"): digits until a
// complete time of day, "#" to end the entry, "*" to clear the wake-up.
// Control half, ctrl_run_mutex held.
#include "core/str.h"

class starcode_call;

// Stores the typed time ("730" as "7:30", empty clears) as the account's
// "wakeup" and calls the account's and the domain's action URLs; returns
// the stored text.
str set_wakeup_time(int account, const str& digits);
// A digit was appended to the input.
void wakeup_digit(starcode_call& object);
// "#".
void wakeup_ended(starcode_call& object);
// "*".
void wakeup_cleared(starcode_call& object);
