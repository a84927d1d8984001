#include "sip/port_link.h"

#include "media/call_port.h"
#include "media/call_port_alloc.h"
#include "media/call_port_map.h"
#include "core/hooks.h"
#include "sip/user_agent.h"

int64_t call_ports_ended_locally = 0;

bool call_port_in_call(int index, const str& call_id)
{
    const call_port* port = get_call_port(index);
    return port && !port->is_free() && port->call_id == call_id;
}

int call_port_domain(int index)
{
    const call_port* port = get_call_port(index);
    return port ? port->log_domain : 0;
}

int call_port_media_port(int index, bool bind)
{
    call_port* port = get_call_port(index);
    if (!port || port->is_free())
        return 0;
    if (bind && port->rtp_port == 0)
        return static_cast<int>(allocate_ports(*port));
    return static_cast<int>(port->rtp_port);
}

bool call_port_ws_peer(int index)
{
    const call_port* port = get_call_port(index);
    return port && port->webrtc;
}

bool call_port_connected(int index)
{
    const call_port* port = get_call_port(index);
    return port && !port->answer_time.is_zero();
}

void end_call_port_locally(int index, const str& reason)
{
    call_port* port = get_call_port(index);
    if (!port || port->is_free())
        return;
    call_ports_ended_locally++;
    hooks::port_hangup(index, reason, vq_session_report(index));
    erase_call_port(index);
}
