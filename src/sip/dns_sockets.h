#pragma once
// The sockets the DNS resolver's queries leave by and its answers come in
// on.
#include "net/udp_socket.h"

class str;

// The DNS client sockets, opened by the SIP client thread's entry before it
// runs run_nastel_sip (IPv4 and IPv6, as the network flags allow); a socket
// that is not open has a negative descriptor. SIP client thread and
// send_dns_query, under srv_run_mutex.
extern udp_socket dns_client_socket4;
extern udp_socket dns_client_socket6;

// Sends a DNS query to port 53 of the server: through the IPv6 socket for a
// 16-byte address, else through the IPv4 one. The result is not looked at:
// the resolver's resends deal with a lost query.
void send_dns_query(const str& packet, const str& server_address);
// The port queries go to, 53; tests point the resolver at a local server
// on another port. The resolver takes answers only from this port.
extern int dns_query_port;
