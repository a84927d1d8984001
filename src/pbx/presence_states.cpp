#include "pbx/presence_states.h"

presence_seam_record presence_seam;


void set_phone_buttons(int mac_row, const str& buttons, int flag)
{
    (void)buttons;
    (void)flag;
    presence_seam.button_lists_set++;
    presence_seam.last_mac_row = mac_row;
}
