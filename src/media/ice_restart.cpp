#include "media/ice_restart.h"

#include "media/call_port.h"
#include "media/port_sdp.h"
#include "media/rtp_destinations.h"

int64_t ice_restarts = 0;

void reset_for_ice_restart(int port)
{
    call_port* p = get_call_port(port);
    if (!p)
        return;
    ice_restarts++;
    reset_for_ice_restart(*p);
    // The answer to a restart carries new credentials of ours too (RFC 8839
    // on ICE restarts); the next description draws them.
    restart_port_ice(*p);
}
