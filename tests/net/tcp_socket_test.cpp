#include "net/tcp_socket.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "support/log_capture.h"
#include "net/listen_port.h"

namespace {

const str loopback4 = str("\x7f\x00\x00\x01", 4);
const str loopback6 = str("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x01", 16);

bool wait_readable(int fd, int ms = 2000)
{
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, ms) == 1;
}

// A connected pair over loopback: the accepted end and the connecting end.
struct tcp_pair {
    listen_port port;
    tcp_socket server;
    tcp_socket client;
    bool ok = false;
    explicit tcp_pair(const str& address = loopback4)
    {
        if (!port.open(0, address))
            return;
        int p = port.get_port();
        client.connect(ip_address(address, p), true);
        if (!wait_readable(port.get_fd()))
            return;
        server.accept(port);
        ok = server.is_open() && client.is_open();
    }
};

// Reads from the socket until n bytes came or nothing more arrives.
std::string read_bytes(tcp_socket& s, size_t n)
{
    std::string out;
    while (out.size() < n && wait_readable(s.get_fd())) {
        str got = s.receive();
        if (got.is_empty())
            break;
        out.append(got.data(), static_cast<size_t>(got.length()));
    }
    return out;
}

TEST(tcp_socket, connect_accept_send_and_receive_over_loopback)
{
    tcp_pair pair;
    ASSERT_TRUE(pair.ok);
    EXPECT_TRUE(pair.client.send(str("hello")));
    EXPECT_EQ(read_bytes(pair.server, 5), "hello");
    EXPECT_EQ(pair.server.get_peer_address().ip, loopback4);
    EXPECT_EQ(pair.server.get_peer_address().port, pair.client.get_local_address().port);
    EXPECT_EQ(pair.server.get_local_address().port, pair.port.get_port());
    EXPECT_EQ(pair.client.get_local_address().ip, loopback4);
    // The end of the stream reads as empty.
    pair.client.close();
    ASSERT_TRUE(wait_readable(pair.server.get_fd()));
    EXPECT_TRUE(pair.server.receive().is_empty());
}

TEST(tcp_socket, queued_strings_go_out_in_order_in_bounded_writes)
{
    tcp_pair pair;
    ASSERT_TRUE(pair.ok);
    const std::string a(100000, 'a');
    pair.client.queue(str(a.data(), static_cast<int>(a.size())));
    pair.client.queue(str("B"));
    EXPECT_TRUE(pair.client.has_output());
    // The first flush writes at most 65536 bytes, the rest waits at the
    // front of the buffer.
    EXPECT_TRUE(pair.client.send(str()));
    EXPECT_TRUE(pair.client.has_output());
    EXPECT_LE(100000 - pair.client.record->output.length(), 65536);
    EXPECT_EQ(pair.client.record->output_queue.size(), 1u);
    EXPECT_TRUE(pair.client.send(str("C")));
    std::string got;
    while (got.size() < 100002) {
        pair.client.send(str());
        std::string part = read_bytes(pair.server, 1);
        if (part.empty())
            break;
        got += part;
    }
    EXPECT_EQ(got, a + "BC");
    EXPECT_FALSE(pair.client.has_output());
}

// A head and a body queued apart go out in one write of at most 65536
// bytes without being joined: what the write left of the body is the front
// of the output buffer, and the bytes reach the peer in order; many small
// strings are joined as the drain joins them.
TEST(tcp_socket, head_and_body_pieces_share_one_bounded_write)
{
    struct write_case {
        int head;
        int body;
        int pieces;  // small strings queued behind the body
    };
    const write_case cases[] = {{200, 1000, 0}, {200, 83000, 0}, {0, 70000, 3}, {300, 65236, 0}, {5, 10, 200}};
    for (const write_case& w : cases) {
        SCOPED_TRACE(testing::Message() << w.head << "+" << w.body << "+" << w.pieces);
        tcp_pair pair;
        ASSERT_TRUE(pair.ok);
        const std::string head(size_t(w.head), 'h');
        const std::string body(size_t(w.body), 'b');
        std::string expected = head + body;
        if (!head.empty())
            pair.client.queue(str(head.data(), w.head));
        pair.client.queue(str(body.data(), w.body));
        for (int i = 0; i < w.pieces; i++) {
            const std::string piece = "<" + std::to_string(i) + ">";
            pair.client.queue(str(piece.data(), int(piece.size())));
            expected += piece;
        }
        EXPECT_TRUE(pair.client.send(str()));
        const int64_t total = int64_t(expected.size());
        int64_t pending = pair.client.record->output.length();
        for (const str& q : pair.client.record->output_queue)
            pending += q.length();
        EXPECT_GE(total - pending, 0);
        EXPECT_LE(total - pending, 65536);
        if (total <= 65536 && w.pieces == 0) {
            EXPECT_FALSE(pair.client.has_output());
        }
        // A write that reached into the body left its rest, not a join.
        if (w.pieces == 0 && pending > 0 && pending < w.body) {
            EXPECT_TRUE(pair.client.record->output_queue.empty());
            EXPECT_EQ(pair.client.record->output.length(), pending);
        }
        std::string got;
        while (got.size() < expected.size()) {
            pair.client.send(str());
            std::string part = read_bytes(pair.server, 1);
            if (part.empty())
                break;
            got += part;
        }
        EXPECT_EQ(got, expected);
        EXPECT_FALSE(pair.client.has_output());
    }
}

TEST(tcp_socket, empty_flush_with_nothing_pending_is_true)
{
    tcp_pair pair;
    ASSERT_TRUE(pair.ok);
    EXPECT_TRUE(pair.client.send(str()));
    EXPECT_FALSE(tcp_socket().send(str("x")));
}

TEST(tcp_socket, shared_handles_close_on_the_last_release)
{
    tcp_pair pair;
    ASSERT_TRUE(pair.ok);
    tcp_socket copy(pair.client);
    EXPECT_EQ(pair.client.record->references, 2);
    copy.close();
    EXPECT_EQ(copy.record, nullptr);
    copy.close();
    EXPECT_TRUE(pair.client.is_open());
    EXPECT_TRUE(pair.client.send(str("x")));
    EXPECT_EQ(read_bytes(pair.server, 1), "x");
    pair.client.close();
    ASSERT_TRUE(wait_readable(pair.server.get_fd()));
    EXPECT_TRUE(pair.server.receive().is_empty());
}

TEST(tcp_socket, write_error_fails_and_closes_the_connection)
{
    log_capture_scope capture;
    tcp_pair pair;
    ASSERT_TRUE(pair.ok);
    // A reset from the far end makes the next writes fail with EPIPE or
    // ECONNRESET.
    pair.server.set_linger();
    pair.server.close();
    bool failed = false;
    for (int i = 0; i < 50 && !failed; i++) {
        pair.client.queue(str("later"));
        failed = !pair.client.send(str("data"));
        usleep(1000);
    }
    ASSERT_TRUE(failed);
    EXPECT_TRUE(log_has("Could not send ", true));
    EXPECT_FALSE(pair.client.is_open());
    EXPECT_FALSE(pair.client.has_output());
}

TEST(tcp_socket, send_without_descriptor_is_refused_and_logged)
{
    log_capture_scope capture;
    tcp_socket s;
    s.connect(ip_address(str(), 5060), true);
    EXPECT_FALSE(s.is_open());
    EXPECT_TRUE(log_has("Could not connect to 0.0.0.0:5060"));
    s.queue(str("x"));
    EXPECT_FALSE(s.send(str("abc")));
    EXPECT_TRUE(log_has("Could not send via TCP: 3 bytes to 0.0.0.0, invalid socket"));
    EXPECT_FALSE(s.has_output());
}

TEST(tcp_socket, connect_refused_logs_and_leaves_no_descriptor)
{
    log_capture_scope capture;
    // A port that nobody listens on: bind one, learn it, close it again.
    listen_port probe;
    ASSERT_TRUE(probe.open(0, loopback4));
    const int free_port = probe.get_port();
    probe.open(0, str("\x7f\x00\x00\x02", 4));
    tcp_socket s;
    s.connect(ip_address(loopback4, free_port), false);
    EXPECT_FALSE(s.is_open());
    EXPECT_TRUE(log_has("Could not connect to 127.0.0.1:" + std::to_string(free_port)));
}

TEST(tcp_socket, ipv6_loopback_when_available)
{
    tcp_pair pair(loopback6);
    if (!pair.ok)
        GTEST_SKIP() << "no IPv6 loopback";
    EXPECT_TRUE(pair.client.send(str("six")));
    EXPECT_EQ(read_bytes(pair.server, 3), "six");
    EXPECT_EQ(pair.server.get_peer_address().ip.length(), 16);
    EXPECT_EQ(pair.server.get_local_address().ip, loopback6);
}

TEST(tcp_socket, accepted_connection_keeps_the_listener_open)
{
    int listen_fd;
    tcp_socket server;
    tcp_socket client;
    {
        listen_port port;
        ASSERT_TRUE(port.open(0, loopback4));
        listen_fd = port.get_fd();
        client.connect(ip_address(loopback4, port.get_port()), true);
        ASSERT_TRUE(wait_readable(port.get_fd()));
        server.accept(port);
        ASSERT_TRUE(server.is_open());
        EXPECT_EQ(port.record->references, 2);
    }
    EXPECT_EQ(server.record->listener->fd, listen_fd);
    int type = 0;
    socklen_t length = sizeof type;
    EXPECT_EQ(getsockopt(listen_fd, SOL_SOCKET, SO_TYPE, &type, &length), 0);
    server.close();
    EXPECT_NE(getsockopt(listen_fd, SOL_SOCKET, SO_TYPE, &type, &length), 0);
}

TEST(tcp_socket, accept_with_nothing_waiting_leaves_no_descriptor)
{
    log_capture_scope capture;
    listen_port port;
    ASSERT_TRUE(port.open(0, loopback4));
    tcp_socket s;
    s.accept(port);
    EXPECT_FALSE(s.is_open());
    EXPECT_TRUE(log_has("Accept would block"));
}

} // namespace

namespace {

TEST(tcp_socket, carried_sockets_hand_their_bytes_to_the_carrier)
{
    const ip_address peer(str("\xc0\x00\x02\x07", 4), 40000);
    const ip_address local(str("\xc0\x00\x02\x01", 4), 443);
    tcp_socket s;
    s.attach_to_connection(12, peer, local);
    EXPECT_TRUE(s.is_carried());
    EXPECT_FALSE(s.is_open());
    EXPECT_EQ(s.get_fd(), -1);
    EXPECT_EQ(s.get_peer_address(), peer);
    EXPECT_EQ(s.get_local_address(), local);
    s.queue(str("A"));
    EXPECT_TRUE(s.send(str("B")));
    EXPECT_FALSE(s.has_output());
    EXPECT_TRUE(s.send(str()));

    tcp_socket t;
    t.attach_to_tunnel(str("tunnel.example.com:443"), peer, local);
    EXPECT_TRUE(t.is_carried());
    EXPECT_TRUE(t.send(str("x")));
    EXPECT_FALSE(t.has_output());
    t.close();
    EXPECT_FALSE(t.is_carried());
}

TEST(tcp_socket, take_output_gives_the_buffer_then_the_queue)
{
    tcp_socket s;
    s.attach_to_tunnel(str("k"), ip_address(), ip_address());
    s.queue(str("one"));
    s.queue(str("two"));
    EXPECT_EQ(s.take_output(), str("one"));
    EXPECT_EQ(s.take_output(), str("two"));
    EXPECT_TRUE(s.take_output().is_empty());
    s.queue(str("x"));
    s.discard_output();
    EXPECT_FALSE(s.has_output());
}

TEST(tcp_socket, keepalive_and_type_of_service_options)
{
    tcp_pair pair;
    ASSERT_TRUE(pair.ok);
    pair.client.set_keepalive(60, 10, 6);
    int value = 0;
    socklen_t length = sizeof value;
    ASSERT_EQ(getsockopt(pair.client.get_fd(), SOL_SOCKET, SO_KEEPALIVE, &value, &length), 0);
    EXPECT_EQ(value, 1);
    ASSERT_EQ(getsockopt(pair.client.get_fd(), IPPROTO_TCP, TCP_KEEPIDLE, &value, &length), 0);
    EXPECT_EQ(value, 10);
    pair.client.set_tos(str("ef"));
    ASSERT_EQ(getsockopt(pair.client.get_fd(), IPPROTO_IP, IP_TOS, &value, &length), 0);
    EXPECT_EQ(value, 184);
}

} // namespace
