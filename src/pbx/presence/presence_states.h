#pragma once
// What presence keeps per account: pickup groups, star-code dialog states
// (built in pbx/presence/) and the phones' button lists. Control half,
// ctrl_run_mutex held.
// set_phone_buttons lives with the phone buttons (pbx/buttons/).
#include "core/str.h"
#include "pbx/buttons/phone_buttons.h"

// Recomputes the account's pickup groups.
void update_pickup_groups(int domain, int account);
// Forgets the account's star-code dialog states.
void forget_star_code_dialog_states(int account);
