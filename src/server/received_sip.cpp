#include "server/received_sip.h"

#include <array>
#include <atomic>
#include <mutex>

#include "core/tlv_message.h"
#include "server/element_writer.h"
#include "server/srv_bridge.h"
#include "system/bridge/srv_catalogue.h"

namespace {

// Guards the history only; the command queue has its own lock.
std::mutex posts_guard;
// The last posts in a fixed ring: every received packet passes here, and a
// slot written over costs no allocation.
constexpr size_t kept_posts = 64;
std::array<received_sip_post, kept_posts> recent_posts;
size_t posts_held = 0;   // slots in use, up to kept_posts
size_t next_post = 0;    // the slot the next post takes (the oldest when full)
int64_t post_count = 0;
// Set by the first clear (a test's): until then nothing is kept.
std::atomic<bool> posts_kept{false};

}  // namespace

str address_group(const ip_address& address)
{
    str group;
    group.reserve(int(tlv_element_size(address.ip.length()) + tlv_element_size(11)));
    tlv_append(group, tlv_ip_address, address.ip);
    tlv_append_int(group, tlv_port, address.port);
    return group;
}

str build_received_sip(const str& connection, const str& packet, const ip_address& source, const ip_address& local,
                       const str& transport)
{
    // Every packet received passes here: the command is written once, into
    // a block of its exact size, the packet copied once and each element
    // put in its place.
    const int source_digits = element_writer::decimal_length(source.port);
    const int local_digits = element_writer::decimal_length(local.port);
    const int64_t source_group = tlv_element_size(source.ip.length()) + tlv_element_size(source_digits);
    const int64_t local_group = tlv_element_size(local.ip.length()) + tlv_element_size(local_digits);
    const int64_t n = tlv_element_size(connection.length()) + tlv_element_size(packet.length()) +
                      tlv_element_size(source_group) + tlv_element_size(local_group) +
                      tlv_element_size(transport.length());
    if (n > tlv_max_value_length) {
        // Too long to carry whole: element by element, each refused alone.
        str elements = tlv_encode(tlv_connection, connection);
        elements.append(tlv_encode(tlv_packet, packet));
        bridge_put(elements, control_fields::source_group, address_group(source));
        bridge_put(elements, control_fields::local_group, address_group(local));
        elements.append(tlv_encode(tlv_transport, transport));
        return tlv_encode(cmd_receive_packet, elements);
    }
    str command;
    element_writer out(command.writable(int(tlv_element_size(n))));
    out.header(cmd_receive_packet, n);
    out.bytes(tlv_connection, connection);
    out.bytes(tlv_packet, packet);
    out.address_group(control_fields::source_group.tag, tlv_ip_address, source.ip, tlv_port, source.port,
                      source_digits);
    out.address_group(control_fields::local_group.tag, tlv_ip_address, local.ip, tlv_port, local.port, local_digits);
    out.bytes(tlv_transport, transport);
    return command;
}

void post_received_sip(const str& connection, const str& packet, const ip_address& source, const ip_address& local,
                       const str& transport)
{
    nastel_post(build_received_sip(connection, packet, source, local, transport));
    if (!posts_kept.load(std::memory_order_relaxed))
        return;
    std::lock_guard<std::mutex> lock(posts_guard);
    post_count++;
    recent_posts[next_post] = received_sip_post{connection, packet, source, local, transport};
    next_post = (next_post + 1) % kept_posts;
    if (posts_held < kept_posts)
        posts_held++;
}

std::vector<received_sip_post> received_sip_posts()
{
    std::lock_guard<std::mutex> lock(posts_guard);
    std::vector<received_sip_post> posts;
    posts.reserve(posts_held);
    const size_t oldest = (next_post + kept_posts - posts_held) % kept_posts;
    for (size_t i = 0; i < posts_held; i++)
        posts.push_back(recent_posts[(oldest + i) % kept_posts]);
    return posts;
}

int64_t received_sip_post_count()
{
    std::lock_guard<std::mutex> lock(posts_guard);
    return post_count;
}

void clear_received_sip_posts()
{
    std::lock_guard<std::mutex> lock(posts_guard);
    posts_kept.store(true, std::memory_order_relaxed);
    recent_posts.fill(received_sip_post{});
    posts_held = 0;
    next_post = 0;
    post_count = 0;
}
