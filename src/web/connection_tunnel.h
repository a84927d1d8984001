#pragma once
// The tunnel connections of the connection server: one accepted connection
// that carries many others, each framed with its peer's address.
#include <cstdint>

#include "core/clock.h"
#include "core/str.h"
#include "net/ip_address.h"

class tcp_connection;

// Frames bytes of a carried connection for the far end of the tunnel
// connection with that id and sends them; empty bytes tell it that the
// carried connection ended. Nothing happens when no such connection exists.
void tunnel_forward(int64_t connection_id, const ip_address& peer, const str& bytes);

// The PDUs received on a tunnel connection (its input).
// Placeholder (SEAMS.md): the input is dropped.
void tunnel_on_input(tcp_connection& connection, time_ns now);
