#pragma once
// Outbound SIP client connections over TCP and TLS, by remote address.
#include "core/clock.h"

class poll_set;

// The control main loop's part: add every connection (read while open,
// write while it wants to), then serve the ready ones ("SIP client" scope:
// flush when writable, input when readable, closed ones erased).
void sip_clients_add_to_poll(poll_set& set);
void sip_clients_serve(const poll_set& set, time_ns now);
