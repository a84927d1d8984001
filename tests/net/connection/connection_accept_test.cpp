// The accept of connections on a real loopback listener: black-listing of a
// connection flood, the hold of black-listed peers, the connection limit,
// the FTP greeting and the listener look-ups.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "core/mutex.h"
#include "net/access_list.h"
#include "net/listen_port.h"
#include "net/listeners.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/connection_accept.h"
#include "system/random_ids.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

// A connected client socket from the given loopback address; -1 on failure.
int connect_from(const char* from, int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool log_has_fragment(const std::string& start, const std::string& end)
{
    for (const std::string& t : log_texts())
        if (t.rfind(start, 0) == 0 && t.size() >= end.size() && t.compare(t.size() - end.size(), end.size(), end) == 0)
            return true;
    return false;
}

class connection_accept_test : public system_test {
protected:
    void SetUp() override
    {
        system_test::SetUp();
        clear_access_lists();
        remove_all_connections();
        ASSERT_TRUE(listener.open(0, parse_ip(str("127.0.0.1"))));
    }
    void TearDown() override
    {
        remove_all_connections();
        clear_access_lists();
        system_test::TearDown();
    }
    // Connects from the address and accepts; the client end is closed.
    void connect_and_accept(const char* from)
    {
        int fd = connect_from(from, listener.get_port());
        ASSERT_GE(fd, 0);
        accept_connection(listener);
        close(fd);
    }
    listen_port listener;
};

TEST_F(connection_accept_test, a_connection_flood_is_blacklisted)
{
    // Each connection comes from a new port, so the failure records (keyed
    // by address and port) never reach their threshold; the connection
    // counter of the address does, at 100.
    uint32_t first_id = next_connection_id;
    for (int i = 0; i < 99; i++)
        connect_and_accept("127.0.0.12");
    EXPECT_EQ(check_address_lists(ip_address(parse_ip(str("127.0.0.12")), 1), 3), 0);
    connect_and_accept("127.0.0.12");
    EXPECT_TRUE(log_contains("The IP address 127.0.0.12 has been blacklisted for 60 minutes because there were 100 unsuccessful "
                             "connections."));
    EXPECT_EQ(check_address_lists(ip_address(parse_ip(str("127.0.0.12")), 1), 3), -1);
    EXPECT_EQ(connection_map.size(), 100u);
    EXPECT_EQ(connection_map.rbegin()->first, first_id + 99);

    connect_and_accept("127.0.0.12");
    // (1000 - 100) x 1000 / 1000
    EXPECT_TRUE(log_has_fragment("Accept connection from blacklisted address 127.0.0.12:", " for 900 ms"));
    EXPECT_EQ(connection_map.size(), 101u);
    EXPECT_EQ(connection_map.rbegin()->second.idle_timeout_ms, 900);
    // Another address is still served.
    connect_and_accept("127.0.0.16");
    EXPECT_EQ(connection_map.size(), 102u);
}

TEST_F(connection_accept_test, a_nearly_full_server_drops_blacklisted_peers_at_once)
{
    ctrl_write_registry(setting::http_threads, str("10"), false);
    add_address_entry(ip_address(parse_ip(str("127.0.0.17")), 0), 32, false, 3, 60, str());
    for (int i = 0; i < 9; i++)
        connect_and_accept("127.0.0.18");
    connect_and_accept("127.0.0.17");   // (10 - 9) x 1000 / 10 = 100 ms: held
    EXPECT_EQ(connection_map.size(), 10u);
    ctrl_write_registry(setting::max_tcp_keep, str("50"), false);
    connection_map.erase(connection_map.rbegin()->first);
    connect_and_accept("127.0.0.17");   // 1 x 50 / 10 = 5 ms: dropped
    EXPECT_EQ(connection_map.size(), 9u);
}

TEST_F(connection_accept_test, no_room_means_nothing_is_accepted)
{
    ctrl_write_registry(setting::http_threads, str("0"), false);
    uint32_t id = next_connection_id;
    connect_and_accept("127.0.0.14");
    EXPECT_TRUE(log_contains("Current number of requests 0 has reached maximum 0, connections not accepted"));
    EXPECT_TRUE(connection_map.empty());
    EXPECT_EQ(next_connection_id, id);
}

// When every place is taken, the connection that has waited longest for
// its head gives way, then one idle between requests; connections busy
// with something else (a WebSocket, an answer going out) never do.
TEST_F(connection_accept_test, a_full_server_makes_room_before_it_refuses)
{
    ctrl_write_registry(setting::http_threads, str("3"), false);
    for (int i = 0; i < 3; i++)
        connect_and_accept("127.0.0.31");
    ASSERT_EQ(connection_map.size(), 3u);
    auto it = connection_map.begin();
    const int64_t idle = it->first;
    const int64_t waiting_long = (++it)->first;
    const int64_t waiting_short = (++it)->first;
    const time_ns now = time_ns::now();
    connection_map[waiting_long].head_started = time_ns(now.value - 5000000000LL);
    connection_map[waiting_short].head_started = time_ns(now.value - 1000000000LL);
    connection_map[idle].last_input = time_ns(now.value - 9000000000LL);
    connect_and_accept("127.0.0.32");
    EXPECT_EQ(connection_map.size(), 3u);
    EXPECT_EQ(connection_map.count(waiting_long), 0u) << "the oldest head gives way first";
    connect_and_accept("127.0.0.33");
    EXPECT_EQ(connection_map.count(waiting_short), 0u);
    bool logged = false;
    for (const std::string& t : log_texts())
        logged = logged || (t.rfind("Connection " + std::to_string(waiting_short) + " from 127.0.0.31:", 0) == 0 &&
                            t.find(" closed to make room for 127.0.0.33:") != std::string::npos);
    EXPECT_TRUE(logged);
    // Then the idle ones, oldest first: the two newest came after it.
    connect_and_accept("127.0.0.34");
    EXPECT_EQ(connection_map.count(idle), 0u);
    EXPECT_EQ(connection_map.size(), 3u);

    // Busy connections stay; a stranger is refused, this machine gets one
    // of the places kept beyond the limit.
    for (auto& [id, c] : connection_map)
        c.kind = connection_websocket;
    connect_and_accept("127.0.0.35");
    EXPECT_EQ(connection_map.size(), 3u);
    EXPECT_TRUE(log_contains("Current number of requests 3 has reached maximum 3, connections not accepted"));
    connect_and_accept("127.0.0.1");
    EXPECT_EQ(connection_map.size(), 4u);
    connection_map.rbegin()->second.kind = connection_websocket;
    add_address_entry(ip_address(parse_ip(str("127.0.0.36")), 0), 32, true, 3, 0, str());
    connect_and_accept("127.0.0.36");
    EXPECT_EQ(connection_map.size(), 5u);
}

// One address holds at most a quarter of the places (at least 64); a
// white-listed address and this machine are not held to it.
TEST_F(connection_accept_test, one_address_holds_a_quarter_at_most)
{
    ctrl_write_registry(setting::http_threads, str("400"), false);
    for (int i = 0; i < 100; i++)
        connect_and_accept("127.0.0.41");
    EXPECT_EQ(connection_map.size(), 100u);
    connect_and_accept("127.0.0.41");
    EXPECT_EQ(connection_map.size(), 100u);
    EXPECT_TRUE(log_has_fragment("Connection from 127.0.0.41:", "refused: its address holds 100 connections already"));
    connect_and_accept("127.0.0.42");
    EXPECT_EQ(connection_map.size(), 101u);
    for (int i = 0; i < 101; i++)
        connect_and_accept("127.0.0.1");
    EXPECT_EQ(connection_map.size(), 202u);
}

TEST_F(connection_accept_test, ftp_greets_and_white_peers_are_not_counted)
{
    listener.kind = listener_ftp;
    add_address_entry(ip_address(parse_ip(str("127.0.0.15")), 0), 32, true, 3, 0, str());
    int fd = connect_from("127.0.0.15", listener.get_port());
    ASSERT_GE(fd, 0);
    accept_connection(listener);
    char greeting[64] = {};
    ASSERT_GT(read(fd, greeting, sizeof greeting - 1), 0);
    EXPECT_EQ(std::string(greeting), "220 Tarvu PBX.\r\n");
    close(fd);
    EXPECT_TRUE(log_contains("FTP: > 220 Tarvu PBX."));
}

TEST_F(connection_accept_test, listener_port_lookups)
{
    ctrl_run_mutex.lock("test", 1);
    listener_list.clear();
    listen_port web;
    web.kind = listener_web;
    web.record->port = 8080;
    web.record->address = str(char(0), 4);
    listen_port secure_ldap;
    secure_ldap.kind = listener_ldap;
    secure_ldap.secure = true;
    secure_ldap.record->port = 2346;
    secure_ldap.record->address = str(char(0), 16);
    listener_list.push_back(web);
    listener_list.push_back(secure_ldap);
    EXPECT_EQ(get_http_port(false, str(char(0), 4)), 8080);
    EXPECT_EQ(get_http_port(false, str(char(0), 16)), 0);
    EXPECT_EQ(get_http_port(true, str(char(0), 4)), 0);
    EXPECT_EQ(to_std(get_ldap_port(true, str(char(0), 16))), "2346");
    EXPECT_EQ(to_std(get_ldap_port(false, str(char(0), 16))), "");
    listener_list.clear();
    ctrl_run_mutex.unlock("test", 2);
}

TEST(random_ids, lengths_and_alphabets)
{
    const std::string token_alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ!$+#*_-";
    bool saw_leading_zero = false;
    for (int i = 0; i < 500; i++) {
        std::string token = to_std(random_token());
        ASSERT_EQ(token.size(), 16u);
        EXPECT_EQ(token.find_first_not_of(token_alphabet), std::string::npos) << token;
        std::string digits = to_std(random_digits());
        ASSERT_EQ(digits.size(), 10u);
        EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos);
        saw_leading_zero |= digits[0] == '0';
    }
    EXPECT_TRUE(saw_leading_zero);
}

}  // namespace
