// Placeholders; see port_media.h and SEAMS.md.
#include "media/port_media.h"

#include "media/call_port.h"

str fax_next_datagram(call_port&)
{
    return str();
}
