// The real program with SIP over UDP on a free loopback port, driven by
// sipp and by a plain socket: requests outside a dialog get the answers the
// server gives itself, scanners and unknown OPTIONS get none.
//
// The answers leave the server half through the transaction layer and the
// control half's send event, so the whole SIP road is crossed both ways.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "system/program_runner.h"
#include "sip_udp_socket.h"
#include "support/missing_tool.h"
#include "system/system_fixture.h"

namespace {

// A probe on a free port of loopback that sends requests to the server's
// SIP port.
struct sip_socket : sip_udp_socket {
    using sip_udp_socket::sip_udp_socket;

    void send(const std::string& method, const std::string& call_id, const std::string& extra) const
    {
        const std::string via_host = "127.0.0.1:" + std::to_string(local_port);
        const std::string text = method + " sip:100@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP " + via_host +
                                 ";branch=z9hG4bK-" + call_id + "\r\nFrom: <sip:200@" + via_host +
                                 ">;tag=probe\r\nTo: <sip:100@127.0.0.1>\r\nCall-ID: " + call_id +
                                 "\r\nCSeq: 1 " + method + "\r\nMax-Forwards: 70\r\n" + extra +
                                 "Content-Length: 0\r\n\r\n";
        send_text(text);
    }
};

// The settings file of a program whose only open ports are SIP over UDP
// on loopback and, with a tcp_port, SIP over TCP on loopback.
void write_sip_only_settings(int sip_port, int tcp_port = 0)
{
    auto element = [](const char* name, const std::string& value) {
        return "<" + std::string(name) + ">" + value + "</" + name + ">";
    };
    std::string settings = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<pbx-config>";
    for (const char* closed : {"ip_http_port", "ip_https_port", "ip_ldap_port", "ip_ldaps_port", "ip_sip_tcp_port",
                               "ip_sip_tls_port", "ip_snmp_port", "ip_syslog_port"})
        if (tcp_port == 0 || std::string(closed) != "ip_sip_tcp_port")
            settings += element(closed, "");
    settings += element("ip_sip_udp_port", "127.0.0.1:" + std::to_string(sip_port));
    if (tcp_port != 0)
        settings += element("ip_sip_tcp_port", "127.0.0.1:" + std::to_string(tcp_port));
    settings += element("ip_dhcp_monitor", "0") + "</pbx-config>";
    write_whole("pbx.xml", settings);
}

// The program started on the settings of write_sip_only_settings, killed
// when the test ends.
struct started_program {
    pid_t pid;
    explicit started_program(int sip_port, int tcp_port = 0)
    {
        write_sip_only_settings(sip_port, tcp_port);
        pid = spawn_program({"--no-daemon", "--dir", ".", "--log", "9"});
    }
    started_program(const started_program&) = delete;
    started_program& operator=(const started_program&) = delete;
    ~started_program()
    {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

// Readiness: a keep-alive NOTIFY is answered as soon as the port is open
// and the halves pass packets and answers. The first answer, "" when none
// came.
std::string keep_alive_answer(const sip_socket& probe)
{
    std::string answer;
    for (int i = 0; i < 240 && answer.empty(); i++) {
        probe.send("NOTIFY", "probe-" + std::to_string(i), "Event: keep-alive\r\n");
        answer = probe.receive(500);
    }
    return answer;
}

using sip_dispatch_program = system_test;

TEST_F(sip_dispatch_program, a_started_server_answers_requests_outside_a_dialog)
{
    if (run_command("command -v sipp").empty())
        SKIP_FOR_MISSING_TOOL() << "sipp (sip-tester) is not installed";
    const int sip_port = free_udp_port();
    const started_program program(sip_port);

    sip_socket probe(sip_port);
    std::string answer = keep_alive_answer(probe);
    ASSERT_FALSE(answer.empty()) << "the started server sent no SIP answer";
    EXPECT_EQ(answer.rfind("SIP/2.0 200 Keep Alive\r\n", 0), 0u) << answer;
    while (!probe.receive(200).empty()) {
    }

    // An OPTIONS from an address that is neither registered nor a trunk,
    // and a scanner, get nothing: the first answer is the BYE's.
    probe.send("OPTIONS", "silent-options", "");
    probe.send("INFO", "silent-scanner", "User-Agent: friendly-scanner/1.0\r\n");
    probe.send("BYE", "answered-bye", "");
    answer = probe.receive(30000);
    EXPECT_EQ(answer.rfind("SIP/2.0 481 Call/Transaction Does Not Exist\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("Call-ID: answered-bye"), std::string::npos) << answer;
    EXPECT_TRUE(program_output_has("Traffic from 127.0.0.1 ignored because of user-agent friendly-scanner", 30000));

    // sipp as the peer: BYE 481, INFO 501, NOTIFY 404, keep-alive 200.
    const std::string scenario = std::string(PBX_TEST_DATA) + "/sipp/out_of_dialog.xml";
    const std::string sipp_out = run_command("sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + scenario +
                                             " -m 1 -t u1 -i 127.0.0.1 -p 0 -recv_timeout 30000 -timeout 60s "
                                             "-nostdin 2>&1; echo \"exit=$?\"");
    EXPECT_NE(sipp_out.find("exit=0"), std::string::npos) << sipp_out;
}

}  // namespace

namespace {

TEST_F(sip_dispatch_program, a_caller_nobody_vouches_for_hears_trying_then_403)
{
    if (run_command("command -v sipp").empty())
        SKIP_FOR_MISSING_TOOL() << "sipp (sip-tester) is not installed";
    const int sip_port = free_udp_port();
    const started_program program(sip_port);
    sip_socket probe(sip_port);
    ASSERT_FALSE(keep_alive_answer(probe).empty()) << "the started server sent no SIP answer";

    // With no trunk or account to vouch for the caller, the caller check
    // has the call challenged as a wrong password would be (401, then 401
    // to the answer), so that nothing tells the caller no such account
    // exists.
    const std::string scenario = std::string(PBX_TEST_DATA) + "/sipp/caller_challenged.xml";
    const std::string sipp_out = run_command("sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + scenario +
                                             " -au 200 -ap guess -m 1 -t u1 -i 127.0.0.1 -p 0 -mp 0 -recv_timeout 30000 "
                                             "-timeout 60s -nostdin 2>&1; echo \"exit=$?\"");
    EXPECT_NE(sipp_out.find("exit=0"), std::string::npos) << sipp_out;
    EXPECT_TRUE(program_output_has("Received incoming call without trunk information and user has not been found", 30000));
}

}  // namespace

namespace {

// RFC 4475 requests that must be refused, each sent as a datagram from its
// own loopback socket: the answer the RFC names comes back to that socket,
// although their Via names another transport (scalar02), a version nobody
// speaks (badvers), or their lengths contradict each other (mcl01).
TEST_F(sip_dispatch_program, refused_torture_requests_are_answered_at_their_source)
{
    const int sip_port = free_udp_port();
    const started_program program(sip_port);
    {
        sip_socket probe(sip_port);
        ASSERT_FALSE(keep_alive_answer(probe).empty()) << "the started server sent no SIP answer";
    }
    struct {
        const char* file;
        uint32_t source;  // a loopback address
        const char* status_line;
    } cases[] = {
        {"scalar02.sip", INADDR_LOOPBACK, "SIP/2.0 400 "},
        {"badvers.sip", INADDR_LOOPBACK + 1, "SIP/2.0 505 "},
        {"mcl01.sip", INADDR_LOOPBACK + 2, "SIP/2.0 400 "},
        {"baddn.sip", INADDR_LOOPBACK, "SIP/2.0 400 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string text = read_whole(std::string(PBX_TEST_DATA) + "/sip/rfc4475/" + c.file);
        ASSERT_FALSE(text.empty());
        const size_t call_id = text.find("Call-ID: ");
        ASSERT_NE(call_id, std::string::npos);
        const std::string id_line = text.substr(call_id, text.find("\r\n", call_id) - call_id);
        sip_socket phone(sip_port, c.source);
        phone.send_text(text);
        const std::string answer = phone.receive(30000);
        EXPECT_EQ(answer.rfind(c.status_line, 0), 0u) << answer << read_whole("output.txt");
        EXPECT_NE(answer.find(id_line), std::string::npos) << answer;
    }
}

}  // namespace

namespace {

// Over TCP, a message whose lengths contradict each other cannot be framed
// past: the program answers it with 400 on the connection and then closes
// the connection.
TEST_F(sip_dispatch_program, a_stream_that_cannot_be_framed_gets_its_refusal_then_closes)
{
    const int sip_port = free_udp_port();
    const int tcp_port = free_tcp_port();
    const started_program program(sip_port, tcp_port);
    ASSERT_TRUE(program_output_has("TCP(IPv4): Opening socket on 127.0.0.1:" + std::to_string(tcp_port), 60000))
        << read_whole("output.txt");

    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct closer {
        int fd;
        ~closer() { close(fd); }
    } close_fd{fd};
    sockaddr_in server = {};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(static_cast<uint16_t>(tcp_port));
    ASSERT_TRUE(wait_until(
        [&] { return connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0; }, 60000));
    const std::string text = read_whole(std::string(PBX_TEST_DATA) + "/sip/rfc4475/mcl01.sip");
    ASSERT_FALSE(text.empty());
    ASSERT_EQ(send(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    // Everything the program sends until it closes the connection.
    std::string got;
    bool closed = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!closed && std::chrono::steady_clock::now() < end) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 500) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            closed = true;
        else
            got.append(buffer, size_t(n));
    }
    EXPECT_EQ(got.rfind("SIP/2.0 400 ", 0), 0u) << got << read_whole("output.txt");
    EXPECT_NE(got.find("Call-ID: mcl01.fhn2323orihawfdoa3o4r52o3irsdf"), std::string::npos) << got;
    EXPECT_TRUE(closed) << "the connection stayed open";
}

}  // namespace
