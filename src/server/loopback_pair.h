#pragma once
// The loopback pair between the halves: two UDP sockets on ephemeral ports
// of 127.0.0.1, each aimed at the other. The server half's DNS answers for
// the control half arrive on the receiving one, which the main loop polls;
// a one-byte datagram "X" through it ends the main loop's wait early, so
// that its next pass sees a connection opened by the job thread.
#include "net/udp_socket.h"

extern udp_socket loopback_receive_socket;
extern udp_socket loopback_send_socket;

void open_udp_socket_pair();
// Sends the wake-up datagram.
void wake_main_loop();
