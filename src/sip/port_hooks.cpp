#include "sip/port_hooks.h"

#include <utility>

#include "media/call_port.h"
#include "sip/message.h"
#include "sip/port_dialog.h"
#include "sip/srv_trunk.h"
#include "sip/port_offer.h"

void reset_port_sip_state(call_port& port)
{
    set_default_contact(port);
    reset_quality_metrics(port);
}

bool send_port_offer(call_port& port, const sdp_record& offer)
{
    sip_message request = build_offer_request(port, offer);
    if (request.method.is_empty())
        return false;
    port.offer_state = offer_state_on_send(port.offer_state, port.state_code);
    port.local_sdp.type = local_sdp_type(port.offer_state);
    send_port_request(port, std::move(request));
    return true;
}

bool trunk_wants_ice(const str& name)
{
    if (name.is_empty())
        return false;
    // The table is keyed by row number.
    for (const auto& [key, trunk] : srvtrunks)
        if (trunk.name == name)
            return trunk.ice;
    return false;
}
