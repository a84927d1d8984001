#include "app/ntp_server.h"
#include "support/test_ports.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "core/clock.h"
#include "support/missing_tool.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/threads.h"

namespace {


std::string hex(const str& value)
{
    std::string out;
    char buffer[3];
    for (int i = 0; i < value.length(); i++) {
        std::snprintf(buffer, sizeof buffer, "%02X", value.bytes()[i]);
        out += buffer;
    }
    return out;
}

str request_bytes(unsigned char first, int length, unsigned char transmit_fill)
{
    std::string bytes(static_cast<size_t>(length), '\0');
    if (length > 0)
        bytes[0] = static_cast<char>(first);
    for (int i = 40; i < 48 && i < length; i++)
        bytes[static_cast<size_t>(i)] = static_cast<char>(transmit_fill + i);
    return str(bytes.data(), length);
}

// Reserved for this test process (support/test_ports.h): a port-0 bind
// closed again could be taken by another process before the peer binds it.
int free_udp_port()
{
    return reserved_test_port();
}

// Serves the NTP sockets the way the control main loop does, until stopped.
class ntp_loop {
public:
    ntp_loop()
    {
        worker = std::thread([this] { run(); });
    }
    ~ntp_loop()
    {
        stop = true;
        worker.join();
    }
    std::atomic<int> answered_or_dropped{0};

private:
    void run()
    {
        while (!stop) {
            pollfd sets[2] = {{ntp_socket4.get_fd(), POLLIN, 0}, {ntp_socket6.get_fd(), POLLIN, 0}};
            if (poll(sets, 2, 50) <= 0)
                continue;
            udp_socket* sockets[2] = {&ntp_socket4, &ntp_socket6};
            for (int i = 0; i < 2; i++) {
                if (!(sets[i].revents & POLLIN))
                    continue;
                str data;
                ip_address source;
                while (sockets[i]->receive(data, source)) {
                    if (!data.is_empty())
                        ntp_handle_request(*sockets[i], data, source);
                    answered_or_dropped++;
                }
            }
        }
    }
    std::atomic<bool> stop{false};
    std::thread worker;
};

// A plain client socket; sends one request and waits briefly for an answer.
std::string exchange(int family, int port, const str& request)
{
    int fd = socket(family, SOCK_DGRAM, 0);
    if (fd < 0)
        return "socket";
    int sent;
    if (family == AF_INET) {
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sent = static_cast<int>(sendto(fd, request.bytes(), static_cast<size_t>(request.length()), 0,
                                       reinterpret_cast<sockaddr*>(&to), sizeof to));
    } else {
        sockaddr_in6 to = {};
        to.sin6_family = AF_INET6;
        to.sin6_port = htons(static_cast<uint16_t>(port));
        to.sin6_addr = in6addr_loopback;
        sent = static_cast<int>(sendto(fd, request.bytes(), static_cast<size_t>(request.length()), 0,
                                       reinterpret_cast<sockaddr*>(&to), sizeof to));
    }
    std::string answer;
    pollfd p = {fd, POLLIN, 0};
    if (sent == request.length() && poll(&p, 1, 500) == 1) {
        char buffer[512];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n > 0)
            answer.assign(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return answer;
}

class ntp_server_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        ctrl_run_mutex.lock("ntp_server_test", 1);
        port = free_udp_port();
        ASSERT_GT(port, 0);
        ctrl_write_registry(setting::ip_ntp_port, str(std::to_string(port).c_str()), false);
        open_ntp_sockets();
        ASSERT_TRUE(ntp_socket4.is_open());
    }
    void TearDown() override
    {
        ntp_socket4.close();
        ntp_socket6.close();
        ctrl_write_registry(setting::ip_ntp_port, str(), false);
        ctrl_run_mutex.unlock("ntp_server_test", 2);
    }
    int port = 0;
};

} // namespace

TEST(ntp_server, timestamp_of_a_known_time)
{
    // 2022-03-18 12:00:00.250 UTC.
    EXPECT_EQ(hex(ntp_timestamp(1647604800250ULL)), "E5DEF2C03FFFFFB6");
    EXPECT_EQ(hex(ntp_timestamp(0)), "83AA7E8000000000");
}

TEST(ntp_server, reply_fields)
{
    const uint64_t now = 1647604800250ULL;
    str reply = ntp_build_reply(request_bytes(0x23, 48, 0x10), now, str("\xc0\xa8\x01\x02", 4));
    ASSERT_EQ(reply.length(), 48);
    std::string h = hex(reply);
    EXPECT_EQ(h.substr(0, 8), "1C0200EE");
    EXPECT_EQ(h.substr(8, 16), "0000000000000000");  // root delay, dispersion
    EXPECT_EQ(h.substr(24, 8), "C0A80102");          // reference identifier
    EXPECT_EQ(h.substr(32, 16), "0000000000000000"); // reference timestamp
    EXPECT_EQ(h.substr(48, 16), "38393A3B3C3D3E3F"); // the request's transmit time
    EXPECT_EQ(h.substr(64, 16), "E5DEF2C03FFFFFB6");
    EXPECT_EQ(h.substr(80, 16), "E5DEF2C03FFFFFB6");

    str ipv6_reply = ntp_build_reply(request_bytes(0x1B, 48, 0), now, str('\0', 16));
    EXPECT_EQ(hex(ipv6_reply).substr(24, 8), "49507636");
    EXPECT_EQ(hex(ntp_build_reply(request_bytes(0x1B, 48, 0), now, str())).substr(24, 8), "49507636");
}

TEST(ntp_server, requests_without_an_answer)
{
    struct {
        unsigned char first;
        int length;
    } cases[] = {
        {0x1B, 47}, // too short
        {0x19, 48}, // mode 1, symmetric active
        {0x1C, 48}, // mode 4, a server's answer
        {0x1B, 0},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(ntp_build_reply(request_bytes(c.first, c.length, 0), 1, str()).is_empty()) << c.length;
}

TEST(ntp_server, an_empty_port_setting_opens_nothing)
{
    ctrl_run_mutex.lock("ntp_server_test", 3);
    ctrl_write_registry(setting::ip_ntp_port, str(), false);
    open_ntp_sockets();
    ctrl_run_mutex.unlock("ntp_server_test", 4);
    EXPECT_FALSE(ntp_socket4.is_open());
    EXPECT_FALSE(ntp_socket6.is_open());
}

TEST_F(ntp_server_test, answers_over_loopback_on_both_families)
{
    ntp_loop loop;
    const uint64_t before = time_ms::now().value;
    std::string answer = exchange(AF_INET, port, request_bytes(0x23, 48, 0x20));
    ASSERT_EQ(answer.size(), 48u);
    const unsigned char* a = reinterpret_cast<const unsigned char*>(answer.data());
    EXPECT_EQ(a[0], 0x1C);
    EXPECT_EQ(a[1], 2);
    EXPECT_EQ(a[3], 0xEE);
    EXPECT_EQ(std::string(answer, 12, 4), std::string("\x7f\x00\x00\x01", 4));
    const uint32_t seconds = (uint32_t(a[40]) << 24) | (uint32_t(a[41]) << 16) | (uint32_t(a[42]) << 8) | a[43];
    EXPECT_GE(seconds, static_cast<uint32_t>(before / 1000 + 2208988800ULL));
    EXPECT_LE(seconds, static_cast<uint32_t>(before / 1000 + 2208988800ULL + 5));
    EXPECT_EQ(std::string(answer, 32, 8), std::string(answer, 40, 8));

    EXPECT_EQ(exchange(AF_INET, port, request_bytes(0x1B, 47, 0)), "");
    EXPECT_EQ(exchange(AF_INET, port, request_bytes(0x19, 48, 0)), "");

    if (ntp_socket6.is_open()) {
        std::string answer6 = exchange(AF_INET6, port, request_bytes(0x1B, 48, 0));
        ASSERT_EQ(answer6.size(), 48u);
        EXPECT_EQ(std::string(answer6, 12, 4), "IPv6");
    }
}

// A standard client takes the time from the server.
TEST_F(ntp_server_test, chrony_accepts_the_answer)
{
    if (access("/usr/sbin/chronyd", X_OK) != 0)
        SKIP_FOR_MISSING_TOOL() << "chronyd is not installed";
    ntp_loop loop;
    std::string command = "/usr/sbin/chronyd -Q -t 8 -f /dev/null 'server 127.0.0.1 port " + std::to_string(port) +
                          " iburst maxsamples 1' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    int status = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_NE(output.find("System clock wrong by"), std::string::npos) << output;
}
