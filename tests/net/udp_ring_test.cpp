#include "net/udp_ring.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/udp_socket.h"
#include "loopback_peer.h"

namespace {

const str loopback4 = str("\x7f\x00\x00\x01", 4);

bool wait_readable(const udp_socket& s)
{
    pollfd p = {s.get_fd(), POLLIN, 0};
    return poll(&p, 1, 5000) == 1;
}

// Where the kernel refuses io_uring the ring stays closed and every path
// below takes the plain calls; the tests hold either way.
TEST(udp_ring, gathered_sends_wait_for_the_flush_and_leave_in_order_from_their_own_sockets)
{
    udp_ring ring;
    const bool open = ring.open();
    loopback_peer a, b;
    udp_socket s1, s2;
    ASSERT_TRUE(s1.open(0, loopback4, false));
    ASSERT_TRUE(s2.open(0, loopback4, false));
    s1.set_destination(ip_address(loopback4, a.port));
    s2.set_destination(ip_address(loopback4, b.port));
    struct send {
        udp_socket* socket;
        std::string text;
    };
    const std::vector<send> sends = {
        {&s1, "first to a"}, {&s2, "first to b"}, {&s1, "second to a"}, {&s1, std::string(1400, 'x')},
        {&s2, "second to b"},
    };
    {
        send_gathering gather(ring);
        EXPECT_EQ(udp_ring::gathering() != nullptr, open);
        for (const send& s : sends)
            EXPECT_TRUE(s.socket->send(str(s.text.data(), int(s.text.size()))));
        if (open) {
            EXPECT_TRUE(ring.has_sends());
            EXPECT_TRUE(a.nothing_waiting());
            EXPECT_TRUE(b.nothing_waiting());
        }
    }
    EXPECT_EQ(udp_ring::gathering(), nullptr);
    EXPECT_FALSE(ring.has_sends());
    for (const send& s : sends) {
        loopback_peer& to = s.socket == &s1 ? a : b;
        int from = 0;
        EXPECT_EQ(to.receive(from), s.text);
        EXPECT_EQ(from, s.socket->get_local_port());
    }
    // Outside the scope a send goes out at once.
    EXPECT_TRUE(s1.send(str("direct")));
    int from = 0;
    EXPECT_EQ(a.receive(from), "direct");
}

// A datagram sent as a header and a payload arrives as the two joined, in
// its turn among whole ones, gathered into the ring and sent at once alike.
// Every send goes to the destination the socket holds at that moment, on
// the plain path and gathered alike: a new destination, a port of 0, a
// forgotten one, and one carried over by a move.
TEST(udp_ring, sends_follow_the_destination_the_socket_holds_now)
{
    for (const bool gathered : {false, true}) {
        SCOPED_TRACE(gathered ? "gathered" : "plain");
        udp_ring ring;
        ring.open();
        loopback_peer a, b;
        udp_socket s;
        ASSERT_TRUE(s.open(0, loopback4, false));
        const unsigned char head[2] = {'h', ':'};
        auto send_both = [&](const char* text) {
            const bool whole = s.send(str(text));
            const bool parts = s.send_parts(head, 2, text, int(std::string(text).size()));
            return whole && parts;
        };
        std::unique_ptr<send_gathering> gather;
        if (gathered)
            gather = std::make_unique<send_gathering>(ring);
        s.set_destination(ip_address(loopback4, a.port));
        EXPECT_TRUE(send_both("to a"));
        s.set_destination(ip_address(loopback4, b.port));
        EXPECT_TRUE(send_both("to b"));
        s.set_destination(ip_address(loopback4, 0));
        EXPECT_FALSE(send_both("to nobody"));
        s.set_destination(ip_address(loopback4, a.port));
        s.forget_peers();
        EXPECT_FALSE(send_both("forgotten"));
        s.set_destination(ip_address(loopback4, b.port));
        udp_socket moved;
        moved.take(s);
        EXPECT_FALSE(s.send(str("from the emptied socket")));
        EXPECT_TRUE(moved.send(str("moved to b")));
        gather.reset();
        EXPECT_EQ(a.receive(), "to a");
        EXPECT_EQ(a.receive(), "h:to a");
        EXPECT_EQ(b.receive(), "to b");
        EXPECT_EQ(b.receive(), "h:to b");
        EXPECT_EQ(b.receive(), "moved to b");
        EXPECT_TRUE(a.nothing_waiting());
        EXPECT_TRUE(b.nothing_waiting());
    }
}

TEST(udp_ring, a_datagram_of_two_pieces_arrives_joined_in_its_turn)
{
    udp_ring ring;
    const bool open = ring.open();
    loopback_peer a;
    udp_socket s;
    ASSERT_TRUE(s.open(0, loopback4, false));
    s.set_destination(ip_address(loopback4, a.port));
    struct piece {
        std::string head;
        std::string body;
    };
    const std::vector<piece> pieces = {
        {"0123456789ab", std::string(160, '\xff')},
        {"", "body alone"},
        {"head alone", ""},
        {"twelve bytes", std::string(1400, 'p')},
    };
    for (const bool gathered : {true, false}) {
        {
            std::unique_ptr<send_gathering> gather(gathered ? new send_gathering(ring) : nullptr);
            for (const piece& p : pieces) {
                EXPECT_TRUE(s.send(str("whole before")));
                EXPECT_TRUE(s.send_parts(p.head.data(), int(p.head.size()), p.body.data(), int(p.body.size())));
            }
            if (gathered && open) {
                EXPECT_TRUE(a.nothing_waiting());
            }
        }
        for (const piece& p : pieces) {
            int from = 0;
            EXPECT_EQ(a.receive(from), "whole before");
            EXPECT_EQ(a.receive(from), p.head + p.body) << "gathered " << gathered;
            EXPECT_EQ(from, s.get_local_port());
        }
    }
    // No destination, or a closed socket: nothing is sent.
    udp_socket unaimed;
    ASSERT_TRUE(unaimed.open(0, loopback4, false));
    EXPECT_FALSE(unaimed.send_parts("h", 1, "b", 1));
    unaimed.close();
    EXPECT_FALSE(unaimed.send_parts("h", 1, "b", 1));
}

TEST(udp_ring, more_sends_than_a_flush_holds_all_arrive_in_order)
{
    udp_ring ring;
    ring.open();
    loopback_peer a;
    udp_socket s;
    ASSERT_TRUE(s.open(0, loopback4, false));
    s.set_destination(ip_address(loopback4, a.port));
    const int count = 3 * udp_ring::capacity + 5;
    {
        send_gathering gather(ring);
        for (int i = 0; i < count; i++) {
            const std::string text = "datagram " + std::to_string(i);
            s.send(str(text.data(), int(text.size())));
        }
    }
    for (int i = 0; i < count; i++) {
        int from = 0;
        ASSERT_EQ(a.receive(from), "datagram " + std::to_string(i));
    }
}

// A socket that keeps send errors learns of a datagram to a closed port
// at its next send, which fails once: gathered, that send still leaves
// before the ones after it, as a plain one would.
TEST(udp_ring, a_send_failed_by_an_earlier_datagrams_error_keeps_its_turn)
{
    udp_ring ring;
    ring.open();
    loopback_peer a;
    int gone_port = 0;
    {
        loopback_peer gone;
        gone_port = gone.port;
    }
    udp_socket s;
    ASSERT_TRUE(s.open(0, loopback4, false));
    ASSERT_TRUE(s.keep_send_errors());
    const std::vector<std::string> texts = {"183 one", "200 one", "183 two", "200 two", "183 three", "200 three"};
    {
        send_gathering gather(ring);
        for (size_t i = 0; i < texts.size(); i += 2) {
            s.set_destination(ip_address(loopback4, gone_port));
            s.send(str("to nobody"));
            s.set_destination(ip_address(loopback4, a.port));
            EXPECT_TRUE(s.send(str(texts[i].data(), int(texts[i].size()))));
            EXPECT_TRUE(s.send(str(texts[i + 1].data(), int(texts[i + 1].size()))));
        }
    }
    for (const std::string& text : texts) {
        int from = 0;
        EXPECT_EQ(a.receive(from), text);
    }
    EXPECT_TRUE(a.nothing_waiting());
}

TEST(udp_ring, a_socket_closed_with_sends_waiting_has_them_sent_first)
{
    udp_ring ring;
    if (!ring.open())
        GTEST_SKIP() << "no io_uring here";
    loopback_peer a, b;
    udp_socket s1;
    ASSERT_TRUE(s1.open(0, loopback4, false));
    s1.set_destination(ip_address(loopback4, a.port));
    const int port1 = s1.get_local_port();
    send_gathering gather(ring);
    s1.send(str("before the close"));
    s1.close();
    EXPECT_FALSE(ring.has_sends());
    int from = 0;
    EXPECT_EQ(a.receive(from), "before the close");
    EXPECT_EQ(from, port1);
    // The next socket may take the same descriptor: nothing of the old one
    // leaves through it.
    udp_socket s2;
    ASSERT_TRUE(s2.open(0, loopback4, false));
    s2.set_destination(ip_address(loopback4, b.port));
    s2.send(str("after"));
    ring.flush_sends();
    EXPECT_EQ(b.receive(from), "after");
    EXPECT_EQ(from, s2.get_local_port());
    EXPECT_TRUE(a.nothing_waiting());
}

TEST(udp_ring, reads_made_together_answer_as_the_plain_read)
{
    udp_ring ring;
    if (!ring.open())
        GTEST_SKIP() << "no io_uring here";
    loopback_peer sender;
    struct socket_case {
        bool stamped;
        std::string text;   // "" sends nothing
    };
    const std::vector<socket_case> cases = {
        {true, "stamped"}, {false, "plain"}, {true, ""}, {false, std::string(3000, 'y')}, {true, "last"},
    };
    std::vector<udp_socket> sockets(cases.size());
    for (size_t i = 0; i < cases.size(); i++) {
        ASSERT_TRUE(sockets[i].open(0, loopback4, false));
        if (cases[i].stamped) {
            ASSERT_TRUE(sockets[i].keep_arrival_times());
        }
        if (!cases[i].text.empty()) {
            sender.send_to(sockets[i].get_local_port(), cases[i].text);
            ASSERT_TRUE(wait_readable(sockets[i]));
        }
    }
    const time_ns before_read = time_ns::now();
    for (size_t i = 0; i < cases.size(); i++)
        sockets[i].prepare_receive(ring.receive_slot(int(i)), ring.receive_buffer(int(i)), udp_ring::slot_size);
    ASSERT_TRUE(ring.receive_all(int(cases.size())));
    const time_ns fallback(12345);
    for (size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(testing::Message() << "socket " << i);
        str data;
        ip_address source;
        time_ns arrival;
        const bool got = sockets[i].end_receive(ring.receive_slot(int(i)), data, source, ring.receive_buffer(int(i)),
                                                fallback, arrival);
        if (cases[i].text.empty()) {
            EXPECT_FALSE(got);
            EXPECT_TRUE(data.is_empty());
            continue;
        }
        ASSERT_TRUE(got);
        EXPECT_EQ(std::string(data.data(), size_t(data.length())), cases[i].text);
        EXPECT_EQ(source, ip_address(loopback4, sender.port));
        if (cases[i].stamped) {
            // The kernel's stamp, not the fallback: taken about when the
            // datagram came. It is a wall-clock time moved onto the
            // program's clock, so it may read a little after before_read.
            EXPECT_NE(arrival.value, fallback.value);
            EXPECT_LT(arrival.value, before_read.value + int64_t(1) * 1000000000);
            EXPECT_GT(arrival.value, before_read.value - int64_t(5) * 1000000000);
        } else {
            EXPECT_EQ(arrival.value, fallback.value);
        }
    }
}

// The clocks of a group are read once after its reads: every stamped
// datagram of it keeps its own arrival, also when its result is read back
// well after the group (the datagrams are handled one after another), and
// a slot without stamps or without a datagram carries no clock reading.
TEST(udp_ring, a_group_of_stamped_reads_keeps_each_datagrams_arrival)
{
    udp_ring ring;
    if (!ring.open())
        GTEST_SKIP() << "no io_uring here";
    loopback_peer sender;
    std::vector<udp_socket> sockets(4);
    for (udp_socket& s : sockets)
        ASSERT_TRUE(s.open(0, loopback4, false));
    ASSERT_TRUE(sockets[0].keep_arrival_times());
    ASSERT_TRUE(sockets[1].keep_arrival_times());
    ASSERT_TRUE(sockets[3].keep_arrival_times());   // stamped, nothing sent
    // The checks compare with instants measured around the sends, which a
    // loaded machine can only push further apart. Waiting for the clock to
    // pass an instant by more than the wall clock's grain keeps the two
    // arrivals apart from each other and from the read.
    const int64_t grain = 1000000;   // the wall clock's
    const auto wait_past = [grain](time_ns instant) {
        while (time_ns::now().value <= instant.value + 2 * grain)
            usleep(1000);
    };
    // The kernel turns arrival stamps on a while after the first socket
    // asks for them, and until then stamps a datagram when it is read:
    // datagrams to a socket of the test's own show when it has.
    udp_socket primer;
    ASSERT_TRUE(primer.open(0, loopback4, false));
    ASSERT_TRUE(primer.keep_arrival_times());
    bool stamped_on_arrival = false;
    for (int round = 0; round < 200 && !stamped_on_arrival; round++) {
        const time_ns sent = time_ns::now();
        sender.send_to(primer.get_local_port(), "prime");
        ASSERT_TRUE(wait_readable(primer));
        wait_past(sent);
        unsigned char buffer[64];
        str data;
        ip_address source;
        time_ns arrival;
        ASSERT_TRUE(primer.receive_stamped(data, source, buffer, int(sizeof buffer), time_ns(0), arrival));
        stamped_on_arrival = arrival.value <= sent.value + grain;
    }
    ASSERT_TRUE(stamped_on_arrival);
    const time_ns sent_first = time_ns::now();
    sender.send_to(sockets[0].get_local_port(), "first");
    ASSERT_TRUE(wait_readable(sockets[0]));
    const time_ns seen_first = time_ns::now();
    wait_past(seen_first);
    const time_ns sent_second = time_ns::now();
    sender.send_to(sockets[1].get_local_port(), "second");
    sender.send_to(sockets[2].get_local_port(), "plain");
    ASSERT_TRUE(wait_readable(sockets[1]));
    ASSERT_TRUE(wait_readable(sockets[2]));
    const time_ns seen_second = time_ns::now();
    for (size_t i = 0; i < sockets.size(); i++)
        sockets[i].prepare_receive(ring.receive_slot(int(i)), ring.receive_buffer(int(i)), udp_ring::slot_size);
    ASSERT_TRUE(ring.receive_all(int(sockets.size())));
    EXPECT_NE(ring.receive_slot(0).wall_ns, 0);
    EXPECT_EQ(ring.receive_slot(0).wall_ns, ring.receive_slot(1).wall_ns);
    EXPECT_EQ(ring.receive_slot(0).monotonic_ns, ring.receive_slot(1).monotonic_ns);
    EXPECT_EQ(ring.receive_slot(2).wall_ns, 0);
    EXPECT_EQ(ring.receive_slot(3).wall_ns, 0);
    // Read now, a datagram's arrival would fall after seen_second's grain.
    wait_past(seen_second);
    const time_ns fallback(12345);
    time_ns arrivals[2];
    for (int i = 0; i < 2; i++) {
        str data;
        ip_address source;
        ASSERT_TRUE(sockets[size_t(i)].end_receive(ring.receive_slot(i), data, source, ring.receive_buffer(i),
                                                   fallback, arrivals[i]));
        EXPECT_EQ(std::string(data.data(), size_t(data.length())), i == 0 ? "first" : "second");
    }
    EXPECT_GE(arrivals[0].value, sent_first.value - grain);
    EXPECT_LE(arrivals[0].value, seen_first.value + grain);
    EXPECT_GE(arrivals[1].value, sent_second.value - grain);
    EXPECT_LE(arrivals[1].value, seen_second.value + grain);
    str data;
    ip_address source;
    time_ns arrival;
    ASSERT_TRUE(sockets[2].end_receive(ring.receive_slot(2), data, source, ring.receive_buffer(2), fallback, arrival));
    EXPECT_EQ(arrival.value, fallback.value);
    EXPECT_FALSE(sockets[3].end_receive(ring.receive_slot(3), data, source, ring.receive_buffer(3), fallback, arrival));
}

TEST(udp_ring, a_ring_used_from_another_thread_falls_back_to_plain_calls)
{
    udp_ring ring;
    if (!ring.open())
        GTEST_SKIP() << "no io_uring here";
    loopback_peer a;
    udp_socket s;
    ASSERT_TRUE(s.open(0, loopback4, false));
    s.set_destination(ip_address(loopback4, a.port));
    std::thread([&] {
        send_gathering gather(ring);
        s.send(str("from another thread"));
    }).join();
    int from = 0;
    EXPECT_EQ(a.receive(from), "from another thread");
    EXPECT_EQ(from, s.get_local_port());
}

}  // namespace
