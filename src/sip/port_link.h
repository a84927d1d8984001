#pragma once
// What the transaction layer needs to know of a call port, and the one
// thing it does to one. Server half, srv_run_mutex held.

#include "core/str.h"

// The port (0..1023) is in use and its Call-ID is this one.
bool call_port_in_call(int index, const str& call_id);
// The port's domain id; 0 when unknown.
int call_port_domain(int index);
// The port's RTP port; with bind set, its media sockets are bound first
// when not yet done (allocate_ports). 0 when there is none.
int call_port_media_port(int index, bool bind);
// The port's peer is a WebSocket client.
bool call_port_ws_peer(int index);
// The port's call was connected (its connect time is set).
bool call_port_connected(int index);
// Ends the port without signalling the peer: leg-ended event with the
// reason, port released.
void end_call_port_locally(int index, const str& reason);
extern int64_t call_ports_ended_locally;
