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
// Sends the wake-up datagram (nothing before the pair is open). Every job
// that changes the main loop's sockets while the loop waits (the job thread
// runs only then) sends it: a descriptor closed under a waiting poll stays
// referenced by that poll, so its FIN would leave only when the wait ends,
// up to 10 s late, and a new socket would not be polled until then.
void wake_main_loop();
