#include "net/epoll_set.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "net/udp_socket.h"

namespace {

const str loopback4 = str("\x7f\x00\x00\x01", 4);

// Sends one datagram to the socket's port.
void send_to(udp_socket& sender, const udp_socket& to, const char* text)
{
    sender.set_destination(ip_address(loopback4, to.get_local_port()));
    ASSERT_TRUE(sender.send(str(text)));
}

}  // namespace

// Only ready descriptors come back, each with its tag; the set stays
// between waits, a new tag replaces the old one, and an unwatched or
// closed descriptor is gone.
TEST(epoll_set, ready_descriptors_come_back_with_their_tags_between_waits)
{
    epoll_set set;
    ASSERT_TRUE(set.is_open());
    udp_socket a, b, sender;
    ASSERT_TRUE(a.open(0, loopback4, false));
    ASSERT_TRUE(b.open(0, loopback4, false));
    ASSERT_TRUE(sender.open(0, loopback4, false));
    ASSERT_TRUE(set.watch(a.get_fd(), 11));
    ASSERT_TRUE(set.watch(b.get_fd(), 22));
    epoll_event events[4];
    EXPECT_EQ(set.wait(events, 4, 0), 0);

    send_to(sender, b, "to b");
    ASSERT_EQ(set.wait(events, 4, 10000), 1);
    EXPECT_EQ(events[0].data.u64, 22u);
    // Level-triggered: still ready until read.
    ASSERT_EQ(set.wait(events, 4, 0), 1);
    str data;
    ip_address source;
    ASSERT_TRUE(b.receive(data, source));
    EXPECT_EQ(set.wait(events, 4, 0), 0);

    ASSERT_TRUE(set.watch(b.get_fd(), 33));  // watched again: the new tag
    send_to(sender, b, "to b again");
    ASSERT_EQ(set.wait(events, 4, 10000), 1);
    EXPECT_EQ(events[0].data.u64, 33u);
    set.unwatch(b.get_fd());
    EXPECT_EQ(set.wait(events, 4, 0), 0);

    send_to(sender, a, "to a");
    a.close();  // a closed descriptor leaves the set by itself
    EXPECT_EQ(set.wait(events, 4, 0), 0);
    set.unwatch(-1);
    EXPECT_FALSE(set.watch(-1, 1));
}

// The kernel's own steps keep their errors, so a caller can tell a second
// add from a modify of a descriptor never added; an interest other than
// reading is answered as asked, and the set's own descriptor is readable
// while one it holds is ready.
TEST(epoll_set, add_and_modify_keep_their_interest_and_errors)
{
    epoll_set set;
    ASSERT_TRUE(set.is_open());
    udp_socket a;
    ASSERT_TRUE(a.open(0, loopback4, false));
    EXPECT_FALSE(set.modify(a.get_fd(), EPOLLIN, 1));
    EXPECT_EQ(errno, ENOENT);
    ASSERT_TRUE(set.add(a.get_fd(), EPOLLIN, 1));
    EXPECT_FALSE(set.add(a.get_fd(), EPOLLIN, 2));
    EXPECT_EQ(errno, EEXIST);
    epoll_event events[2];
    EXPECT_EQ(set.wait(events, 2, 0), 0);
    // A UDP socket can always take a datagram: writable at once.
    ASSERT_TRUE(set.modify(a.get_fd(), EPOLLIN | EPOLLOUT, 3));
    ASSERT_EQ(set.wait(events, 2, 0), 1);
    EXPECT_EQ(events[0].data.u64, 3u);
    EXPECT_EQ(events[0].events, uint32_t(EPOLLOUT));
    pollfd own = {set.descriptor(), POLLIN, 0};
    EXPECT_EQ(poll(&own, 1, 0), 1);
    set.unwatch(a.get_fd());
    own.revents = 0;
    EXPECT_EQ(poll(&own, 1, 0), 0);
    EXPECT_FALSE(set.add(-1, EPOLLIN, 4));
    EXPECT_EQ(errno, EBADF);
}
