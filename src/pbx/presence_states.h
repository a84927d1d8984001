#pragma once
// What presence keeps per account: pickup groups, star-code dialog states
// (built in pbx/presence/) and the phones' button lists. Control half,
// ctrl_run_mutex held.
//
// set_phone_buttons is a placeholder until phone buttons exist (SEAMS.md):
// nothing is kept; the calls are counted (presence_seam).
#include <cstdint>

#include "core/str.h"

// Recomputes the account's pickup groups.
void update_pickup_groups(int domain, int account);
// Forgets the account's star-code dialog states.
void forget_star_code_dialog_states(int account);
// Replaces the button list of the phone ("macs" row).
void set_phone_buttons(int mac_row, const str& buttons, int flag);

struct presence_seam_record {
    int64_t button_lists_set = 0;
    int last_mac_row = 0;
};
extern presence_seam_record presence_seam;
