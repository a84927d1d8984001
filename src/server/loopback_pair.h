#pragma once
// The loopback pair between the control half's threads: two UDP sockets on
// ephemeral ports of 127.0.0.1, connected to each other. The job thread
// sends on one (DNS answers of the server half for the control half's
// clients, wake-ups), the main loop polls the other.
//
// The sockets are connected, not merely aimed: the kernel then delivers to
// the receiving socket only what the sending socket sent, so no other local
// process can forge a DNS answer or feed the main loop through the port.
//
// A one-byte datagram "X" ends the main loop's wait early, so that its next
// pass sees a connection opened by the job thread.
#include "net/udp_socket.h"

extern udp_socket loopback_receive_socket;
extern udp_socket loopback_send_socket;

// Opens and connects the pair; false with a log line when it could not
// (the sockets are then closed).
bool open_udp_socket_pair();
// Sends the wake-up datagram (nothing before the pair is open). Every job
// that changes the main loop's sockets while the loop waits (the job thread
// runs only then) sends it: a descriptor closed under a waiting poll stays
// referenced by that poll, so its FIN would leave only when the wait ends,
// up to 10 s late, and a new socket would not be polled until then.
void wake_main_loop();
