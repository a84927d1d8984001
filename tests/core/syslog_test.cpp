#include "net/syslog_client.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/log_writer.h"
#include "log_fixture.h"
#include "support/own_network.h"

namespace {

std::string text_of(const str& s)
{
    return std::string(s.data(), static_cast<size_t>(s.length()));
}

// A syslog collector on loopback: a python3 UDP socket that prints its port,
// then each datagram it receives as one line of hex, and ends after count
// datagrams or 60 s of silence (only a failing test waits that long).
class python_receiver {
public:
    python_receiver(const char* host, int count)
    {
        script = "/tmp/syslog_receiver_" + std::to_string(getpid()) + ".py";
        std::ofstream(script) << "import socket, sys\n"
                                 "host, count = sys.argv[1], int(sys.argv[2])\n"
                                 "family = socket.AF_INET6 if ':' in host else socket.AF_INET\n"
                                 "s = socket.socket(family, socket.SOCK_DGRAM)\n"
                                 "s.bind((host, 0))\n"
                                 "s.settimeout(60)\n"
                                 "print(s.getsockname()[1], flush=True)\n"
                                 "for _ in range(count):\n"
                                 "    try:\n"
                                 "        data = s.recv(65536)\n"
                                 "    except socket.timeout:\n"
                                 "        break\n"
                                 "    print(data.hex(), flush=True)\n";
        std::string command = "/usr/bin/python3 " + script + " " + host + " " + std::to_string(count);
        pipe = popen(command.c_str(), "r");
        if (pipe) {
            std::string first = next_line();
            port = first.empty() ? 0 : std::stoi(first);
        }
    }
    ~python_receiver()
    {
        if (pipe)
            pclose(pipe);
        unlink(script.c_str());
    }
    // The next datagram, "" when the receiver ended.
    std::string datagram()
    {
        std::string hex = next_line();
        std::string bytes;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        return bytes;
    }

    int port = 0;

private:
    std::string next_line()
    {
        next_line_cache.clear();
        char buffer[8192];
        while (fgets(buffer, sizeof buffer, pipe)) {
            next_line_cache += buffer;
            if (!next_line_cache.empty() && next_line_cache.back() == '\n') {
                next_line_cache.pop_back();
                break;
            }
        }
        return next_line_cache;
    }

    std::string script;
    FILE* pipe = nullptr;
    std::string next_line_cache;
};

bool ipv6_loopback_available()
{
    int fd = socket(AF_INET6, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in6 sa = {};
    sa.sin6_family = AF_INET6;
    sa.sin6_addr = in6addr_loopback;
    bool ok = bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    close(fd);
    return ok;
}

std::string stamp_of(time_t t)
{
    struct tm local;
    localtime_r(&t, &local);
    char buffer[32];
    strftime(buffer, sizeof buffer, "%b %d %H:%M:%S", &local);
    return buffer;
}

std::string host_name()
{
    char buffer[128] = {};
    gethostname(buffer, sizeof buffer - 1);
    return buffer;
}

class syslog_test : public log_fixture {};

TEST_F(syslog_test, line_form)
{
    struct tm t = {};
    t.tm_mon = 2;
    t.tm_mday = 7;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 3;
    EXPECT_EQ(text_of(syslog_format_line(9, str("pbx1"), str("abc"), str(), t)), "<135>Mar 07 09:05:03 pbx1 abc ");
    EXPECT_EQ(text_of(syslog_format_line(1, str("h"), str("a"), str("b"), t)), "<129>Mar 07 09:05:03 h a b");
    t.tm_mon = 12;   // out of range: January
    EXPECT_EQ(text_of(syslog_format_line(5, str("h"), str("a"), str(), t)), "<133>Jan 07 09:05:03 h a ");

    const int priorities[] = {128, 129, 130, 131, 132, 133, 133, 134, 135, 135, 135};
    for (int level = 0; level <= 10; level++) {
        std::string expected = "<" + std::to_string(priorities[level]) + ">";
        EXPECT_EQ(text_of(syslog_format_line(level, str("h"), str("x"), str(), t)).substr(0, 5), expected) << level;
    }
}

TEST_F(syslog_test, a_collector_on_loopback_receives_each_log_line)
{
    python_receiver receiver("127.0.0.1", 5);
    ASSERT_GT(receiver.port, 0) << "python3 receiver did not start";
    std::string destination = "127.0.0.1:" + std::to_string(receiver.port);
    set_syslog_server(str(destination.c_str()));
    ASSERT_TRUE(global_syslog_client().is_enabled());
    EXPECT_EQ(text_of(global_log.records.back().text), "syslog messages will be sent to " + destination);

    const time_t now = 1709802303;
    set_log_clock_ms(static_cast<uint64_t>(now) * 1000);
    log_add_message_global(fac_sip, 1, 0, str("level one"), str());
    log_add_message_global(fac_sip, 6, 0, str("level six"), str());
    log_add_message_global(fac_sip, 7, 0, str("level seven"), str("extra text"));
    log_add_message_global(fac_sip, 9, 0, str("level nine"), str());
    const std::string long_text(1500, 'x');
    log_add_message_global(fac_sip, 5, 0, str(long_text.c_str()), str());
    drain_log_writer_queue();

    const std::string prefix = stamp_of(now) + " " + host_name() + " ";
    EXPECT_EQ(receiver.datagram(), "<129>" + prefix + "level one ");
    EXPECT_EQ(receiver.datagram(), "<133>" + prefix + "level six ");
    EXPECT_EQ(receiver.datagram(), "<134>" + prefix + "level seven extra text");
    EXPECT_EQ(receiver.datagram(), "<135>" + prefix + "level nine ");
    std::string cut = receiver.datagram();
    EXPECT_EQ(cut.size(), 1024u);
    EXPECT_EQ(cut, ("<133>" + prefix + long_text).substr(0, 1024));
}

TEST_F(syslog_test, an_ipv6_collector_in_brackets)
{
    if (!ipv6_loopback_available())
        GTEST_SKIP() << "no IPv6 loopback";
    python_receiver receiver("::1", 1);
    ASSERT_GT(receiver.port, 0);
    set_syslog_server(str(("[::1]:" + std::to_string(receiver.port)).c_str()));
    ASSERT_TRUE(global_syslog_client().is_enabled());
    log_add_message_global(fac_app, 3, 0, str("over six"), str());
    drain_log_writer_queue();
    std::string got = receiver.datagram();
    EXPECT_EQ(got.substr(0, 5), "<131>");
    EXPECT_NE(got.find(" over six "), std::string::npos);
}

// While the suite runs, a program that another test started may hold UDP
// port 514 of every address (its syslog listener's default). As root the
// test runs again in a network namespace of its own, where nothing else
// binds; the variable tells that run that it is the one in the namespace.
constexpr const char* own_network_variable = "PBX_SYSLOG_OWN_NETWORK";

TEST_F(syslog_test, without_a_port_lines_go_to_514)
{
    const bool in_own_network = std::getenv(own_network_variable) != nullptr;
    if (!in_own_network && own_network_namespace_available()) {
        const std::string output =
            run_in_own_network(own_network_variable, "syslog_test.without_a_port_lines_go_to_514");
        EXPECT_NE(output.find("\nexit=0\n"), std::string::npos) << output;
        EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
        EXPECT_EQ(output.find("[  SKIPPED ]"), std::string::npos) << output;
        return;
    }
    if (in_own_network) {
        ASSERT_TRUE(bring_loopback_up());
    }
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(514);
    inet_pton(AF_INET, "127.0.0.3", &sa.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        close(fd);
        GTEST_SKIP() << "cannot bind 127.0.0.3:514";
    }
    set_syslog_server(str("127.0.0.3"));
    log_add_message_global(fac_app, 2, 0, str("to the default port"), str());
    drain_log_writer_queue();
    pollfd p = {fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    char buffer[2048];
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    close(fd);
    ASSERT_GT(n, 0);
    std::string got(buffer, static_cast<size_t>(n));
    EXPECT_EQ(got.substr(0, 5), "<130>");
    EXPECT_NE(got.find("to the default port "), std::string::npos);
}

TEST_F(syslog_test, a_host_name_is_refused_and_nothing_is_sent)
{
    set_syslog_server(str("127.0.0.1:1514"));
    ASSERT_TRUE(global_syslog_client().is_enabled());
    const char* refused[] = {"localhost:514", "syslog.example.com", "1.2.3", "127.0.0.1:70000"};
    for (const char* destination : refused) {
        clear_log();
        set_syslog_server(str(destination));
        EXPECT_FALSE(global_syslog_client().is_enabled()) << destination;
        ASSERT_EQ(global_log.records.size(), 1u);
        EXPECT_EQ(global_log.records[0].level, 0);
        EXPECT_EQ(global_log.records[0].facility, fac_app);
        EXPECT_NE(text_of(global_log.records[0].text).find(destination), std::string::npos);
    }
    log_add_message_global(fac_app, 2, 0, str("not queued"), str());
    EXPECT_TRUE(log_writer_queue.empty());
}

TEST_F(syslog_test, clearing_the_setting_disables_the_sender)
{
    set_syslog_server(str("127.0.0.1:1514"));
    clear_log();
    set_syslog_server(str());
    EXPECT_FALSE(global_syslog_client().is_enabled());
    ASSERT_EQ(global_log.records.size(), 1u);
    EXPECT_EQ(text_of(global_log.records[0].text), "syslog is disabled on the PBX");
    EXPECT_EQ(global_log.records[0].level, 7);
    log_add_message_global(fac_app, 2, 0, str("not queued"), str());
    EXPECT_TRUE(log_writer_queue.empty());
    // The host name is read again at each open.
    set_syslog_server(str("127.0.0.1:1514"));
    EXPECT_EQ(text_of(syslog_hostname()), host_name());
}

}  // namespace
