// Placeholders; see fax_sdp.h and SEAMS.md.
#include "media/fax/fax_sdp.h"

void fax_take_sdp(call_port&, const sdp_record&) {}

bool fax_answer_t38_offer(call_port&, const sdp_record&)
{
    return false;
}
