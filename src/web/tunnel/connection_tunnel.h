#pragma once
// The tunnel server: a connection to a web port whose stream begins with
// "QJN!" carries PDUs of a remote relay, each a 1-byte type, a 3-byte
// big-endian length and a value made of elements of the same encoding.
// Through it the relay hands over SIP datagrams (type 1), the streams of
// TCP connections it accepted (types 2 to 7), and receives what the system
// answers (type 1 stream data, type 2 datagrams).
//
// A tunnel is a strong door: the relay speaks for many clients, so it opens
// only for a peer that the operator white-listed by hand (table
// "accesslist"); a login's timed entry does not open it.
//
// Every tunnelled TCP connection is a tcp_connection of its own whose socket
// has no descriptor: its output comes back here (tunnel_send_stream). The
// remote address with port names it in tunnelled_connections
// (net/tunnel_client.h), whichever tunnel carries it.
//
// Concurrency: control half, ctrl_run_mutex held (main thread for input,
// job thread for SIP sends).
#include <cstdint>

#include "core/clock.h"
#include "core/str.h"
#include "core/ip_address.h"

class tcp_connection;

// Takes the first complete PDU (or element) off the buffer; false, buffer
// unchanged, while it is incomplete.
bool tunnel_next_pdu(str& buffer, int& type, str& value);
// The type's low byte, the length in 3 bytes big-endian, the value.
str tunnel_encode_element(int type, const str& value);
// 18 bytes: IPv6 and port; anything else IPv4 from the first 4 bytes and the
// port from the 2 after them (missing bytes count as 0).
ip_address tunnel_read_address(const str& value);

// Whether a new connection that begins with the tunnel magic may become a
// tunnel (the peer is white-listed by hand). A refusal is logged.
bool tunnel_may_open(const tcp_connection& connection);
// The PDUs received on a tunnel connection (its input); an incomplete PDU
// stays in the input.
void tunnel_on_input(tcp_connection& connection, time_ns now);
void tunnel_on_udp_pdu(tcp_connection& tunnel, const str& payload, time_ns now);
void tunnel_on_stream_pdu(tcp_connection& tunnel, int type, const str& payload, time_ns now);

// Stream data of the tunnelled connection of the remote address back to the
// relay of the tunnel connection with that id (empty bytes: the connection
// closed). Nothing happens when that tunnel is gone.
void tunnel_send_stream(int64_t tunnel_id, const ip_address& remote, const str& bytes);
// A SIP packet (the server half's tagged pieces) as a datagram through the
// tunnel, from local to destination.
void tunnel_send_sip_udp(int domain, int call_port, int64_t tunnel_id, const str& pieces, const str& rtp_port,
                         const ip_address& local, const ip_address& destination);

// Calls of tunnel_send_sip_udp (for tests of the sender of packets).
extern int64_t tunnel_sip_udp_calls;
