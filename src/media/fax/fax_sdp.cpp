#include "media/fax/fax_sdp.h"

#include "core/format.h"
#include "core/log.h"
#include "media/call_port.h"
#include "media/fax/fax_start.h"

int64_t fax_descriptions_taken = 0;
int64_t t38_offers_seen = 0;

void fax_take_sdp(call_port& port, const sdp_record& sdp)
{
    fax_descriptions_taken++;
    // offer_state 2: the description answers the port's own T.38 offer.
    const bool answer = port.offer_state == 2;
    PBX_LOG_DOMAIN(fac_media, 5, port.log_domain, answer ? "Port %d: Received FAX answer" : "Port %d: Received FAX Re-INVITE",
                   format_arg_int(port.index));
    // A description without a usable T.38 medium while the port's own T.38
    // offer is out (an answer that keeps the audio, or gives the image
    // medium port 0) refuses the switch: the call stays on its audio.
    if (!set_t38_destination(port, sdp) && fall_back_to_audio_fax(port))
        return;
    if (!answer)
        port.local_sdp = t38_description(port);
}

bool fax_answer_t38_offer(call_port& port, const sdp_record& sdp)
{
    t38_offers_seen++;
    return answer_t38_offer(port, sdp);
}
