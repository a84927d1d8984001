#include "web/connection_tunnel.h"

// The connection server does not exist yet, so no tunnel connection has any
// id: like a connection that is gone, the bytes are dropped.
void tunnel_forward(uint32_t connection_id, const ip_address& peer, const str& bytes)
{
    (void)connection_id;
    (void)peer;
    (void)bytes;
}
