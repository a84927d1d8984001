// The real program with one trunk in its tables: at start the trunk's
// explicit address is discovered and reported, and an OPTIONS outside any
// dialog is answered only when it comes from that address (sipp bound to
// it), not from another address of the same host.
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
        const std::string text = method + " sip:4930@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP " + via_host +
                                 ";branch=z9hG4bK-" + call_id + "\r\nFrom: <sip:200@" + via_host +
                                 ">;tag=probe\r\nTo: <sip:4930@127.0.0.1>\r\nCall-ID: " + call_id +
                                 "\r\nCSeq: 1 " + method + "\r\nMax-Forwards: 70\r\n" + extra +
                                 "Content-Length: 0\r\n\r\n";
        send_text(text);
    }
};

using trunk_program = system_test;

TEST_F(trunk_program, options_are_answered_only_from_the_trunks_address)
{
    if (run_command("command -v sipp").empty())
        SKIP_FOR_MISSING_TOOL() << "sipp (sip-tester) is not installed";
    const int sip_port = free_udp_port();
    auto element = [](const char* name, const std::string& value) {
        return "<" + std::string(name) + ">" + value + "</" + name + ">";
    };
    std::string settings = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<pbx-config>";
    for (const char* closed : {"ip_http_port", "ip_https_port", "ip_ldap_port", "ip_ldaps_port", "ip_sip_tcp_port",
                               "ip_sip_tls_port", "ip_snmp_port", "ip_syslog_port"})
        settings += element(closed, "");
    settings += element("ip_sip_udp_port", "127.0.0.1:" + std::to_string(sip_port)) +
                element("ip_dhcp_monitor", "0") + "</pbx-config>";
    write_whole("pbx.xml", settings);
    // One trunk that does not register, known by its explicit address.
    run_command("mkdir -p trunks");
    write_whole("trunks/1.xml", "<?xml version=\"1.0\"?><row><name>carrier</name><type>static</type>"
                                "<aadr>127.0.0.5</aadr></row>");
    write_whole("trunks/index.txt", "2");
    const pid_t pid = spawn_program({"--no-daemon", "--dir", ".", "--log", "9", "--ignore-corrupt"});
    struct stopper {
        pid_t pid;
        ~stopper()
        {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } stop{pid};

    // Readiness: the discovery has published the trunk's address, and the
    // SIP port answers a keep-alive.
    ASSERT_TRUE(program_output_has("Trunk 1 (carrier) is associated with the following addresses: 127.0.0.5", 120000))
        << read_whole("output.txt");
    sip_socket probe(sip_port);
    std::string answer;
    for (int i = 0; i < 240 && answer.empty(); i++) {
        probe.send("NOTIFY", "probe-" + std::to_string(i), "Event: keep-alive\r\n");
        answer = probe.receive(500);
    }
    ASSERT_FALSE(answer.empty()) << "the started server sent no SIP answer";
    while (!probe.receive(200).empty()) {
    }

    // From 127.0.0.1 the OPTIONS is nobody's: the first answer is the BYE's.
    probe.send("OPTIONS", "not-the-trunk", "");
    probe.send("BYE", "answered-bye", "");
    answer = probe.receive(30000);
    EXPECT_NE(answer.find("Call-ID: answered-bye"), std::string::npos) << answer;

    // From the trunk's address it is answered.
    const std::string scenario = std::string(PBX_TEST_DATA) + "/sipp/trunk_options_from_trunk.xml";
    const std::string sipp_out = run_command("sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + scenario +
                                             " -m 1 -t u1 -i 127.0.0.5 -p 0 -recv_timeout 30000 -timeout 60s "
                                             "-nostdin 2>&1; echo \"exit=$?\"");
    EXPECT_NE(sipp_out.find("exit=0"), std::string::npos) << sipp_out;
    EXPECT_TRUE(program_output_has("Identify trunk (IP address match) carrier (1)", 30000));
}

}  // namespace
