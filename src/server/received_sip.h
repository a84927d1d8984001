#pragma once
// The received-packet command (38): a SIP packet from outside, handed to
// the server half with the path it came on. The server half's end is
// soap_receive_packet (receive_packet.h).
#include <cstdint>
#include <vector>

#include "core/str.h"
#include "core/ip_address.h"

// connection: "udp:%d", "tcp:%d", "tls:%d", "ctcp:%s" or "ctls:%s";
// transport: "udp", "tcp", "tls" or "ws". An empty packet on a stream
// connection tells the server half that the connection has closed.
// Control half, ctrl_run_mutex held (the queue has its own lock).
void post_received_sip(const str& connection, const str& packet, const ip_address& source, const ip_address& local,
                       const str& transport);

// An address as the commands between the halves carry it, a group of its
// raw bytes and its port: the source and local address of command 38, the
// two ends of a captured packet.
str address_group(const ip_address& address);

// Command 38 as post_received_sip queues it.
str build_received_sip(const str& connection, const str& packet, const ip_address& source, const ip_address& local,
                       const str& transport);

// A short history of the posts (the last 64, oldest first, and how many
// there were since the last clear), kept for tests: the command itself
// leaves with the queue. Off until the first clear, so that the packets of
// a running server are not copied into it one by one.
struct received_sip_post {
    str connection;
    str packet;
    ip_address source;
    ip_address local;
    str transport;
};
std::vector<received_sip_post> received_sip_posts();
int64_t received_sip_post_count();
void clear_received_sip_posts();
