#include "sip/port_sip_state.h"

#include <memory>
#include <utility>

namespace {

void release_state(port_sip_state* state)
{
    delete state;
}

}  // namespace

port_sip_state& sip_state(call_port& port)
{
    if (!port.sip_state)
        port.sip_state = std::unique_ptr<port_sip_state, port_sip_state_release>(new port_sip_state,
                                                                                 port_sip_state_release{release_state});
    return *port.sip_state;
}

const port_sip_state& sip_state(const call_port& port)
{
    static const port_sip_state none;
    return port.sip_state ? *port.sip_state : none;
}

const sip_message_core& kept_message::none()
{
    static const sip_message_core empty;
    return empty;
}

kept_message& kept_message::operator=(const sip_message& message)
{
    const sip_message_core& core = message;
    if (message_)
        *message_ = core;
    else
        message_.emplace(core);
    return *this;
}

kept_message& kept_message::operator=(sip_message&& message)
{
    sip_message_core& core = message;
    if (message_)
        *message_ = std::move(core);
    else
        message_.emplace(std::move(core));
    return *this;
}

void reset_message(kept_message& message)
{
    message.reset();
}

void keep_request(kept_message& kept, const sip_message& request)
{
    // Assigned over the old record rather than destroyed and built anew.
    kept = request;
}
