// Placeholder; see sms_script.h and SEAMS.md.
#include "script/sms_script.h"

sms_script_seam_state sms_script_seam;

void script_receive_sms(int, const str&, const str&, const str& body)
{
    sms_script_seam.calls++;
    sms_script_seam.last_body = body;
}
