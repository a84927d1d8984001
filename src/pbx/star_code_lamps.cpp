#include "pbx/star_code_lamps.h"

star_code_lamp_record star_code_lamp_seam;

void set_star_code_dialog_state(int account, const str& code, bool on)
{
    star_code_lamp_seam.changes.push_back({account, code, on});
}
