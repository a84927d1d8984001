#include "media/ice_restart.h"

#include "media/call_port.h"
#include "media/rtp_destinations.h"

int64_t ice_restarts = 0;

void reset_for_ice_restart(int port)
{
    call_port* p = get_call_port(port);
    if (!p)
        return;
    ice_restarts++;
    reset_for_ice_restart(*p);
}
