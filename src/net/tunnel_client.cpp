#include "net/tunnel_client.h"

// No tunnel is ever opened yet, so no socket is carried by one: the bytes
// of such a socket would have no carrier and are dropped.
void tunnel_client_forward(const str& tunnel_key, const ip_address& peer, const str& bytes)
{
    (void)tunnel_key;
    (void)peer;
    (void)bytes;
}

// The tunnel client is not built yet: no tunnel is opened.
void tunnel_client_start(const str& host, int port)
{
    (void)host;
    (void)port;
}
