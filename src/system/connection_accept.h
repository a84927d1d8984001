#pragma once
// Accepting a connection on a readable listener: the limit on concurrent
// connections, the access lists, and the registration with the connection
// server under a new connection id.
#include <cstdint>

class listen_port;

// The next connection id, shared by every place that creates connections;
// 1 at start.
extern uint32_t next_connection_id;

// Called by the control main loop for a readable listener, under
// ctrl_run_mutex.
void accept_connection(listen_port& listener);
