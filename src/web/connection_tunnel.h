#pragma once
// The tunnel connections of the connection server: one accepted connection
// that carries many others, each framed with its peer's address.
#include <cstdint>

#include "core/str.h"
#include "net/ip_address.h"

// Frames bytes of a carried connection for the far end of the tunnel
// connection with that id and sends them; empty bytes tell it that the
// carried connection ended. Nothing happens when no such connection exists.
void tunnel_forward(uint32_t connection_id, const ip_address& peer, const str& bytes);
