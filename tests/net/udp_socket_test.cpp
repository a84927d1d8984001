#include "net/udp_socket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <type_traits>
#include <vector>

#include "core/log.h"
#include "loopback_peer.h"

namespace {

const str loopback4 = str("\x7f\x00\x00\x01", 4);

TEST(udp_socket, illegal_ports_leave_an_open_socket_open)
{
    udp_socket s;
    ASSERT_TRUE(s.open(0, str(), false));
    const int fd = s.get_fd();
    EXPECT_FALSE(s.open(65536, str(), false));
    EXPECT_FALSE(s.open(-1, str(), false));
    EXPECT_EQ(s.get_fd(), fd);
    EXPECT_TRUE(s.is_open());
}

TEST(udp_socket, port_zero_reads_back_the_chosen_port_and_sends_need_a_destination)
{
    loopback_peer receiver;
    udp_socket s;
    ASSERT_TRUE(s.open(0, ipv4_any, false));
    EXPECT_GT(s.get_local_port(), 0);
    EXPECT_FALSE(s.send(str("no destination")));
    s.set_destination(ip_address(loopback4, receiver.port));
    EXPECT_FALSE(s.send(str()));
    EXPECT_TRUE(s.send(str("whole")));
    EXPECT_EQ(receiver.receive(), "whole");
    EXPECT_TRUE(s.send_prefix(str("prefix and more"), 6));
    EXPECT_EQ(receiver.receive(), "prefix");
    s.close();
    EXPECT_FALSE(s.is_open());
    EXPECT_FALSE(s.send(str("closed")));
}

TEST(udp_socket, a_second_bind_of_the_same_port_fails)
{
    udp_socket a, b;
    ASSERT_TRUE(a.open(0, loopback4, true));
    EXPECT_FALSE(b.open(a.get_local_port(), loopback4, true));
    EXPECT_FALSE(b.is_open());
}

TEST(udp_socket, take_and_moves_hand_the_descriptor_over)
{
    udp_socket a;
    ASSERT_TRUE(a.open(0, str(), false));
    const int fd = a.get_fd();
    udp_socket moved;
    moved.take(a);
    EXPECT_FALSE(a.is_open());
    EXPECT_EQ(moved.get_fd(), fd);
    EXPECT_NE(fcntl(fd, F_GETFD), -1);
    {
        udp_socket second(std::move(moved));
        EXPECT_FALSE(moved.is_open());
        EXPECT_EQ(second.get_fd(), fd);
        // Sockets in a container are opened in place and moved when it
        // grows; none of them closes another's descriptor.
        std::vector<udp_socket> sockets;
        sockets.push_back(std::move(second));
        for (int i = 0; i < 8; i++)
            sockets.emplace_back();
        EXPECT_EQ(sockets[0].get_fd(), fd);
        EXPECT_NE(fcntl(fd, F_GETFD), -1);
    }
    // The last owner closed it.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    static_assert(!std::is_copy_constructible_v<udp_socket>);
}

}  // namespace

// A datagram to a loopback port where nobody listens draws an ICMP port
// unreachable: with send errors kept, the socket names that destination
// once (the wait wakes with POLLERR), the next datagram to a live peer
// still leaves, and a plain read is not disturbed.
// A batch reads what waits in one call and says whether more may wait: a
// full batch may have left some, a short one emptied the queue.
TEST(udp_socket, batches_read_every_waiting_datagram_and_stop_at_a_short_one)
{
    udp_socket s;
    ASSERT_TRUE(s.open(0, loopback4, false));
    udp_socket sender;
    ASSERT_TRUE(sender.open(0, loopback4, false));
    sender.set_destination(ip_address(loopback4, s.get_local_port()));
    udp_batch batch;
    EXPECT_FALSE(s.receive_batch(batch));
    EXPECT_EQ(batch.count, 0);
    for (int waiting : {1, udp_batch::capacity - 1, udp_batch::capacity, 2 * udp_batch::capacity + 5}) {
        SCOPED_TRACE(waiting);
        for (int i = 0; i < waiting; i++)
            ASSERT_TRUE(sender.send(str(("datagram " + std::to_string(i)).c_str())));
        pollfd p = {s.get_fd(), POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 10000), 1);
        // Loopback delivers at the send: everything waits by now.
        std::vector<std::string> got;
        int calls = 0;
        bool more = true;
        while (more) {
            more = s.receive_batch(batch);
            calls++;
            ASSERT_LE(batch.count, udp_batch::capacity);
            for (int i = 0; i < batch.count; i++) {
                const str d = batch.data(i);
                got.push_back(std::string(d.data(), size_t(d.length())));
                EXPECT_EQ(batch.source(i), ip_address(loopback4, sender.get_local_port()));
            }
        }
        ASSERT_EQ(int(got.size()), waiting);
        for (int i = 0; i < waiting; i++)
            EXPECT_EQ(got[size_t(i)], "datagram " + std::to_string(i));
        EXPECT_EQ(calls, waiting / udp_batch::capacity + 1);
        EXPECT_TRUE(batch.data(batch.count).is_empty());
    }
    s.close();
    EXPECT_FALSE(s.receive_batch(batch));
    EXPECT_EQ(batch.count, 0);
}

// Every opening gets a serial of its own, and a move carries it along.
TEST(udp_socket, serials_tell_a_reopened_descriptor_and_follow_a_move)
{
    udp_socket a;
    ASSERT_TRUE(a.open(0, loopback4, false));
    const int fd = a.get_fd();
    const uint64_t first = a.get_serial();
    EXPECT_NE(first, 0u);
    a.close();
    ASSERT_TRUE(a.open(0, loopback4, false));
    EXPECT_EQ(a.get_fd(), fd);  // the lowest free descriptor again
    EXPECT_NE(a.get_serial(), first);
    const uint64_t second = a.get_serial();
    udp_socket b;
    b.take(a);
    EXPECT_EQ(b.get_serial(), second);
    EXPECT_EQ(b.get_fd(), fd);
    EXPECT_FALSE(a.is_open());
}

TEST(udp_socket, a_kept_send_error_names_the_unreachable_destination_once)
{
    const str loopback6 = str("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\1", 16);
    struct family {
        const char* name;
        str address;
    };
    for (const family& f : {family{"IPv4", loopback4}, family{"IPv6", loopback6}}) {
        SCOPED_TRACE(f.name);
        udp_socket s;
        if (!s.open(0, f.address, false))
            continue;  // no IPv6 on this loopback
        ASSERT_TRUE(s.keep_send_errors());
        ip_address none;
        EXPECT_FALSE(s.take_unreachable(none));
        // A port that was just free: bound, read back, closed.
        udp_socket gone;
        ASSERT_TRUE(gone.open(0, f.address, false));
        const int port = gone.get_local_port();
        gone.close();
        s.set_destination(ip_address(f.address, port));
        ASSERT_TRUE(s.send(str("hello")));
        pollfd p = {s.get_fd(), POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 10000), 1);
        EXPECT_TRUE(p.revents & POLLERR);
        // The error is still pending when the next datagram goes elsewhere.
        udp_socket live;
        ASSERT_TRUE(live.open(0, f.address, false));
        s.set_destination(ip_address(f.address, live.get_local_port()));
        ASSERT_TRUE(s.send(str("still here")));
        pollfd q = {live.get_fd(), POLLIN, 0};
        ASSERT_EQ(poll(&q, 1, 10000), 1);
        str arrived;
        ip_address from;
        ASSERT_TRUE(live.receive(arrived, from));
        EXPECT_TRUE(arrived.equals("still here"));
        ip_address destination;
        ASSERT_TRUE(s.take_unreachable(destination));
        EXPECT_EQ(destination, ip_address(f.address, port));
        EXPECT_FALSE(s.take_unreachable(destination));
        str data;
        ip_address source;
        while (s.receive(data, source)) {
        }
        EXPECT_TRUE(data.is_empty());
    }
}
