#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "call_port_fixture.h"
#include "core/random.h"
#include "media/call_port.h"
#include "media/call_port_alloc.h"
#include "net/network_flags.h"
#include "server/settings.h"
#include "support/test_ports.h"
#include "system/settings_table.h"

namespace {

void zero_source(void* out, size_t len)
{
    memset(out, 0, len);
}

// The bound address of a descriptor: port and address text.
bool bound_v4(int fd, int& port, std::string& address)
{
    sockaddr_in a = {};
    socklen_t n = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0 || a.sin_family != AF_INET)
        return false;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    port = ntohs(a.sin_port);
    address = text;
    return true;
}

int tos_of(int fd)
{
    int value = -1;
    socklen_t n = sizeof value;
    if (getsockopt(fd, IPPROTO_IP, IP_TOS, &value, &n) != 0)
        return -1;
    return value;
}

std::string run(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

bool ipv6_loopback_works()
{
    const int fd = socket(AF_INET6, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in6 a = {};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

class rtp_sockets_test : public call_port_test {
protected:
    void SetUp() override
    {
        call_port_test::SetUp();
        saved_v4 = network_use_ipv4;
        saved_v6 = network_use_ipv6;
        network_use_ipv4 = true;
        network_use_ipv6 = false;
        srv_store_setting(setting::port_bind4, str("127.0.0.1"));
        srv_store_setting(setting::port_bind6, str("::1"));
    }
    void TearDown() override
    {
        network_use_ipv4 = saved_v4;
        network_use_ipv6 = saved_v6;
        call_port_test::TearDown();
    }

    call_port& set_up(int index)
    {
        call_port& p = *get_call_port(index);
        p.index = index;
        setup_call_port(p, str("media@h"));
        return p;
    }

    bool saved_v4 = true;
    bool saved_v6 = true;
};

}  // namespace

TEST_F(rtp_sockets_test, random_port_ranges)
{
    struct row {
        const char* name;
        uint32_t begin, end;
        const char* begin_setting;
        const char* end_setting;
        uint32_t low, high;  // the even results lie in [low, high]
    };
    const row rows[] = {
        {"defaults", 0, 0, "49152", "64512", 49152, 64510},
        {"empty settings", 0, 0, "", "", 49152, 57342},
        {"reversed range", 60000, 50000, "49152", "64512", 49152, 57342},
        {"equal ends", 50000, 50000, "49152", "64512", 49152, 57342},
        {"own range", 20000, 20010, "49152", "64512", 20000, 20008},
        {"one setting missing", 0, 0, "30000", "", 30000, 57342},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        srv_store_setting(setting::port_begin, str(r.begin_setting));
        srv_store_setting(setting::port_end, str(r.end_setting));
        for (int i = 0; i < 2000; i++) {
            const uint32_t p = random_rtp_port(r.begin, r.end);
            ASSERT_EQ(p % 2, 0u);
            ASSERT_GE(p, r.low);
            ASSERT_LE(p, r.high);
        }
    }
    // The lowest bit is cleared after adding: an odd start can give the
    // port below the range.
    set_random_source(zero_source);
    EXPECT_EQ(random_rtp_port(50001, 50100), 50000u);
}

TEST_F(rtp_sockets_test, binds_an_even_pair_with_the_tos)
{
    call_port& p = set_up(9);
    const uint32_t rtp = allocate_ports(p);
    ASSERT_NE(rtp, 0u);
    EXPECT_EQ(rtp % 2, 0u);
    EXPECT_GE(rtp, 49152u);
    EXPECT_LE(rtp, 64510u);
    EXPECT_EQ(p.rtp_port, rtp);
    EXPECT_FALSE(p.rtp_socket_v6.is_open());

    int port = 0;
    std::string address;
    ASSERT_TRUE(bound_v4(p.rtp_socket_v4.get_fd(), port, address));
    EXPECT_EQ(port, int(rtp));
    EXPECT_EQ(address, "127.0.0.1");
    ASSERT_TRUE(bound_v4(p.rtcp_socket_v4.get_fd(), port, address));
    EXPECT_EQ(port, int(rtp + 1));
    // "ef" by default: DSCP 46.
    EXPECT_EQ(tos_of(p.rtp_socket_v4.get_fd()), 184);
    EXPECT_EQ(tos_of(p.rtcp_socket_v4.get_fd()), 184);
    EXPECT_TRUE(log_has("Port 9: Allocated ports " + std::to_string(rtp) + " and " + std::to_string(rtp + 1)));

    // The system's own view of the sockets.
    const std::string sockets = run("ss -uanp 2>/dev/null");
    if (!sockets.empty()) {
        EXPECT_NE(sockets.find("127.0.0.1:" + std::to_string(rtp) + " "), std::string::npos) << sockets;
        EXPECT_NE(sockets.find("127.0.0.1:" + std::to_string(rtp + 1) + " "), std::string::npos) << sockets;
    }

    // Bound once: the second call answers at once with the same sockets.
    const int fd = p.rtp_socket_v4.get_fd();
    EXPECT_EQ(allocate_ports(p), rtp);
    EXPECT_EQ(p.rtp_socket_v4.get_fd(), fd);
    EXPECT_EQ(allocate_ports(9), rtp);
    EXPECT_EQ(allocate_ports(1024), 0u);

    // Clearing the port closes them.
    erase_call_port(9);
    EXPECT_FALSE(p.rtp_socket_v4.is_open());
    EXPECT_FALSE(p.rtcp_socket_v4.is_open());
    EXPECT_EQ(p.rtp_port, 0u);
}

TEST_F(rtp_sockets_test, tos_from_the_setting)
{
    srv_store_setting(setting::tos_rtp, str("cs5"));
    call_port& p = set_up(10);
    ASSERT_NE(allocate_ports(p), 0u);
    EXPECT_EQ(tos_of(p.rtp_socket_v4.get_fd()), 160);
    EXPECT_EQ(tos_of(p.rtcp_socket_v4.get_fd()), 160);
}

TEST_F(rtp_sockets_test, a_bad_bind_setting_binds_every_address)
{
    srv_store_setting(setting::port_bind4, str("::1"));
    call_port& p = set_up(11);
    ASSERT_NE(allocate_ports(p), 0u);
    int port = 0;
    std::string address;
    ASSERT_TRUE(bound_v4(p.rtp_socket_v4.get_fd(), port, address));
    EXPECT_EQ(address, "0.0.0.0");
}

TEST_F(rtp_sockets_test, only_the_enabled_families)
{
    if (!ipv6_loopback_works())
        GTEST_SKIP() << "no IPv6 loopback here";
    struct row {
        bool v4, v6;
    };
    for (const row& r : {row{false, true}, row{true, true}}) {
        SCOPED_TRACE(std::to_string(r.v4) + std::to_string(r.v6));
        network_use_ipv4 = r.v4;
        network_use_ipv6 = r.v6;
        call_port& p = set_up(12);
        ASSERT_NE(allocate_ports(p), 0u);
        EXPECT_EQ(p.rtp_socket_v4.is_open(), r.v4);
        EXPECT_EQ(p.rtcp_socket_v4.is_open(), r.v4);
        EXPECT_TRUE(p.rtp_socket_v6.is_open());
        EXPECT_TRUE(p.rtcp_socket_v6.is_open());
        EXPECT_EQ(p.rtp_socket_v6.get_local_port(), int(p.rtp_port));
        EXPECT_EQ(p.rtcp_socket_v6.get_local_port(), int(p.rtp_port + 1));
        erase_call_port(12);
    }
}

TEST_F(rtp_sockets_test, every_try_failing_gives_0_and_closes)
{
    // Hold a port on the loopback address and give the call port a range in
    // which it can only draw the pair that includes it.
    udp_socket blocker;
    ASSERT_TRUE(blocker.open(0, str("\x7f\x00\x00\x01", 4), false));
    const uint32_t busy = uint32_t(blocker.get_local_port());
    const uint32_t even = busy & ~1u;

    call_port& p = set_up(13);
    p.rtp_port_begin = even;
    p.rtp_port_end = even + 1;
    EXPECT_EQ(allocate_ports(p), 0u);
    EXPECT_EQ(p.rtp_port, 0u);
    EXPECT_FALSE(p.rtp_socket_v4.is_open());
    EXPECT_FALSE(p.rtcp_socket_v4.is_open());
    EXPECT_FALSE(p.rtp_socket_v6.is_open());
    EXPECT_FALSE(p.rtcp_socket_v6.is_open());
    EXPECT_TRUE(log_has("Port 13: Could not allocate sockets!"));
}

namespace {

// Each draw of the random source gives the next number: 0, 1, 2 ...
uint32_t draw_counter = 0;
void counting_source(void* out, size_t len)
{
    memset(out, 0, len);
    memcpy(out, &draw_counter, len < sizeof draw_counter ? len : sizeof draw_counter);
    draw_counter++;
}

// Four free ports from a multiple of 4 on (two even pairs), reserved for
// this process so that no other test takes them meanwhile.
uint32_t free_quad()
{
    return uint32_t(reserved_test_port());
}

}  // namespace

// In a range of two pairs, a port never gets the pair another port holds,
// gets it again once that port is cleared, and never gets a pair that
// another program holds.
TEST_F(rtp_sockets_test, the_draw_skips_held_pairs)
{
    const uint32_t base = free_quad();
    ASSERT_NE(base, 0u);
    set_random_source(counting_source);
    // Setting a port up draws too: the count starts again for each binding.
    call_port& a = set_up(14);
    a.rtp_port_begin = base;
    a.rtp_port_end = base + 4;
    draw_counter = 0;
    ASSERT_EQ(allocate_ports(a), base);  // draw 0
    call_port& b = set_up(15);
    b.rtp_port_begin = base;
    b.rtp_port_end = base + 4;
    draw_counter = 0;
    EXPECT_EQ(allocate_ports(b), base + 2);  // draws 0 and 1 meet a's pair
    erase_call_port(15);
    erase_call_port(14);

    // Another program holds the first pair: every port gets the second.
    udp_socket blocker;
    ASSERT_TRUE(blocker.open(int(base + 1), str("\x7f\x00\x00\x01", 4), false));
    for (int round = 0; round < 3; round++) {
        call_port& c = set_up(16);
        c.rtp_port_begin = base;
        c.rtp_port_end = base + 4;
        draw_counter = 0;
        EXPECT_EQ(allocate_ports(c), base + 2) << round;
        erase_call_port(16);
    }
}

// Both pairs of a range refused a moment ago (another program held them)
// and one of them now ours: the other, free again, is found, though the
// last draw of each try meets the pair we hold.
TEST_F(rtp_sockets_test, a_pair_refused_lately_is_tried_again_before_one_we_hold)
{
    const uint32_t base = free_quad();
    ASSERT_NE(base, 0u);
    set_random_source(counting_source);
    {
        udp_socket first_blocker, second_blocker;
        ASSERT_TRUE(first_blocker.open(int(base + 1), str("\x7f\x00\x00\x01", 4), false));
        ASSERT_TRUE(second_blocker.open(int(base + 3), str("\x7f\x00\x00\x01", 4), false));
        call_port& refused = set_up(20);
        refused.rtp_port_begin = base;
        refused.rtp_port_end = base + 4;
        draw_counter = 0;
        ASSERT_EQ(allocate_ports(refused), 0u);
        erase_call_port(20);
    }
    call_port& a = set_up(21);
    a.rtp_port_begin = base;
    a.rtp_port_end = base + 4;
    draw_counter = 0;
    const uint32_t held = allocate_ports(a);
    ASSERT_TRUE(held == base || held == base + 2) << held;
    call_port& b = set_up(22);
    b.rtp_port_begin = base;
    b.rtp_port_end = base + 4;
    draw_counter = 0;
    EXPECT_EQ(allocate_ports(b), held == base ? base + 2 : base);
    erase_call_port(22);
    erase_call_port(21);
}

// The draw takes from the range's list of free pairs: with a source that
// always gives 0, the one pair nobody holds is still found at the first
// bind, a released pair is listed again, and a pair another program holds
// is left out of the list after its refused bind.
TEST_F(rtp_sockets_test, the_free_list_finds_the_last_free_pair_whatever_the_source_gives)
{
    const uint32_t base = free_quad();
    ASSERT_NE(base, 0u);
    set_random_source(zero_source);
    call_port& a = set_up(17);
    a.rtp_port_begin = base;
    a.rtp_port_end = base + 4;
    const uint32_t first = allocate_ports(a);
    ASSERT_TRUE(first == base || first == base + 2);
    call_port& b = set_up(18);
    b.rtp_port_begin = base;
    b.rtp_port_end = base + 4;
    EXPECT_EQ(allocate_ports(b), first == base ? base + 2 : base);
    const uint32_t second = b.rtp_port;
    erase_call_port(18);
    call_port& c = set_up(18);
    c.rtp_port_begin = base;
    c.rtp_port_end = base + 4;
    EXPECT_EQ(allocate_ports(c), second);
    erase_call_port(18);
    erase_call_port(17);

    // Another program takes the second pair's RTCP port: once refused, the
    // pair is not tried again while the refusal is remembered.
    udp_socket blocker;
    ASSERT_TRUE(blocker.open(int(second + 1), str("\x7f\x00\x00\x01", 4), false));
    for (int round = 0; round < 3; round++) {
        call_port& d = set_up(19);
        d.rtp_port_begin = base;
        d.rtp_port_end = base + 4;
        EXPECT_EQ(allocate_ports(d), first) << round;
        erase_call_port(19);
    }
}

namespace {

const str loopback("\x7f\x00\x00\x01", 4);

bool readable(int fd, int limit_ms)
{
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, limit_ms) == 1;
}

// Whether another socket can bind the loopback port now.
bool bindable(uint32_t port)
{
    udp_socket probe;
    return probe.open(int(port), loopback, false);
}

// The pool on, with room for a few pairs; every kept pair closed at the end.
class rtp_pool_test : public rtp_sockets_test {
protected:
    void SetUp() override
    {
        rtp_sockets_test::SetUp();
        set_rtp_pair_pool_capacity(8);
    }
    void TearDown() override
    {
        rtp_sockets_test::TearDown();
        set_rtp_pair_pool_capacity(0);
    }
    // A port set up with the range of the two pairs from base.
    call_port& ranged(int index, uint32_t base)
    {
        call_port& p = set_up(index);
        p.rtp_port_begin = base;
        p.rtp_port_end = base + 4;
        return p;
    }
};

}  // namespace

// A port that ends keeps its pair bound, and the next port of the range
// takes those very sockets, with its own type of service and no peer of
// the last call; the pair counts as held meanwhile.
TEST_F(rtp_pool_test, a_released_pair_is_kept_bound_and_taken_by_the_next_port)
{
    const uint32_t base = free_quad();
    ASSERT_NE(base, 0u);
    call_port& a = ranged(20, base);
    const uint32_t rtp = allocate_ports(a);
    ASSERT_NE(rtp, 0u);
    const int fd = a.rtp_socket_v4.get_fd(), rtcp_fd = a.rtcp_socket_v4.get_fd();
    const uint64_t serial = a.rtp_socket_v4.get_serial();
    a.rtp_socket_v4.set_destination(ip_address(loopback, 9));
    erase_call_port(20);
    EXPECT_FALSE(a.rtp_socket_v4.is_open());
    EXPECT_FALSE(a.rtcp_socket_v4.is_open());
    EXPECT_EQ(a.rtp_port, 0u);
    EXPECT_EQ(parked_rtp_pair_count(), 1u);
    EXPECT_FALSE(bindable(rtp));
    EXPECT_FALSE(bindable(rtp + 1));

    struct row {
        const char* tos;  // the setting; empty: left as it is
        int value;
    };
    for (const row& r : {row{"", 184}, row{"cs5", 160}, row{"0", 0}, row{"ef", 184}}) {
        SCOPED_TRACE(r.tos);
        if (*r.tos)
            srv_store_setting(setting::tos_rtp, str(r.tos));
        call_port& b = ranged(21, base);
        ASSERT_EQ(allocate_ports(b), rtp);
        EXPECT_EQ(b.rtp_socket_v4.get_fd(), fd);
        EXPECT_EQ(b.rtp_socket_v4.get_serial(), serial);
        EXPECT_EQ(b.rtcp_socket_v4.get_fd(), rtcp_fd);
        EXPECT_EQ(b.rtp_socket_v4.get_local_port(), int(rtp));
        EXPECT_EQ(b.rtcp_socket_v4.get_local_port(), int(rtp + 1));
        EXPECT_TRUE(b.rtp_socket_v4.get_destination().is_empty());
        EXPECT_EQ(parked_rtp_pair_count(), 0u);
        EXPECT_EQ(tos_of(fd), r.value);
        EXPECT_EQ(tos_of(rtcp_fd), r.value);
        EXPECT_TRUE(log_has("Port 21: Allocated ports " + std::to_string(rtp) + " and " + std::to_string(rtp + 1)));
        erase_call_port(21);
        EXPECT_EQ(parked_rtp_pair_count(), 1u);
    }
}

// With several pairs kept, the one taken is drawn among them: over many
// rounds every kept pair of the range is taken.
TEST_F(rtp_pool_test, the_pair_taken_is_drawn_among_the_kept_ones)
{
    const uint32_t base = free_quad();
    ASSERT_NE(base, 0u);
    call_port& a = ranged(23, base);
    call_port& b = ranged(24, base);
    ASSERT_NE(allocate_ports(a), 0u);
    ASSERT_NE(allocate_ports(b), 0u);
    erase_call_port(23);
    erase_call_port(24);
    ASSERT_EQ(parked_rtp_pair_count(), 2u);
    bool seen[2] = {false, false};
    for (int round = 0; round < 64; round++) {
        call_port& c = ranged(25, base);
        const uint32_t p = allocate_ports(c);
        ASSERT_TRUE(p == base || p == base + 2) << p;
        seen[(p - base) / 2] = true;
        EXPECT_EQ(parked_rtp_pair_count(), 1u);
        erase_call_port(25);
    }
    EXPECT_TRUE(seen[0]);
    EXPECT_TRUE(seen[1]);
}

// Datagrams that reach a kept pair (a late packet of its last call) are
// dropped when the next port takes it: that port reads only what comes
// after.
TEST_F(rtp_pool_test, a_datagram_sent_to_a_kept_pair_never_reaches_the_next_port)
{
    const uint32_t base = free_quad();
    ASSERT_NE(base, 0u);
    call_port& a = ranged(26, base);
    const uint32_t rtp = allocate_ports(a);
    ASSERT_NE(rtp, 0u);
    const int fd = a.rtp_socket_v4.get_fd(), rtcp_fd = a.rtcp_socket_v4.get_fd();
    erase_call_port(26);
    ASSERT_EQ(parked_rtp_pair_count(), 1u);

    udp_socket peer;
    ASSERT_TRUE(peer.open(0, loopback, false));
    for (int n = 0; n < 3; n++) {
        for (uint32_t p : {rtp, rtp + 1}) {
            peer.set_destination(ip_address(loopback, int(p)));
            ASSERT_TRUE(peer.send(str("late packet of the last call")));
        }
    }
    ASSERT_TRUE(readable(fd, 30000));
    ASSERT_TRUE(readable(rtcp_fd, 30000));

    call_port& b = ranged(27, base);
    ASSERT_EQ(allocate_ports(b), rtp);
    ASSERT_EQ(b.rtp_socket_v4.get_fd(), fd);
    str data;
    ip_address source;
    EXPECT_FALSE(b.rtp_socket_v4.receive(data, source)) << text_of(data);
    EXPECT_FALSE(b.rtcp_socket_v4.receive(data, source)) << text_of(data);

    peer.set_destination(ip_address(loopback, int(rtp)));
    ASSERT_TRUE(peer.send(str("first packet of the new call")));
    ASSERT_TRUE(readable(fd, 30000));
    ASSERT_TRUE(b.rtp_socket_v4.receive(data, source));
    EXPECT_EQ(text_of(data), "first packet of the new call");
}

// Whichever of a kept pair's sockets late datagrams reached (none, the RTP
// one, the RTCP one, both), the next port takes the same pair with nothing
// of them left to read.
TEST_F(rtp_pool_test, late_datagrams_on_either_socket_of_a_kept_pair_are_dropped_at_the_take)
{
    const uint32_t base = free_quad();
    ASSERT_NE(base, 0u);
    struct row {
        int to_rtp;
        int to_rtcp;
    };
    int index = 40;
    for (const row& r : {row{0, 0}, row{2, 0}, row{0, 3}, row{4, 1}}) {
        SCOPED_TRACE(std::to_string(r.to_rtp) + " to RTP, " + std::to_string(r.to_rtcp) + " to RTCP");
        call_port& a = ranged(index, base);
        const uint32_t rtp = allocate_ports(a);
        ASSERT_NE(rtp, 0u);
        const int fd = a.rtp_socket_v4.get_fd(), rtcp_fd = a.rtcp_socket_v4.get_fd();
        erase_call_port(index++);
        ASSERT_EQ(parked_rtp_pair_count(), 1u);

        udp_socket peer;
        ASSERT_TRUE(peer.open(0, loopback, false));
        for (const auto& [p, count] : {std::pair{rtp, r.to_rtp}, std::pair{rtp + 1, r.to_rtcp}}) {
            peer.set_destination(ip_address(loopback, int(p)));
            for (int n = 0; n < count; n++)
                ASSERT_TRUE(peer.send(str("late packet of the last call")));
        }
        if (r.to_rtp > 0) {
            ASSERT_TRUE(readable(fd, 30000));
        }
        if (r.to_rtcp > 0) {
            ASSERT_TRUE(readable(rtcp_fd, 30000));
        }

        call_port& b = ranged(index, base);
        ASSERT_EQ(allocate_ports(b), rtp);
        EXPECT_EQ(b.rtp_socket_v4.get_fd(), fd);
        EXPECT_EQ(b.rtcp_socket_v4.get_fd(), rtcp_fd);
        EXPECT_FALSE(readable(fd, 0));
        EXPECT_FALSE(readable(rtcp_fd, 0));
        erase_call_port(index++);
    }
}

// A kept pair that no longer fits what a binding would do now is closed at
// the next binding, which binds a pair of its own: the settings' range
// moved, IPv6 was switched on, or the bind address changed. A port with a
// range of its own that leaves the kept pair out binds anew and leaves the
// pair kept. The same holds for a pair that an earlier binding under the
// old settings looked at and left kept (it took the other pair).
TEST_F(rtp_pool_test, a_kept_pair_that_no_longer_fits_is_closed)
{
    struct row {
        const char* name;
        void (*change)(uint32_t other_base);
        bool needs_ipv6;
        bool closed;
    };
    const row rows[] = {
        {"the settings' range moves",
         [](uint32_t other) {
             srv_store_setting(setting::port_begin, str(std::to_string(other).c_str()));
             srv_store_setting(setting::port_end, str(std::to_string(other + 4).c_str()));
         },
         false, true},
        {"IPv6 is switched on", [](uint32_t) { network_use_ipv6 = true; }, true, true},
        {"another bind address", [](uint32_t) { srv_store_setting(setting::port_bind4, str("0.0.0.0")); }, false,
         true},
        {"a port's own range leaves it out", [](uint32_t) {}, false, false},
    };
    for (const bool looked_at : {false, true}) {
        for (const row& r : rows) {
            SCOPED_TRACE(r.name);
            SCOPED_TRACE(looked_at ? "looked at by an earlier binding" : "kept only");
            if (r.needs_ipv6 && !ipv6_loopback_works())
                continue;
            network_use_ipv6 = false;
            srv_store_setting(setting::port_bind4, str("127.0.0.1"));
            const uint32_t base = free_quad();
            ASSERT_NE(base, 0u);
            srv_store_setting(setting::port_begin, str(std::to_string(base).c_str()));
            srv_store_setting(setting::port_end, str(std::to_string(base + 4).c_str()));
            call_port& a = set_up(28);
            uint32_t rtp = allocate_ports(a);
            ASSERT_NE(rtp, 0u);
            uint64_t serial = a.rtp_socket_v4.get_serial();
            if (looked_at) {
                // Both pairs of the range kept, then one taken under the same
                // settings: the binding looked at the other and kept it.
                call_port& c = set_up(30);
                const uint32_t rtp_c = allocate_ports(c);
                ASSERT_NE(rtp_c, 0u);
                const uint64_t serial_c = c.rtp_socket_v4.get_serial();
                erase_call_port(28);
                erase_call_port(30);
                ASSERT_EQ(parked_rtp_pair_count(), 2u);
                call_port& d = set_up(31);
                const uint32_t taken = allocate_ports(d);
                ASSERT_TRUE(taken == rtp || taken == rtp_c) << taken;
                if (taken == rtp) {
                    rtp = rtp_c;
                    serial = serial_c;
                }
            } else {
                erase_call_port(28);
            }
            ASSERT_EQ(parked_rtp_pair_count(), 1u);

            const uint32_t other = free_quad();
            ASSERT_NE(other, 0u);
            r.change(other);
            call_port& b = set_up(29);
            if (!r.closed) {
                b.rtp_port_begin = other;
                b.rtp_port_end = other + 4;
            }
            const uint32_t p = allocate_ports(b);
            ASSERT_NE(p, 0u);
            EXPECT_NE(b.rtp_socket_v4.get_serial(), serial);
            EXPECT_EQ(parked_rtp_pair_count(), r.closed ? 0u : 1u);
            if (p != rtp) {
                EXPECT_EQ(bindable(rtp), r.closed);
                EXPECT_EQ(bindable(rtp + 1), r.closed);
            }
            erase_call_port(29);
            if (looked_at)
                erase_call_port(31);
            set_rtp_pair_pool_capacity(0);
            set_rtp_pair_pool_capacity(8);
        }
    }
}

// The pool is bounded: beyond its room the pair kept longest is closed,
// pairs kept for half a minute are closed, and a capacity of 0 closes them
// all and keeps none from then on.
TEST_F(rtp_pool_test, the_pool_is_bounded_in_number_and_time)
{
    set_rtp_pair_pool_capacity(2);
    uint32_t ports[3] = {};
    for (int i = 0; i < 3; i++) {
        call_port& p = set_up(30 + i);
        ports[i] = allocate_ports(p);
        ASSERT_NE(ports[i], 0u);
    }
    for (int i = 0; i < 3; i++)
        erase_call_port(30 + i);
    EXPECT_EQ(parked_rtp_pair_count(), 2u);
    EXPECT_TRUE(bindable(ports[0]));
    EXPECT_FALSE(bindable(ports[1]));
    EXPECT_FALSE(bindable(ports[2]));

    close_idle_rtp_pairs(time_ns(time_ns::now().value + int64_t(10) * 1000000000));
    EXPECT_EQ(parked_rtp_pair_count(), 2u);
    close_idle_rtp_pairs(time_ns(time_ns::now().value + int64_t(31) * 1000000000));
    EXPECT_EQ(parked_rtp_pair_count(), 0u);
    EXPECT_TRUE(bindable(ports[1]));
    EXPECT_TRUE(bindable(ports[2]));

    call_port& p = set_up(33);
    const uint32_t rtp = allocate_ports(p);
    ASSERT_NE(rtp, 0u);
    erase_call_port(33);
    EXPECT_EQ(parked_rtp_pair_count(), 1u);
    set_rtp_pair_pool_capacity(0);
    EXPECT_EQ(parked_rtp_pair_count(), 0u);
    EXPECT_TRUE(bindable(rtp));
    call_port& q = set_up(34);
    ASSERT_NE(allocate_ports(q), 0u);
    erase_call_port(34);
    EXPECT_EQ(parked_rtp_pair_count(), 0u);
}
