#pragma once
// The tunnel client: one outbound connection to a tunnel server that
// carries connections opened by remote clients at that server.
#include "core/str.h"
#include "net/ip_address.h"

// Frames bytes of a socket carried by the tunnel with that key (host and
// port of the tunnel server) for the tunnel server; empty bytes tell it that
// the carried connection ended.
void tunnel_client_forward(const str& tunnel_key, const ip_address& peer, const str& bytes);

// Opens (or reopens) the tunnel toward the tunnel server at host and port.
void tunnel_client_start(const str& host, int port);
