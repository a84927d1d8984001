#pragma once
// SIP packets received by the control half: datagrams from the SIP UDP
// sockets and messages cut from SIP streams, checked against the access
// lists, STUN binding requests answered at once, and the rest posted to the
// server half.
#include "core/str.h"
#include "net/ip_address.h"

// One datagram of the SIP UDP socket with that index (the "udp:%d"
// connection identifier), its source and the local address to announce
// toward the source.
void receive_sip_udp(int socket_index, const str& data, const ip_address& source, const ip_address& local);
