// Placeholders; see fax_sdp.h and SEAMS.md.
#include "media/fax/fax_sdp.h"

int64_t fax_descriptions_taken = 0;
int64_t t38_offers_seen = 0;

void fax_take_sdp(call_port&, const sdp_record&)
{
    fax_descriptions_taken++;
}

bool fax_answer_t38_offer(call_port&, const sdp_record&)
{
    t38_offers_seen++;
    return false;
}
