// Receiving, addresses to announce, type of service, broadcast and
// multicast of the UDP socket.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "net/interfaces.h"
#include "net/udp_socket.h"
#include "support/log_capture.h"
#include "support/test_ports.h"

namespace {

const str loopback4 = str("\x7f\x00\x00\x01", 4);
const str loopback6 = str("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x01", 16);

bool wait_readable(int fd)
{
    // Generous: a loaded machine may take its time to deliver on loopback.
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 30000) == 1;
}

std::string t(const str& value)
{
    return std::string(value.data(), static_cast<size_t>(value.length()));
}

TEST(udp_receive, datagrams_come_with_their_source_until_none_is_left)
{
    log_capture_scope capture;
    udp_socket receiver, sender;
    ASSERT_TRUE(receiver.open(0, loopback4, false));
    ASSERT_TRUE(sender.open(0, loopback4, false));
    sender.set_destination(ip_address(loopback4, receiver.get_local_port()));
    str data;
    ip_address source;
    // Nothing waits: false, no log line.
    EXPECT_FALSE(receiver.receive(data, source));
    EXPECT_FALSE(log_has("UDP: recvfrom", true));
    for (const char* text : {"one", "two", "three"})
        ASSERT_TRUE(sender.send(str(text)));
    ASSERT_TRUE(wait_readable(receiver.get_fd()));
    std::string got;
    int count = 0;
    while (receiver.receive(data, source)) {
        got += t(data) + ",";
        EXPECT_EQ(source, ip_address(loopback4, sender.get_local_port()));
        count++;
        if (count < 3)
            wait_readable(receiver.get_fd());
    }
    EXPECT_EQ(got, "one,two,three,");
    EXPECT_TRUE(data.is_empty());
    EXPECT_TRUE(source.is_empty());
}

TEST(udp_receive, a_refused_send_is_reported_once_as_an_empty_datagram)
{
    log_capture_scope capture;
    // A connected socket learns of the ICMP port-unreachable of its last
    // send at the next read.
    // A reserved port: no socket listens there, and none will meanwhile.
    const int closed_port = reserved_test_port();
    ASSERT_NE(closed_port, 0);
    udp_socket s;
    ASSERT_TRUE(s.open(0, loopback4, false));
    sockaddr_in to = {};
    ip_address(loopback4, closed_port).to_sockaddr_in(to);
    ASSERT_EQ(connect(s.get_fd(), reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    ASSERT_EQ(send(s.get_fd(), "x", 1, 0), 1);
    // The refusal comes back as an error on the socket, which poll reports.
    ASSERT_TRUE(wait_readable(s.get_fd()));
    str data;
    ip_address source;
    EXPECT_TRUE(s.receive(data, source));
    EXPECT_TRUE(data.is_empty());
    EXPECT_TRUE(log_has("UDP: recvfrom returns ECONNREFUSED 0.0.0.0:0"));
    EXPECT_FALSE(s.receive(data, source));
}

TEST(udp_receive, a_closed_socket_stops_a_read_loop)
{
    log_capture_scope capture;
    udp_socket s;
    str data;
    ip_address source;
    EXPECT_FALSE(s.receive(data, source));
    EXPECT_TRUE(log_has("UDP: recvfrom 0.0.0.0:0 returns EBADF"));
}

TEST(udp_receive, ipv6_datagrams_when_available)
{
    udp_socket receiver, sender;
    if (!receiver.open(0, loopback6, false))
        GTEST_SKIP() << "no IPv6 loopback";
    ASSERT_TRUE(sender.open(0, loopback6, false));
    sender.set_destination(ip_address(loopback6, receiver.get_local_port()));
    ASSERT_TRUE(sender.send(str("six")));
    ASSERT_TRUE(wait_readable(receiver.get_fd()));
    str data;
    ip_address source;
    ASSERT_TRUE(receiver.receive(data, source));
    EXPECT_EQ(t(data), "six");
    EXPECT_EQ(source, ip_address(loopback6, sender.get_local_port()));
}

TEST(udp_receive, address_bytes_that_are_no_address_are_refused)
{
    log_capture_scope capture;
    udp_socket s;
    EXPECT_FALSE(s.open(5060, str("\x7f\x00\x01", 3), true));
    EXPECT_FALSE(s.is_open());
    EXPECT_TRUE(log_has("UDP: Could not bind socket to port 5060: not an address"));
}

TEST(udp_receive, the_address_to_announce_follows_the_bind)
{
    udp_socket bound;
    ASSERT_TRUE(bound.open(0, loopback4, false));
    EXPECT_EQ(bound.get_local_address_for(str("\xc0\x00\x02\x63", 4)), ip_address(loopback4, bound.get_local_port()));

    udp_socket wildcard;
    ASSERT_TRUE(wildcard.open(0, ipv4_any, false));
    reset_ip_adr_cache();
    const ip_address toward = wildcard.get_local_address_for(loopback4);
    EXPECT_EQ(toward, ip_address(loopback4, wildcard.get_local_port()));
    EXPECT_EQ(local_address_cache_size(), 1u);
    // The second call is answered by the socket, not by the cache.
    reset_ip_adr_cache();
    EXPECT_EQ(wildcard.get_local_address_for(loopback4), toward);
    EXPECT_EQ(local_address_cache_size(), 0u);
}

TEST(udp_receive, type_of_service_texts)
{
    struct row {
        const char* text;
        int value;
    };
    const row rows[] = {{"46", 46},  {"CS5", 160}, {"cs0", 0}, {"af41", 136}, {"AF11", 40},
                        {"EF", 184}, {"ef", 184},  {"af4", 0}, {"300", 224},  {"", 0},
                        {"-3", 0},   {"best", 0}};
    for (const row& r : rows)
        EXPECT_EQ(parse_tos(str(r.text)), r.value) << r.text;
    udp_socket s;
    ASSERT_TRUE(s.open(0, loopback4, false));
    s.set_tos(str("cs5"));
    int tos = 0;
    socklen_t length = sizeof tos;
    ASSERT_EQ(getsockopt(s.get_fd(), IPPROTO_IP, IP_TOS, &tos, &length), 0);
    EXPECT_EQ(tos, 160);
    // On an IPv6 socket the byte is the traffic class.
    udp_socket six;
    if (six.open(0, loopback6, false)) {
        log_capture_scope capture;
        six.set_tos(str("ef"));
        EXPECT_FALSE(log_has("UDP: TOS could not be set"));
        ASSERT_EQ(getsockopt(six.get_fd(), IPPROTO_IPV6, IPV6_TCLASS, &tos, &length), 0);
        EXPECT_EQ(tos, 184);
    }
}

TEST(udp_receive, broadcast_socket_and_multicast_group)
{
    log_capture_scope capture;
    udp_socket b;
    ASSERT_TRUE(b.open_broadcast(0));
    int on = 0;
    socklen_t length = sizeof on;
    ASSERT_EQ(getsockopt(b.get_fd(), SOL_SOCKET, SO_BROADCAST, &on, &length), 0);
    EXPECT_EQ(on, 1);
    EXPECT_TRUE(log_has("UDP (IPv4): Opening broadcast socket on 0"));
    EXPECT_FALSE(b.open_broadcast(70000));
    EXPECT_TRUE(b.is_open());

    // Joining may be refused on a machine without multicast routes: then
    // the failure line is written instead.
    udp_socket m;
    ASSERT_TRUE(m.open(0, ipv4_any, false));
    m.join_group(str("\xe0\x00\x01\x4b", 4), str());
    EXPECT_TRUE(log_has("Joined multicast group 224.0.1.75") || log_has("Could not join multicast group 224.0.1.75"));
    m.set_multicast_ttl(4);
    unsigned char ttl = 0;
    length = sizeof ttl;
    ASSERT_EQ(getsockopt(m.get_fd(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, &length), 0);
    EXPECT_EQ(ttl, 4);
}

// The arrival comes with each datagram: a datagram read late keeps the
// time it arrived, a second one its own, and a socket that keeps no
// stamps answers the caller's fallback.
TEST(udp_receive, arrival_times_come_with_each_datagram)
{
    udp_socket receiver, sender;
    ASSERT_TRUE(receiver.open(0, loopback4, false));
    ASSERT_TRUE(sender.open(0, loopback4, false));
    ASSERT_TRUE(receiver.keep_arrival_times());
    sender.set_destination(ip_address(loopback4, receiver.get_local_port()));
    unsigned char buffer[2048];
    str data;
    ip_address source;
    time_ns arrival;
    const time_ns fallback(12345);
    EXPECT_FALSE(receiver.receive_stamped(data, source, buffer, int(sizeof buffer), fallback, arrival));

    const time_ns before = time_ns::now();
    ASSERT_TRUE(sender.send(str("a")));
    ASSERT_TRUE(wait_readable(receiver.get_fd()));
    ASSERT_TRUE(receiver.receive_stamped(data, source, buffer, int(sizeof buffer), fallback, arrival));
    EXPECT_EQ(t(data), "a");
    EXPECT_EQ(source.port, sender.get_local_port());
    const time_ns first = arrival;
    EXPECT_GE(first.value, before.value - 1000000);  // the wall clock's grain
    EXPECT_LE(first, time_ns::now());

    // Two deliberate pauses, so that the second datagram's arrival lies
    // apart from the first one's and from the moment it is read; the
    // checks compare with instants measured around them, which a loaded
    // machine can only push further apart.
    usleep(20000);
    const time_ns sent_b = time_ns::now();
    ASSERT_TRUE(sender.send(str("b")));
    ASSERT_TRUE(wait_readable(receiver.get_fd()));
    const time_ns seen_b = time_ns::now();
    usleep(20000);
    const time_ns read_at = time_ns::now();
    ASSERT_TRUE(receiver.receive_stamped(data, source, buffer, int(sizeof buffer), fallback, arrival));
    EXPECT_EQ(t(data), "b");
    // Its own arrival: after it was sent, before it was seen to be there,
    // so after the first by the first pause and before the late read.
    EXPECT_GE(arrival.value, sent_b.value - 1000000);  // the wall clock's grain
    EXPECT_LE(arrival.value, seen_b.value + 1000000);
    EXPECT_GT(arrival.value - first.value, 15000000);
    EXPECT_LT(arrival.value, read_at.value - 15000000);

    udp_socket plain;
    ASSERT_TRUE(plain.open(0, loopback4, false));
    sender.set_destination(ip_address(loopback4, plain.get_local_port()));
    ASSERT_TRUE(sender.send(str("c")));
    ASSERT_TRUE(wait_readable(plain.get_fd()));
    ASSERT_TRUE(plain.receive_stamped(data, source, buffer, int(sizeof buffer), fallback, arrival));
    EXPECT_EQ(t(data), "c");
    EXPECT_EQ(arrival, fallback);
    udp_socket closed;
    EXPECT_FALSE(closed.keep_arrival_times());
}

} // namespace
