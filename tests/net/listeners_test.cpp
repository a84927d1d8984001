// The listener ports against their settings: reconciling, removing, ports
// that are taken, UDP sets with gaps, and the look-ups. Listeners are
// checked with ss (iproute2) where it is installed.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "support/test_ports.h"
#include "support/log_capture.h"
#include "net/interfaces.h"
#include "net/listeners.h"
#include "net/tcp_socket.h"
#include "net/network_flags.h"
#include "system/registry.h"

namespace {


std::string t(const str& value)
{
    return std::string(value.data(), static_cast<size_t>(value.length()));
}

str s(const std::string& text)
{
    return str(text.data(), static_cast<int>(text.size()));
}

// Reserved for this test process (support/test_ports.h): a port-0 bind
// closed again could be taken by another process before the peer binds it.
int free_port(int = SOCK_STREAM)
{
    return reserved_test_port();
}

bool ipv6_available()
{
    const int fd = socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

std::string run(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    pclose(p);
    return out;
}

// The local addresses ss lists for listening TCP sockets on the port.
std::vector<std::string> ss_listeners(int port)
{
    std::vector<std::string> found;
    const std::string out = run("ss -Hltn 'sport = :" + std::to_string(port) + "' 2>/dev/null");
    size_t at = 0;
    while (at < out.size()) {
        const size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? out.size() : end + 1;
        // State Recv-Q Send-Q Local Peer
        char state[32], local[128];
        int rq, sq;
        if (std::sscanf(line.c_str(), "%31s %d %d %127s", state, &rq, &sq, local) == 4)
            found.push_back(local);
    }
    return found;
}

bool have_ss()
{
    return !run("ss -V 2>/dev/null").empty();
}

int count_listeners(int kind, bool secure, int port)
{
    int n = 0;
    for (const listen_port& l : listener_list)
        n += l.kind == kind && l.secure == secure && l.get_port() == port;
    return n;
}

struct listener_fixture : ::testing::Test {
    bool v4 = network_use_ipv4;
    bool v6 = network_use_ipv6;
    void SetUp() override
    {
        start_log_capture();
        network_use_ipv4 = true;
        network_use_ipv6 = ipv6_available();
        for (int index : {setting::ip_http_port, setting::ip_https_port, setting::ip_ldap_port, setting::ip_ldaps_port, setting::ip_sip_tcp_port, setting::ip_sip_tls_port,
                            setting::ip_ftp_port})
            ctrl_write_registry(index, str(), false);
    }
    void TearDown() override
    {
        listener_list.clear();
        sip_udp_sockets.clear();
        http_port_timer.clear();
        network_use_ipv4 = v4;
        network_use_ipv6 = v6;
        stop_log_capture();
    }
};

TEST_F(listener_fixture, expand_port_list_entries)
{
    network_use_ipv6 = true;
    struct row {
        const char* text;
        std::vector<std::string> expanded;
    };
    const std::vector<row> rows = {
        {"80", {"0.0.0.0/80", "[::]/80"}},
        {"  80   8080 ", {"0.0.0.0/80", "[::]/80", "0.0.0.0/8080", "[::]/8080"}},
        {"192.0.2.10:5060", {"192.0.2.10/5060"}},
        {"[2001:db8::1]:5061", {"[2001:db8::1]/5061"}},
        {"127.0.0.1:22067 5070", {"127.0.0.1/22067", "0.0.0.0/5070", "[::]/5070"}},
        // What cannot be read opens nothing (an address alone is not the
        // port of its first field).
        {"192.0.2.10", {}},
        {"127.0.0.1:", {}},
        {"127.0.0.1:0 127.0.0.1:65536 127.0.0.1:5x", {}},
        {"2001:db8::1:5060 [2001:db8::1] [192.0.2.1]:5060", {}},
        {"pbx.example.com:5060 -1 +80 0x50 070000", {}},
        {"[::1]:5062 bogus 80", {"[::1]/5062", "0.0.0.0/80", "[::]/80"}},
        {"5060\r\n5070", {"0.0.0.0/5060", "[::]/5060"}},
        {"", {}},
    };
    for (const row& r : rows) {
        std::vector<std::string> got;
        for (const str& e : expand_port_list(s(r.text)))
            got.push_back(t(e));
        EXPECT_EQ(got, r.expanded) << r.text;
    }
    network_use_ipv6 = false;
    EXPECT_EQ(expand_port_list(s("80")).size(), 1u);
}

TEST_F(listener_fixture, listener_entries_and_their_refusals)
{
    ip_address a;
    EXPECT_TRUE(parse_listener_entry(s("0.0.0.0/8080"), false, a));
    EXPECT_EQ(a, ip_address(ipv4_any, 8080));
    EXPECT_TRUE(parse_listener_entry(s("[::]/8080"), false, a));
    EXPECT_EQ(a, ip_address(ipv6_any, 8080));
    // The entry 192.0.2.10 alone is no port: nothing is opened for it.
    EXPECT_TRUE(expand_port_list(s("192.0.2.10")).empty());
    EXPECT_TRUE(log_has("Port setting: \"192.0.2.10\" is no port, address:port or [address]:port; nothing opened for it"));
    EXPECT_FALSE(parse_listener_entry(s("0.0.0.0/70000"), true, a));
    EXPECT_TRUE(log_has("HTTP: Port number 70000 is invalid; nothing opened for it"));
    EXPECT_FALSE(parse_listener_entry(s("0.0.0.0/0"), false, a));
    // A name is no address: refused, never the wildcard.
    EXPECT_FALSE(parse_listener_entry(s("pbx.example.com/8080"), false, a));
    EXPECT_TRUE(log_has("Listener address pbx.example.com is not an IP address"));
}

TEST_F(listener_fixture, reconcile_opens_moves_and_keeps_listeners)
{
    const int p1 = free_port();
    const int p2 = free_port();
    ctrl_write_registry(setting::ip_http_port, s(std::to_string(p1) + " " + std::to_string(p2)), false);
    http_set_port();
    const int per_port = network_use_ipv6 ? 2 : 1;
    EXPECT_EQ(count_listeners(listener_web, false, p1), per_port);
    EXPECT_EQ(count_listeners(listener_web, false, p2), per_port);
    EXPECT_TRUE(http_port_timer.is_armed());
    EXPECT_EQ(http_port_timer.seconds_left(), 120);
    EXPECT_FALSE(log_has("Web access(HTTP/HTTPS) to the PBX is not available"));
    EXPECT_TRUE(log_has("LDAP to the PBX is not available"));
    if (have_ss()) {
        std::vector<std::string> expected = {"0.0.0.0:" + std::to_string(p1)};
        if (network_use_ipv6)
            expected.push_back("[::]:" + std::to_string(p1));
        std::vector<std::string> got = ss_listeners(p1);
        std::sort(got.begin(), got.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(got, expected);
    }
    int kept_fd = -1;
    for (const listen_port& l : listener_list) {
        if (l.get_port() == p2 && l.get_address() == ipv4_any)
            kept_fd = l.get_fd();
    }

    // The setting changes: the next run removes p1 and keeps p2 as it was.
    ctrl_write_registry(setting::ip_http_port, s(std::to_string(p2)), false);
    http_set_port();
    EXPECT_EQ(count_listeners(listener_web, false, p1), 0);
    EXPECT_EQ(count_listeners(listener_web, false, p2), per_port);
    EXPECT_TRUE(log_has("Removing TCP port " + std::to_string(p1)));
    for (const listen_port& l : listener_list) {
        if (l.get_port() == p2 && l.get_address() == ipv4_any) {
            EXPECT_EQ(l.get_fd(), kept_fd);
        }
    }
    if (have_ss()) {
        EXPECT_TRUE(ss_listeners(p1).empty());
    }

    // The re-armed timer is what moves a listener after a change.
    const int p3 = free_port();
    ctrl_write_registry(setting::ip_http_port, s(std::to_string(p3)), false);
    ASSERT_TRUE(http_port_timer.is_armed());
    callback_argument work = http_port_timer.work;
    http_port_timer.clear();
    work.invoke();
    EXPECT_EQ(count_listeners(listener_web, false, p2), 0);
    EXPECT_EQ(count_listeners(listener_web, false, p3), per_port);
    EXPECT_TRUE(http_port_timer.is_armed());
    ctrl_write_registry(setting::ip_http_port, s(std::to_string(p2)), false);
    http_set_port();

    // Other kinds are left alone by the web setting; both web settings
    // empty is reported.
    const int sip = free_port();
    ctrl_write_registry(setting::ip_sip_tcp_port, s("127.0.0.1:" + std::to_string(sip)), false);
    ctrl_write_registry(setting::ip_http_port, str(), false);
    http_set_port();
    EXPECT_EQ(count_listeners(listener_web, false, p2), 0);
    EXPECT_EQ(count_listeners(listener_sip, false, sip), 1);
    EXPECT_TRUE(log_has("Web access(HTTP/HTTPS) to the PBX is not available"));
    if (have_ss()) {
        EXPECT_EQ(ss_listeners(sip), std::vector<std::string>{"127.0.0.1:" + std::to_string(sip)});
    }
}

TEST_F(listener_fixture, a_taken_port_is_logged_and_the_rest_still_opens)
{
    const int taken = free_port();
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(taken));
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    const int other = free_port();
    ctrl_write_registry(setting::ip_https_port,
                        s("0.0.0.0:" + std::to_string(taken) + " 127.0.0.1:" + std::to_string(other)), false);
    http_set_port();
    EXPECT_TRUE(log_has("TCP(IPv4): Could not bind socket to port " + std::to_string(taken) +
                        " on IP 0.0.0.0 (EADDRINUSE)"));
    EXPECT_TRUE(log_has("Could not open TCP port " + std::to_string(taken)));
    EXPECT_EQ(count_listeners(listener_web, true, taken), 0);
    EXPECT_EQ(count_listeners(listener_web, true, other), 1);
    // Once the port is free the next run opens it.
    close(holder);
    http_set_port();
    EXPECT_EQ(count_listeners(listener_web, true, taken), 1);
}

TEST_F(listener_fixture, a_host_name_in_a_port_setting_opens_nothing)
{
    const int port = free_port();
    ctrl_write_registry(setting::ip_ldap_port, s("ldap.example.com:" + std::to_string(port)), false);
    http_set_port();
    EXPECT_EQ(count_listeners(listener_ldap, false, port), 0);
    EXPECT_TRUE(log_has("Port setting: \"ldap.example.com:" + std::to_string(port) +
                        "\" is no port, address:port or [address]:port; nothing opened for it"));
    if (have_ss()) {
        EXPECT_TRUE(ss_listeners(port).empty());
    }
}

TEST_F(listener_fixture, sip_udp_sockets_keep_their_index_with_gaps)
{
    const int first = free_port(SOCK_DGRAM);
    const int taken = free_port(SOCK_DGRAM);
    udp_socket holder;
    ASSERT_TRUE(holder.open(taken, str("\x7f\x00\x00\x01", 4), false));
    const int third = free_port(SOCK_DGRAM);
    ctrl_write_registry(setting::ip_sip_udp_port,
                        s("127.0.0.1:" + std::to_string(first) + " 127.0.0.1:" + std::to_string(taken) +
                          " 127.0.0.1:" + std::to_string(third)),
                        false);
    ctrl_write_registry(setting::tos_sip, s("cs5"), false);
    set_sip_udp_ports();
    ASSERT_EQ(sip_udp_sockets.size(), 2u);
    EXPECT_EQ(sip_udp_sockets.count(0), 1u);
    EXPECT_EQ(sip_udp_sockets.count(1), 0u);
    EXPECT_EQ(sip_udp_sockets.count(2), 1u);
    EXPECT_EQ(sip_udp_sockets.at(0).get_local_port(), first);
    EXPECT_EQ(sip_udp_sockets.at(2).get_local_port(), third);
    EXPECT_TRUE(log_has("Could not open UDP port " + std::to_string(taken) + " for SIP"));
    // The same text again reopens nothing.
    const int fd = sip_udp_sockets.at(0).get_fd();
    set_sip_udp_ports();
    EXPECT_EQ(sip_udp_sockets.at(0).get_fd(), fd);
    ctrl_write_registry(setting::ip_sip_udp_port, str(), false);
    set_sip_udp_ports();
    EXPECT_TRUE(sip_udp_sockets.empty());
}

// A UDP port taken at start (another program holding SIP's 5060 for a
// moment) is opened by the same 120-second retry that reopens TCP
// listeners, without touching the sockets that did open.
TEST_F(listener_fixture, a_taken_udp_port_opens_at_the_next_retry)
{
    const str loopback = str("\x7f\x00\x00\x01", 4);
    const int first = free_port(SOCK_DGRAM);
    const int taken_sip = free_port(SOCK_DGRAM);
    const int taken_snmp = free_port(SOCK_DGRAM);
    udp_socket sip_holder, snmp_holder;
    ASSERT_TRUE(sip_holder.open(taken_sip, loopback, false));
    ASSERT_TRUE(snmp_holder.open(taken_snmp, loopback, false));
    ctrl_write_registry(setting::ip_sip_udp_port,
                        s("127.0.0.1:" + std::to_string(first) + " 127.0.0.1:" + std::to_string(taken_sip)), false);
    ctrl_write_registry(setting::ip_snmp_port, s("127.0.0.1:" + std::to_string(taken_snmp)), false);
    set_sip_udp_ports();
    set_snmp_port();
    ASSERT_EQ(sip_udp_sockets.size(), 1u);
    EXPECT_TRUE(snmp_sockets.empty());
    EXPECT_TRUE(log_has("Could not open UDP port " + std::to_string(taken_sip) + " for SIP"));
    EXPECT_TRUE(log_has("Could not open UDP port " + std::to_string(taken_snmp) + " for SNMP"));
    const int kept_fd = sip_udp_sockets.at(0).get_fd();

    sip_holder.close();
    snmp_holder.close();
    // The periodic run of the listener reconcile (http_port_timer).
    http_set_port();
    EXPECT_TRUE(http_port_timer.is_armed());
    ASSERT_EQ(sip_udp_sockets.size(), 2u);
    EXPECT_EQ(sip_udp_sockets.at(0).get_fd(), kept_fd);
    ASSERT_EQ(sip_udp_sockets.count(1), 1u);
    EXPECT_EQ(sip_udp_sockets.at(1).get_local_port(), taken_sip);
    ASSERT_EQ(snmp_sockets.size(), 1u);
    EXPECT_EQ(snmp_sockets.front().get_local_port(), taken_snmp);

    // Once all are open, a retry leaves them be.
    const int snmp_fd = snmp_sockets.front().get_fd();
    http_set_port();
    EXPECT_EQ(sip_udp_sockets.size(), 2u);
    EXPECT_EQ(sip_udp_sockets.at(0).get_fd(), kept_fd);
    ASSERT_EQ(snmp_sockets.size(), 1u);
    EXPECT_EQ(snmp_sockets.front().get_fd(), snmp_fd);
    snmp_sockets.clear();
    ctrl_write_registry(setting::ip_snmp_port, str(), false);
    set_snmp_port();
}

TEST_F(listener_fixture, udp_service_sets)
{
    const int snmp = free_port(SOCK_DGRAM);
    ctrl_write_registry(setting::ip_snmp_port, s("127.0.0.1:" + std::to_string(snmp) + " 127.0.0.1:99999"), false);
    set_snmp_port();
    // A port that cannot be read opens nothing (no stand-in port either).
    EXPECT_TRUE(log_has("SNMP: \"127.0.0.1:99999\" is no port, address:port or [address]:port; nothing opened for it"));
    ASSERT_EQ(snmp_sockets.size(), 1u);
    EXPECT_EQ(snmp_sockets.front().get_local_port(), snmp);
    snmp_sockets.clear();
    start_log_capture();
    set_tftp_port();
    EXPECT_TRUE(tftp_sockets.empty());
    EXPECT_TRUE(captured_log().empty());
}

TEST_F(listener_fixture, web_port_numbers_and_identity)
{
    ctrl_write_registry(setting::ip_http_port, s("192.0.2.10:8080 80"), false);
    EXPECT_EQ(http_port_number(), 8080);
    ctrl_write_registry(setting::ip_http_port, s("80 8080"), false);
    EXPECT_EQ(http_port_number(), 80);
    ctrl_write_registry(setting::ip_http_port, str(), false);
    EXPECT_EQ(http_port_number(), 80);
    ctrl_write_registry(setting::ip_https_port, s("[::1]:8443"), false);
    EXPECT_EQ(https_port_number(), 8443);

    const str loopback = str("\x7f\x00\x00\x01", 4);
    EXPECT_EQ(t(http_identity(loopback, false)), "127.0.0.1:0");
    const int port = free_port();
    ctrl_write_registry(setting::ip_http_port, s("127.0.0.1:" + std::to_string(port)), false);
    http_set_port();
    EXPECT_EQ(t(http_identity(loopback, false)), "127.0.0.1:" + std::to_string(port));
    update_ip_routing_list(str());
}

TEST_F(listener_fixture, removed_listener_stays_open_for_its_connections)
{
    const int port = free_port();
    ctrl_write_registry(setting::ip_sip_tcp_port, s("127.0.0.1:" + std::to_string(port)), false);
    http_set_port();
    ASSERT_EQ(listener_list.size(), 1u);
    tcp_socket client;
    client.connect(ip_address(str("\x7f\x00\x00\x01", 4), port), false);
    tcp_socket accepted;
    accepted.accept(listener_list.front());
    ASSERT_TRUE(accepted.is_open());
    ctrl_write_registry(setting::ip_sip_tcp_port, str(), false);
    http_set_port();
    EXPECT_TRUE(listener_list.empty());
    if (have_ss()) {
        EXPECT_EQ(ss_listeners(port).size(), 1u);
    }
    accepted.close();
    if (have_ss()) {
        EXPECT_TRUE(ss_listeners(port).empty());
    }
}

} // namespace
