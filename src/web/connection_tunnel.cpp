#include "web/connection_tunnel.h"

#include "web/connection/tcp_connection.h"

// No tunnel is served yet, so no tunnel connection carries anything: like a
// connection that is gone, the bytes are dropped.
void tunnel_forward(int64_t connection_id, const ip_address& peer, const str& bytes)
{
    (void)connection_id;
    (void)peer;
    (void)bytes;
}

void tunnel_on_input(tcp_connection& connection, time_ns)
{
    connection.input.clear();
}
