// The entries of the user agent that belong to no part of their own.
#include "sip/user_agent.h"

#include "core/hooks.h"
#include "core/never_destroyed.h"
#include "media/call_port.h"
#include "sip/digest_auth.h"
#include "sip/port_dialog.h"
#include "sip/srv_trunk.h"
#include "sip/transaction.h"

int64_t hangups_sent = 0;
str last_hangup_reason;

void send_hangup(int index, const str& reason)
{
    hangups_sent++;
    last_hangup_reason = reason;
    call_port* port = get_call_port(index);
    if (port && !port->is_free())
        send_hangup(*port, reason);
}



int64_t profile_announcements = 0;

void announce_profile_subscription(const str& source_ip, const str& mac, const str& vendor, const str& model,
                                   const str& version)
{
    profile_announcements++;
    hooks::phone_profile(mac, source_ip, vendor, model, version);
}

namespace {
void answer_forbidden(const sip_message& request)
{
    send_packet(sip_message::make_response(403, str("Forbidden"), request));
}

}  // namespace

bool trunk_check_request_auth(const str& trunk, sip_message& request)
{
    auto found = srvtrunks.find(trunk);
    if (found == srvtrunks.end()) {
        for (auto it = srvtrunks.begin(); it != srvtrunks.end(); ++it)
            if (it->second.name == trunk) {
                found = it;
                break;
            }
    }
    if (found != srvtrunks.end())
        return authenticate_trunk_message(found->second, request);
    answer_forbidden(request);
    return true;
}


void set_trunk(int index, const str& trunk)
{
    if (call_port* port = get_call_port(index))
        set_trunk(*port, trunk);
}
