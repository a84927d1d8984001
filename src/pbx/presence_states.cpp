#include "pbx/presence_states.h"

presence_seam_record presence_seam;

void update_pickup_groups(int domain, int account)
{
    (void)domain;
    presence_seam.pickup_updates++;
    presence_seam.last_account = account;
}

void forget_star_code_dialog_states(int account)
{
    presence_seam.dialog_states_forgotten++;
    presence_seam.last_account = account;
}

void set_phone_buttons(int mac_row, const str& buttons, int flag)
{
    (void)buttons;
    (void)flag;
    presence_seam.button_lists_set++;
    presence_seam.last_mac_row = mac_row;
}
