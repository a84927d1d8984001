// The fax part of the port's send step (port_media.h).
#include "media/port_media.h"

#include "media/call_port.h"

str fax_next_datagram(call_port& port)
{
    return port.fax.tick();
}
