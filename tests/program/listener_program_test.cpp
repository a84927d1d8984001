// The real program with its listener ports moved to free high ports in
// "pbx.xml": every configured listener shows in ss (iproute2) on IPv4 and,
// where the machine has it, on IPv6; a port already taken is logged and the
// server keeps running.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "system/program_runner.h"
#include "support/missing_tool.h"
#include "support/test_ports.h"
#include "system/system_fixture.h"

namespace {

// Reserved for this test process (support/test_ports.h): a port-0 bind
// closed again could be taken by another process before the program binds it.
int free_port(int)
{
    return reserved_test_port();
}

bool ipv6_available()
{
    const int fd = socket(AF_INET6, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in6 a = {};
    a.sin6_family = AF_INET6;
    const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

bool running(pid_t pid)
{
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == 0;
}

// "proto local-address:port" of every listening socket of the process.
std::set<std::string> sockets_of(pid_t pid)
{
    std::set<std::string> out;
    const std::string listing = run_command("ss -Hlntup 2>/dev/null");
    size_t at = 0;
    const std::string mark = "pid=" + std::to_string(pid) + ",";
    while (at < listing.size()) {
        size_t end = listing.find('\n', at);
        if (end == std::string::npos)
            end = listing.size();
        const std::string line = listing.substr(at, end - at);
        at = end + 1;
        if (line.find(mark) == std::string::npos)
            continue;
        char proto[16], state[32], local[128];
        int rq, sq;
        if (sscanf(line.c_str(), "%15s %31s %d %d %127s", proto, state, &rq, &sq, local) == 5)
            out.insert(std::string(proto) + " " + local);
    }
    return out;
}

using listener_program = system_test;

TEST_F(listener_program, configured_ports_listen_and_a_taken_port_is_logged)
{
    if (run_command("ss -V 2>/dev/null").empty())
        SKIP_FOR_MISSING_TOOL() << "ss (iproute2) is not installed";
    const bool six = ipv6_available();
    const int http = free_port(SOCK_STREAM), https = free_port(SOCK_STREAM), ldap = free_port(SOCK_STREAM),
              ldaps = free_port(SOCK_STREAM), sip_tcp = free_port(SOCK_STREAM), sip_tls = free_port(SOCK_STREAM),
              sip_udp = free_port(SOCK_DGRAM), snmp = free_port(SOCK_DGRAM), syslog = free_port(SOCK_DGRAM);
    // Another program holds one of the HTTP ports on IPv4.
    const int taken = free_port(SOCK_STREAM);
    // Close-on-exec: the program must not inherit it.
    const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(taken));
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(holder, 1), 0);

    auto element = [](const char* name, const std::string& value) {
        return "<" + std::string(name) + ">" + value + "</" + name + ">";
    };
    write_whole("pbx.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<pbx-config>" +
                               element("ip_http_port", std::to_string(http) + " " + std::to_string(taken)) +
                               element("ip_https_port", std::to_string(https)) +
                               element("ip_ldap_port", std::to_string(ldap)) +
                               element("ip_ldaps_port", std::to_string(ldaps)) +
                               element("ip_sip_tcp_port", std::to_string(sip_tcp)) +
                               element("ip_sip_tls_port", std::to_string(sip_tls)) +
                               element("ip_sip_udp_port", std::to_string(sip_udp)) +
                               element("ip_snmp_port", std::to_string(snmp)) +
                               element("ip_syslog_port", std::to_string(syslog)) + element("ip_dhcp_monitor", "0") +
                               "</pbx-config>");
    const pid_t pid = spawn_program({"--no-daemon", "--dir", ".", "--log", "9"});
    std::set<std::string> expected;
    for (int port : {http, https, ldap, ldaps, sip_tcp, sip_tls}) {
        expected.insert("tcp 0.0.0.0:" + std::to_string(port));
        if (six)
            expected.insert("tcp [::]:" + std::to_string(port));
    }
    for (int port : {sip_udp, snmp, syslog}) {
        expected.insert("udp 0.0.0.0:" + std::to_string(port));
        if (six)
            expected.insert("udp [::]:" + std::to_string(port));
    }
    if (six)
        expected.insert("tcp [::]:" + std::to_string(taken));
    std::set<std::string> found;
    for (int i = 0; i < 300 && running(pid); i++) {
        found = sockets_of(pid);
        bool all = true;
        for (const std::string& e : expected)
            all = all && found.count(e) == 1;
        if (all)
            break;
        usleep(100000);
    }
    for (const std::string& e : expected)
        EXPECT_EQ(found.count(e), 1u) << e;
    EXPECT_EQ(found.count("tcp 0.0.0.0:" + std::to_string(taken)), 0u);
    // No default port was opened besides (the other sockets are the
    // ephemeral ones of the DNS clients and the loopback pair).
    for (const std::string& f : found) {
        const std::string port = f.substr(f.rfind(':') + 1);
        for (const char* default_port : {"80", "443", "5060", "5061", "161", "514", "2345", "2346", "67"})
            EXPECT_NE(port, default_port) << f;
    }
    usleep(200000);
    EXPECT_TRUE(running(pid));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(holder);
    const std::string output = read_whole("output.txt");
    EXPECT_NE(output.find("TCP(IPv4): Could not bind socket to port " + std::to_string(taken) +
                          " on IP 0.0.0.0 (EADDRINUSE)"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("Could not open TCP port " + std::to_string(taken)), std::string::npos);
}

} // namespace
