// Passes of the control main loop over real loopback sockets: SIP
// datagrams drained in one pass, connections accepted, written, closed and
// removed, idle waits counted, and a listener that cannot accept for lack
// of descriptors left to rest instead of waking the loop at once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/main_loop.h"
#include "app/maintenance.h"
#include "app/thread_start.h"
#include "net/listeners.h"
#include "net/tcp_socket.h"
#include "system/program_runner.h"
#include "server/loopback_pair.h"
#include "support/test_ports.h"
#include "system/registry.h"
#include "system/system_fixture.h"
#include "system/threads.h"
#include "net/connection/tcp_connection.h"

namespace {

const str loopback4 = str("\x7f\x00\x00\x01", 4);

// Reserved for this test process (support/test_ports.h): a port-0 bind
// closed again could be taken by another process before the listener binds it.
int free_port(int)
{
    return reserved_test_port();
}

bool wait_readable(int fd, int ms = 2000)
{
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, ms) == 1;
}

// The bytes of the datagrams waiting in a socket's receive queue, as the
// kernel counts them (each with its buffer overhead).
uint32_t queued_bytes(int fd)
{
    uint32_t memory[SK_MEMINFO_VARS] = {};
    socklen_t length = sizeof memory;
    if (getsockopt(fd, SOL_SOCKET, SO_MEMINFO, memory, &length) != 0)
        return 0;
    return memory[SK_MEMINFO_RMEM_ALLOC];
}

class main_loop : public system_test {
protected:
    main_loop_state state;
    void SetUp() override
    {
        system_test::SetUp();
        ctrl_run_mutex.lock("main_loop_test", 1);
    }
    void TearDown() override
    {
        remove_all_connections();
        close_retired_connections();
        listener_list.clear();
        sip_udp_sockets.clear();
        http_port_timer.clear();
        ctrl_write_registry(setting::ip_sip_udp_port, str(), false);
        set_sip_udp_ports();
        ctrl_run_mutex.unlock("main_loop_test", 2);
        system_test::TearDown();
    }
    // Opens one SIP TCP listener on loopback and answers its port.
    int open_sip_listener()
    {
        const int port = free_port(SOCK_STREAM);
        for (int index : {setting::ip_http_port, setting::ip_https_port, setting::ip_ldap_port, setting::ip_ldaps_port,
                          setting::ip_sip_tls_port, setting::ip_ftp_port})
            ctrl_write_registry(index, str(), false);
        ctrl_write_registry(setting::ip_sip_tcp_port, str(("127.0.0.1:" + std::to_string(port)).c_str()), false);
        http_set_port();
        return port;
    }
};

TEST_F(main_loop, all_waiting_sip_datagrams_are_handled_in_one_pass)
{
    const int port = free_port(SOCK_DGRAM);
    ctrl_write_registry(setting::ip_sip_udp_port, str(("127.0.0.1:" + std::to_string(port)).c_str()), false);
    set_sip_udp_ports();
    ASSERT_EQ(sip_udp_sockets.size(), 1u);
    udp_socket phone;
    ASSERT_TRUE(phone.open(0, loopback4, false));
    phone.set_destination(ip_address(loopback4, port));
    const int fd = sip_udp_sockets.at(0).get_fd();
    const str datagram("OPTIONS sip:pbx SIP/2.0\r\n\r\n");
    // What one waiting datagram takes of the queue: the pass below must
    // find them all there, not only the first to arrive.
    ASSERT_TRUE(phone.send(datagram));
    ASSERT_TRUE(wait_readable(fd, 60000));
    const uint32_t one = queued_bytes(fd);
    ASSERT_GT(one, 0u);
    {
        str data;
        ip_address source;
        ASSERT_TRUE(sip_udp_sockets.at(0).receive(data, source));
    }
    // Fewer than one batch of the loop, exactly one, and several.
    for (int count : {5, udp_batch::capacity, 2 * udp_batch::capacity + 3}) {
        SCOPED_TRACE(count);
        for (int i = 0; i < count; i++)
            ASSERT_TRUE(phone.send(datagram));
        ASSERT_TRUE(wait_until([&] { return queued_bytes(fd) >= uint32_t(count) * one; }, 60000))
            << queued_bytes(fd) << " of " << count << " x " << one;
        const int64_t before = stat_sip_udp.pending_events();
        const int64_t all_before = stat_sip_all.pending_events();
        main_loop_pass(state, 1000);
        EXPECT_EQ(stat_sip_udp.pending_events() - before, count);
        EXPECT_EQ(stat_sip_all.pending_events() - all_before, count);
        str data;
        ip_address source;
        EXPECT_FALSE(sip_udp_sockets.at(0).receive(data, source));
    }
}

// The loop keeps its UDP sockets in the kernel between passes: a socket
// opened again for a new port (most often under the same descriptor
// number) is watched from the next pass on, and the old port is not.
TEST_F(main_loop, a_sip_socket_opened_again_for_another_port_is_served_from_the_next_pass)
{
    udp_socket phone;
    ASSERT_TRUE(phone.open(0, loopback4, false));
    const str datagram("OPTIONS sip:pbx SIP/2.0\r\n\r\n");
    int old_fd = -1;
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        const int port = free_port(SOCK_DGRAM);
        ctrl_write_registry(setting::ip_sip_udp_port, str(("127.0.0.1:" + std::to_string(port)).c_str()), false);
        set_sip_udp_ports();
        ASSERT_EQ(sip_udp_sockets.size(), 1u);
        const int fd = sip_udp_sockets.at(0).get_fd();
        if (round == 1)
            RecordProperty("same_descriptor", fd == old_fd ? "yes" : "no");
        old_fd = fd;
        // Passes before the datagram: the socket is in the loop's set.
        main_loop_pass(state, 0);
        phone.set_destination(ip_address(loopback4, port));
        ASSERT_TRUE(phone.send(datagram));
        ASSERT_TRUE(wait_readable(fd, 60000));
        const int64_t before = stat_sip_udp.pending_events();
        main_loop_pass(state, 60000);
        EXPECT_EQ(stat_sip_udp.pending_events() - before, 1);
    }
}

TEST_F(main_loop, connections_are_accepted_written_and_removed_when_the_peer_closes)
{
    const int port = open_sip_listener();
    ASSERT_EQ(listener_list.size(), 1u);
    tcp_socket phone;
    phone.connect(ip_address(loopback4, port), false);
    ASSERT_TRUE(phone.is_open());
    const int64_t syn_before = stat_tcp_syn.pending_events();
    main_loop_pass(state, 1000);
    ASSERT_EQ(connection_map.size(), 1u);
    EXPECT_EQ(stat_tcp_syn.pending_events() - syn_before, 1);
    tcp_connection& c = connection_map.begin()->second;
    EXPECT_EQ(c.kind, listener_sip);
    EXPECT_EQ(c.socket.get_peer_address(), phone.get_local_address());

    // Pending output is written when the socket becomes writable.
    c.socket.queue(str("SIP/2.0 200 Ok\r\n\r\n"));
    main_loop_pass(state, 1000);
    ASSERT_TRUE(wait_readable(phone.get_fd()));
    EXPECT_EQ(phone.receive(), str("SIP/2.0 200 Ok\r\n\r\n"));
    EXPECT_FALSE(connection_map.begin()->second.socket.has_output());

    // The peer closes: the next pass reads the end and removes it.
    phone.close();
    for (int i = 0; i < 5 && !connection_map.empty(); i++)
        main_loop_pass(state, 1000);
    EXPECT_TRUE(connection_map.empty());
}

TEST_F(main_loop, a_connection_done_with_its_output_is_removed)
{
    const int port = open_sip_listener();
    tcp_socket phone;
    phone.connect(ip_address(loopback4, port), false);
    main_loop_pass(state, 1000);
    ASSERT_EQ(connection_map.size(), 1u);
    tcp_connection& c = connection_map.begin()->second;
    c.close_after_response = true;
    c.slowed = true;
    c.socket.queue(str("last words"));
    // Held back by the slow-down: neither written nor removed.
    main_loop_pass(state, 50);
    ASSERT_EQ(connection_map.size(), 1u);
    EXPECT_TRUE(connection_map.begin()->second.socket.has_output());
    connection_map.begin()->second.slowed = false;
    for (int i = 0; i < 5 && !connection_map.empty(); i++)
        main_loop_pass(state, 1000);
    EXPECT_TRUE(connection_map.empty());
    ASSERT_TRUE(wait_readable(phone.get_fd()));
    EXPECT_EQ(phone.receive(), str("last words"));
}

TEST_F(main_loop, idle_waits_are_reported_every_600_seconds)
{
    // Nothing to watch: each pass is a wait that times out at once.
    for (int i = 0; i < 60; i++)
        main_loop_pass(state, 0);
    EXPECT_FALSE(log_contains("HTTP/NTP/SNMP client waited for 30 s"));
    main_loop_pass(state, 0);
    EXPECT_TRUE(log_contains("HTTP/NTP/SNMP client waited for 30 s"));
    for (int i = 0; i < 60; i++)
        main_loop_pass(state, 0);
    EXPECT_TRUE(log_contains("HTTP/NTP/SNMP client waited for 60 s"));
    EXPECT_EQ(state.timeouts, 121u);
}

TEST_F(main_loop, a_listener_without_descriptors_to_accept_with_does_not_spin_the_loop)
{
    const int port = open_sip_listener();
    tcp_socket phone;
    phone.connect(ip_address(loopback4, port), false);
    ASSERT_TRUE(wait_readable(listener_list.front().get_fd()));

    rlimit saved;
    getrlimit(RLIMIT_NOFILE, &saved);
    int highest = 0;
    for (int fd = 0; fd < 4096; fd++)
        if (fcntl(fd, F_GETFD) != -1)
            highest = fd;
    rlimit low = saved;
    low.rlim_cur = static_cast<rlim_t>(highest + 1);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> fillers;
    for (int fd; (fd = dup(0)) >= 0;)
        fillers.push_back(fd);

    // For 200 ms the pending connection cannot be accepted; passes that
    // woke at once would number in the thousands.
    int passes = 0;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(200)) {
        main_loop_pass(state, 100);
        passes++;
    }
    for (int fd : fillers)
        close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_LE(passes, 5);
    EXPECT_TRUE(connection_map.empty());
    EXPECT_TRUE(log_contains("Too many open file descriptors"));

    // With descriptors back, the rest ends and the connection is taken.
    for (int i = 0; i < 10 && connection_map.empty(); i++)
        main_loop_pass(state, 300);
    EXPECT_EQ(connection_map.size(), 1u);
}

// The idle time-out runs in the job thread while the main loop waits in
// poll with the connection's descriptor: the peer must see the end when the
// time-out runs out, not when the loop's 10-second wait ends by itself.
TEST_F(main_loop, an_idle_connection_is_closed_when_its_time_out_runs_out)
{
    const int port = open_sip_listener();
    tcp_socket phone;
    phone.connect(ip_address(loopback4, port), false);
    ASSERT_TRUE(phone.is_open());
    for (int i = 0; i < 50 && connection_map.empty(); i++)
        main_loop_pass(state, 1000);
    ASSERT_EQ(connection_map.size(), 1u);

    // The real job thread, which runs its jobs while the loop waits, and the
    // loopback pair through which a job wakes the loop.
    if (!loopback_receive_socket.is_open())
        open_udp_socket_pair();
    ASSERT_TRUE(loopback_receive_socket.is_open());
    static std::once_flag job_thread_started;
    std::call_once(job_thread_started, [] { std::thread(cthread_func, nullptr).detach(); });
    const auto armed = std::chrono::steady_clock::now();
    connection_map.begin()->second.arm_idle_timer(1000, true);

    std::atomic<int64_t> closed_after_ms{-1};
    std::thread watcher([&] {
        pollfd p = {phone.get_fd(), POLLIN, 0};
        if (poll(&p, 1, 60000) == 1)
            closed_after_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - armed)
                                  .count();
    });
    while (closed_after_ms < 0 && std::chrono::steady_clock::now() - armed < std::chrono::seconds(60))
        main_loop_pass(state, main_loop_wait_ms);
    watcher.join();
    ASSERT_GE(closed_after_ms.load(), 0) << "the connection was never closed";
    EXPECT_EQ(phone.receive(), str());
    EXPECT_TRUE(connection_map.empty());
    // About 1 s; a close that waits for the end of the loop's own wait takes
    // 10 s. The bound leaves a loaded machine seconds of slack.
    EXPECT_GE(closed_after_ms.load(), 900);
    EXPECT_LT(closed_after_ms.load(), 5000);
}

TEST_F(main_loop, dhcp_monitor_port_zero_opens_nothing)
{
    ctrl_write_registry(setting::ip_dhcp_monitor, str("0"), false);
    open_dhcp_monitor_socket();
    EXPECT_FALSE(dhcp_monitor_socket.is_open());
}

// The monitor's setting is read as every port setting: "address:port" is
// that address and port (not the port of the address's first field); a
// value without a port, or an IPv6 one, opens nothing.
TEST_F(main_loop, dhcp_monitor_reads_address_and_port)
{
    const int port = free_udp_port();
    struct monitor_case {
        std::string text;
        bool opens;
    };
    const monitor_case cases[] = {
        {"127.0.0.1:" + std::to_string(port), true},
        {"127.0.0.1", false},
        {"[::1]:" + std::to_string(port), false},
        {"127.0.0.1:" + std::to_string(port) + "x", false},
    };
    for (const monitor_case& c : cases) {
        SCOPED_TRACE(c.text);
        dhcp_monitor_socket.close();
        ctrl_write_registry(setting::ip_dhcp_monitor, str(c.text.c_str()), false);
        open_dhcp_monitor_socket();
        EXPECT_EQ(dhcp_monitor_socket.is_open(), c.opens);
        if (c.opens) {
            EXPECT_EQ(dhcp_monitor_socket.get_local_port(), port);
            EXPECT_EQ(dhcp_monitor_socket.get_local_address().ip, parse_ip(str("127.0.0.1")));
        }
    }
    dhcp_monitor_socket.close();
    ctrl_write_registry(setting::ip_dhcp_monitor, str("0"), false);
}

} // namespace
