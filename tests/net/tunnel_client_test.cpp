#include "net/tunnel_client.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <string>

#include "net/plain_client.h"
#include "net/poll_set.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/threads.h"
#include "net/connection/tcp_connection.h"

namespace {


std::string text(const str& s)
{
    return std::string(reinterpret_cast<const char*>(s.bytes()), static_cast<size_t>(s.length()));
}

str bytes(const std::string& s)
{
    return str(s.data(), static_cast<int>(s.size()));
}

std::string element(int tag, const std::string& value)
{
    std::string out(4, '\0');
    out[0] = static_cast<char>(tag);
    out[1] = static_cast<char>(value.size() >> 16);
    out[2] = static_cast<char>(value.size() >> 8);
    out[3] = static_cast<char>(value.size());
    return out + value;
}

// A TCP server on 127.0.0.1 standing in for a tunnel server or a record
// collector.
class loopback_server {
public:
    static constexpr int wait_limit_s = 60;

    loopback_server()
    {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        listen(listener, 8);
        socklen_t length = sizeof sa;
        getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &length);
        port = ntohs(sa.sin_port);
    }
    ~loopback_server()
    {
        if (peer >= 0)
            close(peer);
        close(listener);
    }
    // Accepts the next connection, serving the client side meanwhile; gives
    // up only after a limit that a loaded machine does not reach.
    bool accept_one()
    {
        for (const time_t deadline = time(nullptr) + wait_limit_s; time(nullptr) < deadline;) {
            pump_clients(20);
            pollfd p = {listener, POLLIN, 0};
            if (poll(&p, 1, 0) == 1) {
                if (peer >= 0)
                    close(peer);
                peer = accept(listener, nullptr, nullptr);
                accepted++;
                return peer >= 0;
            }
        }
        return false;
    }
    // Reads until count bytes arrived (or the limit passed).
    std::string read(size_t count)
    {
        std::string got;
        for (const time_t deadline = time(nullptr) + wait_limit_s; got.size() < count && time(nullptr) < deadline;) {
            pump_clients(10);
            pollfd p = {peer, POLLIN, 0};
            if (poll(&p, 1, 10) == 1) {
                char buffer[4096];
                ssize_t n = recv(peer, buffer, std::min(sizeof buffer, count - got.size()), 0);
                if (n <= 0)
                    break;
                got.append(buffer, static_cast<size_t>(n));
            }
        }
        return got;
    }
    void write(const std::string& data) { ASSERT_EQ(send(peer, data.data(), data.size(), 0), ssize_t(data.size())); }
    bool nothing_waiting()
    {
        pump_clients(50);
        pollfd p = {peer, POLLIN, 0};
        return poll(&p, 1, 50) == 0;
    }
    // One pass of the control main loop over the plain clients.
    static void pump_clients(int timeout_ms)
    {
        poll_set set;
        set.clear();
        plain_clients_add_to_poll(set);
        set.wait(timeout_ms);
        plain_clients_serve(set, time_ns::now());
    }

    int listener = -1;
    int peer = -1;
    int port = 0;
    int accepted = 0;
};

// Writing the setting tunnel_server starts the tunnel toward it.
class tunnel_client_test : public ::testing::Test {
protected:
    void SetUp() override { ctrl_run_mutex.lock("tunnel_client_test", 1); }
    void TearDown() override
    {
        plain_clients.clear();
        remove_all_connections();
        tunnelled_connections.clear();
        ctrl_write_registry(setting::tunnel_server, str(), false);
        ctrl_write_registry(setting::sys_adr, str(), false);
        ctrl_write_registry(setting::plain_client_duration, str(), false);
        plain_clients.clear();
        ctrl_run_mutex.unlock("tunnel_client_test", 2);
    }
};

} // namespace

TEST(tunnel_elements, split_and_joined_elements)
{
    std::string stream = element(4, "abc") + element(9, "") + element(5, std::string(300, 'x'));
    str buffer;
    int tag = 0;
    str value;
    std::string tags;
    for (char c : stream) {
        buffer.append(str(&c, 1));
        while (tunnel_take_element(buffer, tag, value))
            tags += std::to_string(tag) + ":" + std::to_string(value.length()) + " ";
    }
    EXPECT_EQ(tags, "4:3 9:0 5:300 ");
    EXPECT_EQ(text(tunnel_element(4, str())), std::string("\x04\0\0\0", 4));
    str partial = bytes(std::string("\x01\x00\x00\x05" "abc", 7));
    EXPECT_FALSE(tunnel_take_element(partial, tag, value));
    EXPECT_EQ(partial.length(), 7);
}

TEST(tunnel_elements, packed_addresses)
{
    std::string v6(16, '\0');
    v6[0] = '\x20';
    v6[1] = '\x01';
    v6[15] = 1;
    ip_address a = packed_to_ip_address(bytes(v6 + "\x13\xc4"));
    EXPECT_EQ(text(a.to_string()), "[2001::1]:5060");
    EXPECT_EQ(text(packed_to_ip_address(bytes("\x0a\x01\x02\x03\x13\xc4")).to_string()), "10.1.2.3:5060");
    EXPECT_EQ(text(packed_to_ip_address(bytes(std::string("\x0a\x01\x02\x03\x00\x50zzzz", 10))).to_string()), "10.1.2.3:80");
    EXPECT_EQ(text(packed_to_ip_address(bytes("\x0a\x01")).to_string()), "10.1.0.0:0");
}

TEST_F(tunnel_client_test, request_keep_alive_and_a_carried_connection)
{
    loopback_server server;
    const std::string where = "127.0.0.1:" + std::to_string(server.port);
    ctrl_write_registry(setting::sys_adr, "pbx.example.com", false);
    ctrl_write_registry(setting::tunnel_server, bytes(where), false);
    ASSERT_TRUE(server.accept_one());
    const std::string request = "GET / HTTP/1.1\r\nHost: " + where + "\r\nTunnel-Domain: pbx.example.com\r\n\r\n";
    EXPECT_EQ(server.read(request.size()), request);

    tunnel_refresh(bytes(where));
    EXPECT_EQ(server.read(4), std::string("\x04\0\0\0", 4));

    // A remote client opens a TLS connection at the tunnel server, sending in
    // two pieces.
    const std::string remote = std::string("\x0a\x01\x02\x03\x9c\x40", 6); // 10.1.2.3:40000
    const std::string local = std::string("\xc0\x00\x02\x01\x01\xbb", 6);
    std::string frame = element(5, element(2, remote) + element(3, local) + element(1, "hello"));
    server.write(frame.substr(0, 5));
    server.write(frame.substr(5));
    for (int i = 0; i < 20 && connection_map.empty(); i++)
        loopback_server::pump_clients(10);
    ASSERT_EQ(connection_map.size(), 1u);
    tcp_connection& connection = connection_map.begin()->second;
    const int64_t id = connection.id;
    EXPECT_TRUE(connection.is_tls);
    EXPECT_EQ(connection.kind, connection_detect);
    EXPECT_TRUE(connection.socket.is_carried());
    EXPECT_EQ(text(connection.socket.get_peer_address().to_string()), "10.1.2.3:40000");

    // TLS runs over the carried bytes: "hello" is no TLS record, so what
    // goes back, framed for that peer, is the fatal alert of the server.
    const std::string head = server.read(4);
    ASSERT_EQ(head.size(), 4u);
    EXPECT_EQ(head[0], '\x01');
    const size_t length = (size_t(uint8_t(head[1])) << 16) | (size_t(uint8_t(head[2])) << 8) | uint8_t(head[3]);
    const std::string framed = server.read(length);
    ASSERT_GT(framed.size(), 14u);
    EXPECT_EQ(framed.substr(0, 10), element(3, remote));
    EXPECT_EQ(framed[14], '\x15') << "an alert record";

    // The same remote feeds the same connection.
    server.write(element(5, element(2, remote) + element(1, "more")));
    loopback_server::pump_clients(50);
    EXPECT_EQ(connection_map.size(), 1u);

    // What the system writes goes back framed for that peer (plain from
    // here on, as on a carried connection without TLS).
    connection.is_tls = false;
    connection.send("answer");
    const std::string reply = element(1, element(3, remote) + element(1, "answer"));
    EXPECT_EQ(server.read(reply.size()), reply);

    // The remote side ends: the connection goes and the end is confirmed.
    server.write(element(5, element(2, remote) + element(1, "")));
    const std::string end = element(1, element(3, remote) + element(1, ""));
    EXPECT_EQ(server.read(end.size()), end);
    EXPECT_EQ(connection_map.count(id), 0u);
    EXPECT_TRUE(tunnelled_connections.empty());
}

TEST_F(tunnel_client_test, frames_that_make_no_connection)
{
    loopback_server server;
    const std::string where = "127.0.0.1:" + std::to_string(server.port);
    ctrl_write_registry(setting::tunnel_server, bytes(where), false);
    ASSERT_TRUE(server.accept_one());
    server.read(10);
    server.write(element(4, element(2, "\x0a\x01\x02\x03\x9c\x40") + element(1, "")) +
                 element(4, element(2, std::string("\x7f\0\0\x01\x9c\x40", 6)) + element(1, "loopback")) +
                 element(4, element(1, "no remote")) + element(7, "ignored"));
    for (int i = 0; i < 10; i++)
        loopback_server::pump_clients(10);
    EXPECT_TRUE(connection_map.empty());
}

TEST_F(tunnel_client_test, goes_only_where_the_settings_point_and_drops_an_old_tunnel)
{
    loopback_server first, second;
    const std::string where1 = "127.0.0.1:" + std::to_string(first.port);
    const std::string where2 = "127.0.0.1:" + std::to_string(second.port);
    tunnel_client_start("127.0.0.1", first.port);
    EXPECT_TRUE(plain_clients.empty());
    tunnel_client_start("", 80);
    EXPECT_TRUE(plain_clients.empty());

    // Another port of the configured host is not the configured server.
    ctrl_write_registry(setting::tunnel_server, bytes("127.0.0.1:" + std::to_string(second.port)), false);
    ASSERT_TRUE(second.accept_one());
    plain_clients.clear();
    tunnel_client_start("127.0.0.1", first.port);
    EXPECT_TRUE(plain_clients.empty());

    ctrl_write_registry(setting::tunnel_server, bytes(where1), false);
    ASSERT_TRUE(first.accept_one());
    ctrl_write_registry(setting::tunnel_server, bytes(where2), false);
    ASSERT_TRUE(second.accept_one());
    ASSERT_EQ(plain_clients.size(), 1u);
    EXPECT_EQ(text(plain_clients.begin()->first), where2);
}

TEST_F(tunnel_client_test, plain_texts_share_one_connection_in_order)
{
    loopback_server server;
    ctrl_write_registry(setting::plain_client_duration, "60", false);
    plain_client_send(0, "127.0.0.1", server.port, "one ");
    plain_client_send(0, "127.0.0.1", server.port, "two ");
    ASSERT_TRUE(server.accept_one());
    plain_client_send(0, "127.0.0.1", server.port, "three");
    EXPECT_EQ(server.read(13), "one two three");
    ASSERT_EQ(plain_clients.size(), 1u);
    EXPECT_EQ(plain_clients.begin()->second.timer.seconds_left(), 60);
    // Bytes from the server to a plain client are read and dropped.
    server.write("ignored");
    loopback_server::pump_clients(20);
    EXPECT_EQ(server.accepted, 1);

    // The server closes: the client is removed, the next text connects anew.
    close(server.peer);
    server.peer = -1;
    for (int i = 0; i < 20 && !plain_clients.empty(); i++)
        loopback_server::pump_clients(10);
    EXPECT_TRUE(plain_clients.empty());
    plain_client_send(0, "127.0.0.1", server.port, "again");
    ASSERT_TRUE(server.accept_one());
    EXPECT_EQ(server.read(5), "again");
}

TEST_F(tunnel_client_test, a_duration_of_zero_gives_each_text_its_own_connection)
{
    loopback_server server;
    ctrl_write_registry(setting::plain_client_duration, "0", false);
    plain_client_send(0, "127.0.0.1", server.port, "a");
    plain_client_send(0, "127.0.0.1", server.port, "b");
    EXPECT_EQ(plain_clients.size(), 2u);
    for (const auto& [key, client] : plain_clients)
        EXPECT_EQ(client.timer.seconds_left(), 15);
    plain_client_send(0, "", 1, "x");
    EXPECT_EQ(plain_clients.size(), 2u);
}

TEST_F(tunnel_client_test, a_setting_without_a_port_means_port_80)
{
    ctrl_write_registry(setting::tunnel_server, "127.0.0.1", false);
    ASSERT_EQ(plain_clients.size(), 1u);
    EXPECT_EQ(text(plain_clients.begin()->first), "127.0.0.1:80");
    EXPECT_TRUE(plain_clients.begin()->second.is_tunnel);
}
