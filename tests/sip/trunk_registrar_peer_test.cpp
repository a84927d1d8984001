// A trunk registering with sipp as its registrar over UDP on loopback. The
// test stands in for the control half's part: it assembles the posted send
// events with the address of its own socket, writes them to sipp, and hands
// what comes back to the transaction layer and the response dispatch the
// way the entry does. The trunk's timers are checked by their armed delays
// and then run at once.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>
#include <set>
#include <regex>
#include <sstream>

#include "support/missing_tool.h"
#include "support/test_ports.h"
#include "net/udp_socket.h"
#include "server/srv_trunks.h"
#include "sip/packet_assembly.h"
#include "sip/sip_entry.h"
#include "sip/transaction.h"
#include "sip/trunk_registration.h"
#include "support/log_capture.h"
#include "system/threads.h"
#include "transaction_fixture.h"
#include "trunk_fixture.h"

extern char** environ;

namespace {

const str loopback("\x7f\x00\x00\x01", 4);
const char* const sipp = "/usr/bin/sipp";

// Reserved for this test process (support/test_ports.h): a port-0 bind
// closed again could be taken by another process before the peer binds it.
int free_udp_port()
{
    return reserved_test_port();
}

// Whether some socket is bound to the UDP port on 127.0.0.1 or any address.
bool udp_port_bound(int port)
{
    std::ifstream table("/proc/net/udp");
    std::string line;
    char wanted[16];
    snprintf(wanted, sizeof wanted, ":%04X ", port);
    while (std::getline(table, line))
        if (line.find(wanted) != std::string::npos &&
            (line.find("0100007F" + std::string(wanted)) != std::string::npos ||
             line.find("00000000" + std::string(wanted)) != std::string::npos))
            return true;
    return false;
}

// Whether some socket listens on the TCP port.
bool tcp_port_listening(int port)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    char wanted[16];
    snprintf(wanted, sizeof wanted, ":%04X ", port);
    while (std::getline(table, line)) {
        const size_t at = line.find(wanted);
        // The local address comes first; state 0A is LISTEN.
        if (at != std::string::npos && at < 20 && line.find(" 0A ", at) == at + 19)
            return true;
    }
    return false;
}

class trunk_registrar_peer_test : public transaction_test {
protected:
    void SetUp() override
    {
        clear_sent_sip_messages();
        transaction_test::SetUp();
        clear_srvtrunks();
        if (access(sipp, X_OK) != 0)
            SKIP_FOR_MISSING_TOOL() << "sipp (sip-tester) is not installed (make setup)";
        ASSERT_TRUE(socket.open(0, loopback, false));
        char folder[] = "/tmp/pbx-trunk-registrar-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        work = folder;
    }
    void TearDown() override
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        socket.close();
        clear_srvtrunks();
        transaction_test::TearDown();
        if (!work.empty())
            std::system(("rm -rf " + work).c_str());
    }
    void start_registrar(const char* scenario_file = "trunk_registrar.xml", bool tcp = false)
    {
        registrar_port = free_udp_port();
        ASSERT_GT(registrar_port, 0);
        const std::string scenario = std::string(PBX_TEST_DATA) + "/sipp/" + scenario_file;
        std::vector<std::string> args = {sipp,        "-sf",    scenario,        "-i",       "127.0.0.1",
                                         "-p",        std::to_string(registrar_port), "-t", tcp ? "t1" : "u1",
                                         "-m",        "1",      "-nostdin",      "-timeout", "300s",
                                         "-recv_timeout", "120000", "-trace_err", "-error_file",
                                         work + "/errors.log"};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string out = work + "/sipp.out";
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ASSERT_EQ(posix_spawn(&pid, sipp, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // Ready once its socket is bound; generous for a loaded machine.
        bool bound = false;
        for (int i = 0; i < 600 && !bound; i++) {
            bound = tcp ? tcp_port_listening(registrar_port) : udp_port_bound(registrar_port);
            if (!bound)
                poll(nullptr, 0, 100);
        }
        ASSERT_TRUE(bound) << "sipp did not bind its port: " << sipp_output();
    }
    std::string sipp_output()
    {
        std::ifstream in(work + "/sipp.out");
        std::stringstream text;
        text << in.rdbuf();
        std::ifstream errors(work + "/errors.log");
        text << errors.rdbuf();
        return text.str();
    }
    // The control half's part: every posted packet onto the wire. Returns
    // the texts sent; trunk-status events are kept.
    std::vector<std::string> pump()
    {
        std::vector<std::string> texts;
        for (const trunk_event& e : take_trunk_events()) {
            if (e.tag == 80) {
                // The discovery's report of the trunk's addresses carries
                // no status; the registration's events do.
                (e.status.is_empty() ? discoveries : statuses).push_back(e);
                continue;
            }
            str method;
            const str wire = assemble_sip_packet(e.pieces, ip_address(loopback, socket.get_local_port()), str(),
                                                 str("udp"), method);
            socket.set_destination(e.destination);
            EXPECT_TRUE(socket.send(wire));
            texts.push_back(to_std(wire));
        }
        return texts;
    }
    // sipp's next answer, handed on as the entry does.
    int answer()
    {
        pollfd p{socket.get_fd(), POLLIN, 0};
        if (poll(&p, 1, 60000) != 1)
            return 0;
        str datagram;
        ip_address source;
        if (!socket.receive(datagram, source))
            return 0;
        sip_message m(datagram);
        m.remote = source;
        m.transport = sip_transport(1);
        m.connection = str("udp:0");
        const int status = m.status;
        if (!message_repetition(m, str("udp")))
            travel_backward(m);
        return status;
    }
    // The one REGISTER (or OPTIONS) that left.
    std::string one_register(const char* method = "REGISTER")
    {
        const std::vector<std::string> sent = pump();
        EXPECT_EQ(sent.size(), 1u);
        if (sent.empty())
            return "";
        EXPECT_EQ(sent[0].rfind(std::string(method) + " sip:127.0.0.1:" + std::to_string(registrar_port) + " SIP/2.0",
                                0),
                  0u)
            << sent[0];
        return sent[0];
    }
    void expect_sipp_success()
    {
        int status = -1;
        bool exited = false;
        for (int i = 0; i < 1200 && !exited; i++) {
            exited = waitpid(pid, &status, WNOHANG) == pid;
            if (!exited)
                poll(nullptr, 0, 100);
        }
        if (exited)
            pid = 0;
        EXPECT_TRUE(exited && WIFEXITED(status) && WEXITSTATUS(status) == 0) << sipp_output();
    }
    static std::string header(const std::string& text, const char* name)
    {
        std::smatch m;
        return std::regex_search(text, m, std::regex(std::string("\r\n") + name + ": ([^\r]*)")) ? m[1].str() : "";
    }

    udp_socket socket;
    pid_t pid = 0;
    int registrar_port = 0;
    std::string work;
    std::vector<trunk_event> statuses;
    std::vector<trunk_event> discoveries;
};

}  // namespace

TEST_F(trunk_registrar_peer_test, registers_answers_the_challenge_refreshes_and_retries)
{
    start_registrar();
    srv_trunk& t = make_trunk();
    t.reg_registrar = str(("127.0.0.1:" + std::to_string(registrar_port)).c_str());
    t.send_instance_id = true;
    t.start_registration();

    // The first REGISTER: outbound, line, instance, an hour; it follows the
    // discovery, which found no address to resolve.
    const std::string first = one_register();
    EXPECT_EQ(discoveries.size(), 1u);
    EXPECT_EQ(header(first, "Supported"), "outbound");
    EXPECT_EQ(header(first, "Expires"), "3600");
    const std::string contact = header(first, "Contact");
    EXPECT_NE(contact.find(";line=" + to_std(t.line)), std::string::npos) << contact;
    EXPECT_NE(contact.find("+sip.instance=\"<urn:uuid:6a0c7b52-1d3e-4f6a-8b9c-0d1e2f3a4b5c>\""), std::string::npos)
        << contact;
    EXPECT_NE(contact.find("@127.0.0.1:" + std::to_string(socket.get_local_port()) + ";transport=udp"),
              std::string::npos)
        << contact;

    // The 401 with qop is answered by the transaction layer.
    ASSERT_EQ(answer(), 401) << sipp_output();
    const std::string second = one_register();
    const std::string authorization = header(second, "Authorization");
    EXPECT_EQ(authorization.rfind("Digest ", 0), 0u) << authorization;
    EXPECT_NE(authorization.find("username=\"4930\""), std::string::npos) << authorization;
    EXPECT_NE(authorization.find("realm=\"carrier.example\""), std::string::npos) << authorization;
    EXPECT_NE(authorization.find("qop=auth"), std::string::npos) << authorization;
    EXPECT_NE(authorization.find("nc=00000001"), std::string::npos) << authorization;

    // 200 with expires=120: the refresh in 120 x 128 / 256 seconds.
    ASSERT_EQ(answer(), 200) << sipp_output();
    EXPECT_TRUE(t.registered);
    ASSERT_TRUE(t.refresh_timer.is_armed());
    EXPECT_EQ(t.refresh_timer.seconds_left(), 60);
    EXPECT_TRUE(log_has("Trunk 7: setup callback to send re-registration after 60 seconds"));
    pump();
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(to_std(statuses[0].status), "200 OK");
    EXPECT_EQ(to_std(statuses[0].minor), "60 s");
    EXPECT_EQ(t.flow_address, ip_address(loopback, registrar_port));

    // The refresh goes over the flow with the next nonce count.
    fire(t.refresh_timer);
    const std::string refresh = one_register();
    EXPECT_NE(header(refresh, "Authorization").find("nc=00000002"), std::string::npos) << refresh;

    // 500: the retry after 60 seconds.
    ASSERT_EQ(answer(), 500) << sipp_output();
    EXPECT_FALSE(t.registered);
    EXPECT_TRUE(log_has("Registration on trunk 7 (carrier) failed with code 500. Retry in 60 seconds"));
    EXPECT_EQ(t.refresh_timer.seconds_left(), 60);
    pump();
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(to_std(statuses[1].status), "500 Server Internal Error");
    EXPECT_EQ(to_std(statuses[1].minor), "Registration failed, retry after 60 seconds");

    fire(t.refresh_timer);
    const std::string retry = one_register();
    EXPECT_EQ(header(retry, "Authorization"), "") << "the failure dropped the stored answer";
    ASSERT_EQ(answer(), 200) << sipp_output();
    EXPECT_EQ(t.refresh_timer.seconds_left(), 1800);
    pump();
    ASSERT_EQ(statuses.size(), 3u);
    // A registration of the report period or longer is reported on its own.
    EXPECT_TRUE(std::regex_match(to_std(statuses[2].metrics),
                                 std::regex("x-RegData: RPN=127\\.0\\.0\\.1\r\nx-RegMetrics: RRD=[0-9]+ RRS=200\r\n")))
        << to_std(statuses[2].metrics);

    expect_sipp_success();
}

TEST_F(trunk_registrar_peer_test, an_options_trunk_probes_every_30_seconds_and_keeps_the_path_with_stun)
{
    start_registrar("trunk_options_probe.xml");
    srv_trunk& t = make_trunk("options");
    const std::string far = "127.0.0.1:" + std::to_string(registrar_port);
    t.reg_registrar = str(far.c_str());
    t.outbound_proxy = str(("sip:" + far + ";keepalive=stun").c_str());
    t.start_registration();
    const std::string probe = one_register("OPTIONS");
    EXPECT_EQ(header(probe, "Allow"),
              "REGISTER, OPTIONS, INVITE, ACK, CANCEL, BYE, SUBSCRIBE, NOTIFY, PRACK, REFER, INFO, UPDATE");
    ASSERT_EQ(answer(), 200) << sipp_output();
    EXPECT_EQ(t.refresh_timer.seconds_left(), 30);
    ASSERT_EQ(t.keepalive_mode, keepalive_stun);
    EXPECT_EQ(t.keepalive_timer.seconds_left(), 20);

    // The STUN Binding Request leaves over the flow to the far end.
    fire(t.keepalive_timer);
    const std::vector<std::string> stun = pump();
    ASSERT_EQ(stun.size(), 1u);
    ASSERT_EQ(stun[0].size(), 28u);
    EXPECT_EQ(stun[0].substr(0, 4), std::string("\x00\x01\x00\x08", 4));
    EXPECT_EQ(stun[0].substr(20), std::string("\x00\x03\x00\x04\x00\x00\x00\x00", 8));
    EXPECT_EQ(t.keepalive_timer.seconds_left(), 20);

    fire(t.refresh_timer);
    one_register("OPTIONS");
    ASSERT_EQ(answer(), 200) << sipp_output();
    EXPECT_EQ(t.refresh_timer.seconds_left(), 30);
    expect_sipp_success();
}
namespace {

// The control half's client connection to the registrar, played by the
// test: what the send events carry is written to it as the control half
// would.
class stream_link {
public:
    ~stream_link()
    {
        if (fd >= 0)
            close(fd);
    }
    bool connect_to(int port)
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(port));
        return fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    bool write_all(const std::string& bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += size_t(n);
        }
        return true;
    }
    // One message without body; "" after the generous limit.
    std::string read_message()
    {
        while (true) {
            const size_t end = buffered.find("\r\n\r\n");
            if (end != std::string::npos) {
                const std::string message = buffered.substr(0, end + 4);
                buffered.erase(0, end + 4);
                return message;
            }
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 60000) != 1)
                return "";
            char chunk[2048];
            const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                return "";
            buffered.append(chunk, size_t(n));
        }
    }
    int fd = -1;
    std::string buffered;
};

}  // namespace

TEST_F(trunk_registrar_peer_test, a_tcp_flow_sends_crlf_every_30_seconds)
{
    start_registrar("trunk_registrar_tcp.xml", true);
    stream_link link;
    ASSERT_TRUE(link.connect_to(registrar_port));
    const std::string far = "127.0.0.1:" + std::to_string(registrar_port);
    const str connection(("ctcp:" + far).c_str());
    srv_trunk& t = make_trunk();
    t.reg_registrar = str(far.c_str());
    t.outbound_proxy = str(("sip:" + far + ";transport=tcp").c_str());

    // Writes what the server half posted; the REGISTERs go to the link.
    auto write_posted = [&]() {
        std::vector<std::string> written;
        for (const trunk_event& e : take_trunk_events()) {
            if (e.tag != 58)
                continue;
            str method;
            const str wire =
                assemble_sip_packet(e.pieces, ip_address(loopback, 5060), str(), str("tcp"), method);
            EXPECT_TRUE(link.write_all(to_std(wire)));
            written.push_back(to_std(wire));
        }
        return written;
    };
    auto hand_on = [&](const std::string& text) {
        sip_message m(str(text.data(), int(text.size())));
        m.remote = ip_address(loopback, registrar_port);
        m.transport = sip_transport(2);
        m.connection = connection;
        const int status = m.status;
        if (!message_repetition(m, str("tcp")))
            travel_backward(m);
        return status;
    };

    t.start_registration();
    std::vector<std::string> written = write_posted();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].rfind("REGISTER sip:" + far + " SIP/2.0\r\nVia: SIP/2.0/TCP ", 0), 0u) << written[0];
    ASSERT_EQ(hand_on(link.read_message()), 200) << sipp_output();
    EXPECT_EQ(t.flow_transport, sip_transport(2));
    EXPECT_EQ(t.flow_connection, connection);
    ASSERT_EQ(t.keepalive_mode, keepalive_crlf);
    EXPECT_EQ(t.keepalive_timer.seconds_left(), 30);

    for (int tick = 0; tick < 2; tick++) {
        fire(t.keepalive_timer);
        std::vector<trunk_event> sent;
        for (const trunk_event& e : take_trunk_events())
            if (e.tag == 58)
                sent.push_back(e);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].connection, connection);
        str method;
        const std::string bytes =
            to_std(assemble_sip_packet(sent[0].pieces, ip_address(loopback, 5060), str(), str("tcp"), method));
        EXPECT_EQ(bytes, "\r\n");
        EXPECT_TRUE(link.write_all(bytes));
        EXPECT_EQ(t.keepalive_timer.seconds_left(), 30);
    }

    // The registrar still reads the connection after the keep-alives.
    fire(t.refresh_timer);
    written = write_posted();
    ASSERT_EQ(written.size(), 1u);
    ASSERT_EQ(hand_on(link.read_message()), 200) << sipp_output();
    EXPECT_TRUE(t.registered);
    expect_sipp_success();
}

TEST_F(trunk_registrar_peer_test, explicit_addresses_are_discovered_and_then_the_trunk_registers)
{
    start_registrar("trunk_registrar_once.xml");
    srv_trunk& t = make_trunk();
    t.reg_registrar = str(("127.0.0.1:" + std::to_string(registrar_port)).c_str());
    t.aadr = str("127.0.0.1 192.0.2.40:5080");
    t.start_registration();

    // The discovery publishes the explicit addresses, as written, before
    // the REGISTER leaves.
    const std::string first = one_register();
    const std::set<str> addresses = {str("127.0.0.1"), str("192.0.2.40:5080")};
    EXPECT_EQ(t.inbound_addresses, addresses);
    EXPECT_TRUE(t.trusted_addresses.empty());
    ASSERT_EQ(discoveries.size(), 1u);
    EXPECT_EQ(std::set<str>(discoveries[0].addresses.begin(), discoveries[0].addresses.end()), addresses);
    EXPECT_TRUE(statuses.empty());
    EXPECT_NE(header(first, "Contact").find(";line=" + to_std(t.line)), std::string::npos) << first;

    // The registrar grants it; the status names the discovered addresses.
    ASSERT_EQ(answer(), 200) << sipp_output();
    EXPECT_TRUE(t.registered);
    EXPECT_EQ(t.flow_address, ip_address(loopback, registrar_port));
    pump();
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(to_std(statuses[0].status), "200 OK");
    EXPECT_EQ(std::set<str>(statuses[0].addresses.begin(), statuses[0].addresses.end()), addresses);
    EXPECT_EQ(t.inbound_addresses, addresses);
    expect_sipp_success();
}
