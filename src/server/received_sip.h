#pragma once
// The received-packet command (38): a SIP packet from outside, handed to
// the server half with the path it came on.
//
// Placeholder until the command bridge exists (SEAMS.md): the packet is not
// queued; the count and the last few posts are kept for tests.
#include <cstdint>
#include <vector>

#include "core/str.h"
#include "net/ip_address.h"

// connection: "udp:%d", "tcp:%d", "tls:%d", "ctcp:%s" or "ctls:%s";
// transport: "udp", "tcp" or "tls". Thread-safe.
void post_received_sip(const str& connection, const str& packet, const ip_address& source, const ip_address& local, const str& transport);

struct received_sip_post {
    str connection;
    str packet;
    ip_address source;
    ip_address local;
    str transport;
};
// The last 64 posts, oldest first, and how many there were in all.
std::vector<received_sip_post> received_sip_posts();
int64_t received_sip_post_count();
void clear_received_sip_posts();
