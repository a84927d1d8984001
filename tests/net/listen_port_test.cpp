#include "net/listen_port.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/log_capture.h"
#include "core/ip_address.h"
#include "net/tcp_socket.h"

namespace {

const str loopback4 = str("\x7f\x00\x00\x01", 4);
const str loopback6 = str("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x01", 16);

bool is_listening(int fd)
{
    int on = 0;
    socklen_t length = sizeof on;
    return fd >= 0 && getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &on, &length) == 0 && on == 1;
}

TEST(listen_port, port_zero_listens_on_a_chosen_port)
{
    log_capture_scope capture;
    listen_port port;
    ASSERT_TRUE(port.open(0, ipv4_any));
    EXPECT_GT(port.get_port(), 0);
    EXPECT_EQ(port.get_address(), ipv4_any);
    EXPECT_TRUE(is_listening(port.get_fd()));
    EXPECT_EQ(port.record->backlog, listen_backlog);
    EXPECT_TRUE(log_has("TCP(IPv4): Opening socket on 0.0.0.0:" + std::to_string(port.get_port())));
}

TEST(listen_port, a_taken_port_is_refused_with_the_errno_name)
{
    log_capture_scope capture;
    // Held by a plain socket without SO_REUSEADDR, as another program would.
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    socklen_t length = sizeof a;
    getsockname(holder, reinterpret_cast<sockaddr*>(&a), &length);
    const int taken = ntohs(a.sin_port);

    listen_port port;
    EXPECT_FALSE(port.open(taken, str()));
    EXPECT_EQ(port.get_fd(), -1);
    EXPECT_TRUE(log_has("TCP(IPv4): Could not bind socket to port " + std::to_string(taken) + " (EADDRINUSE)"));
    EXPECT_FALSE(port.open(taken, ipv4_any));
    EXPECT_TRUE(log_has("TCP(IPv4): Could not bind socket to port " + std::to_string(taken) + " on IP 0.0.0.0 (EADDRINUSE)"));
    // A failed open keeps the previous port and address.
    EXPECT_EQ(port.get_port(), 0);
    close(holder);
}

TEST(listen_port, ipv6_wildcard_is_v6_only_so_ipv4_can_share_the_port)
{
    log_capture_scope capture;
    // Another test process may take the IPv4 side of a fresh port number
    // first; a few fresh numbers make that race harmless.
    bool shared = false;
    for (int attempt = 0; attempt < 20 && !shared; attempt++) {
        listen_port six;
        if (!six.open(0, ipv6_any))
            GTEST_SKIP() << "no IPv6";
        int v6only = 0;
        socklen_t length = sizeof v6only;
        ASSERT_EQ(getsockopt(six.get_fd(), IPPROTO_IPV6, IPV6_V6ONLY, &v6only, &length), 0);
        EXPECT_EQ(v6only, 1);
        EXPECT_GT(six.get_port(), 0);
        listen_port four;
        shared = four.open(six.get_port(), ipv4_any);
    }
    EXPECT_TRUE(shared);
    EXPECT_TRUE(log_has("TCP(IPv6): Opening socket on [::]:0"));
}

TEST(listen_port, backlog_is_clamped_and_not_repeated)
{
    listen_port port;
    port.set_backlog(50);   // no descriptor yet: nothing
    EXPECT_EQ(port.record->backlog, 0);
    ASSERT_TRUE(port.open(0, loopback4));
    port.set_backlog(500);
    EXPECT_EQ(port.record->backlog, 500);
    port.set_backlog(100000);
    EXPECT_EQ(port.record->backlog, max_listen_backlog);
    port.set_backlog(-3);
    EXPECT_EQ(port.record->backlog, 0);
    EXPECT_TRUE(is_listening(port.get_fd()));
    // Opening again replaces the descriptor and listens with the backlog.
    const int first = port.get_fd();
    ASSERT_TRUE(port.open(0, loopback4));
    EXPECT_EQ(port.record->backlog, listen_backlog);
    EXPECT_TRUE(is_listening(port.get_fd()));
    (void)first;
}

TEST(listen_port, copies_share_the_record)
{
    listen_port a;
    ASSERT_TRUE(a.open(0, loopback4));
    a.kind = 7;
    a.secure = true;
    {
        listen_port b(a);
        EXPECT_EQ(b.record, a.record);
        EXPECT_EQ(a.record->references, 2);
        EXPECT_EQ(b.kind, 7);
        EXPECT_TRUE(b.secure);
        listen_port c;
        c = b;
        EXPECT_EQ(a.record->references, 3);
    }
    EXPECT_EQ(a.record->references, 1);
    EXPECT_TRUE(is_listening(a.get_fd()));
}

TEST(listen_port, address_bytes_that_are_no_address_are_refused)
{
    log_capture_scope capture;
    listen_port port;
    EXPECT_FALSE(port.open(8080, str("abc")));
    EXPECT_TRUE(log_has("TCP: Could not bind socket to port 8080: not an address"));
}

// With no descriptor left, accept fails and the listener rests, so that a
// loop polling it does not wake at once again and again.
TEST(listen_port, accept_without_descriptors_pauses_the_listener)
{
    log_capture_scope capture;
    listen_port port;
    ASSERT_TRUE(port.open(0, loopback4));
    tcp_socket client;
    client.connect(ip_address(loopback4, port.get_port()), true);
    pollfd p = {port.get_fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);

    // Fill the descriptor table up to a lowered limit.
    rlimit saved;
    getrlimit(RLIMIT_NOFILE, &saved);
    std::vector<int> fillers;
    int highest = 0;
    for (int fd = 0; fd < 4096; fd++) {
        if (fcntl(fd, F_GETFD) != -1)
            highest = fd;
    }
    rlimit low = saved;
    low.rlim_cur = static_cast<rlim_t>(highest + 1);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    for (;;) {
        const int fd = dup(0);
        if (fd < 0)
            break;
        fillers.push_back(fd);
    }
    const time_ns before = time_ns::now();
    tcp_socket accepted;
    accepted.accept(port);
    for (int fd : fillers)
        close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);

    EXPECT_FALSE(accepted.is_open());
    EXPECT_TRUE(log_has("Too many open file descriptors"));
    EXPECT_FALSE(port.accepts_at(before));
    EXPECT_FALSE(port.accepts_at(time_ns(before.value + 100 * 1000000LL)));
    EXPECT_TRUE(port.accepts_at(time_ns(before.value + 2000 * 1000000LL)));
    // The connection still waits and is taken once descriptors are back.
    tcp_socket later;
    later.accept(port);
    EXPECT_TRUE(later.is_open());
}

} // namespace
