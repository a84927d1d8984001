#pragma once
// Plain outbound TCP clients (call records, tunnels, PMS-like links), by
// key.
#include "core/clock.h"

class poll_set;

// The control main loop's part: closed clients are removed ("Closing
// connection %s"), the others added; then the ready ones served ("Plain
// client" scope: connected or flushed when writable, input or loss when
// readable).
void plain_clients_add_to_poll(poll_set& set);
void plain_clients_serve(const poll_set& set, time_ns now);
