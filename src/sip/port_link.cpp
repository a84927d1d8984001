// Placeholder; see port_link.h and SEAMS.md.
#include "sip/port_link.h"

#include "media/call_port.h"

int64_t call_ports_ended_locally = 0;

bool call_port_in_call(int index, const str& call_id)
{
    const call_port* port = get_call_port(index);
    if (!port || port->is_free())
        return false;
    auto it = call_id_map.find(call_id);
    return it != call_id_map.end() && it->second == index;
}

int call_port_domain(int)
{
    return 0;
}

int call_port_media_port(int, bool)
{
    return 0;
}

bool call_port_ws_peer(int)
{
    return false;
}

bool call_port_connected(int)
{
    return false;
}

void end_call_port_locally(int index, const str&)
{
    call_ports_ended_locally++;
    erase_call_port(index);
}
