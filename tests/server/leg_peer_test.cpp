// Call legs with real peers on loopback: a page heard by a socket joined to
// its multicast group, an outgoing leg's INVITE at a plain UDP socket, and
// a sipp caller answered by dialog-state commands (ringing, then
// connected) through the control-half stand-in, and a whole call from a
// sipp caller to a sipp callee over two joined legs, also as rows of a
// call that end with its call record.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support/missing_tool.h"
#include "support/test_ports.h"
#include "core/mutex.h"
#include "db/large_table.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "media/call_port.h"
#include "media/codec_table.h"
#include "media/rtp_destinations.h"
#include "media/rtp_send.h"
#include "net/listeners.h"
#include "pbx/call/call_rows.h"
#include "net/udp_socket.h"
#include "server/leg_start.h"
#include "server/leg_state.h"
#include "server/media_paths.h"
#include "server/received_sip.h"
#include "server/rtp_thread.h"
#include "server/settings.h"
#include "system/bridge/srv_catalogue.h"
#include "server/srv_dispatch.h"
#include "server_fixture.h"
#include "sip/port_sip_state.h"
#include "sip/user_agent.h"
#include "sip/sip_entry.h"
#include "sip/transaction.h"
#include "support/control_standin.h"
#include "support/sipp_run.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/threads.h"

namespace {

const str loopback("\x7f\x00\x00\x01", 4);

bool have_tool(const char* name)
{
    return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

// A UDP socket joined to a multicast group on the loopback interface.
struct group_listener {
    int fd = -1;
    int port = 0;

    explicit group_listener(const char* group)
    {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, group, &a.sin_addr);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t length = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
        port = ntohs(a.sin_port);
        ip_mreq join = {};
        inet_pton(AF_INET, group, &join.imr_multiaddr);
        inet_pton(AF_INET, "127.0.0.1", &join.imr_interface);
        joined = setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) == 0;
    }
    ~group_listener() { close(fd); }
    bool joined = false;
};

// The control main loop's part for one SIP UDP socket: every datagram
// becomes a received-packet command, posted through the stand-in.
class sip_pump {
public:
    sip_pump(control_standin& control, int fd, int local_port) : control(control), fd(fd), local_port(local_port)
    {
        worker = std::thread([this] { run(); });
    }
    ~sip_pump()
    {
        stopping = true;
        worker.join();
    }

private:
    void run()
    {
        while (!stopping) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) != 1)
                continue;
            char buffer[65536];
            sockaddr_in from = {};
            socklen_t length = sizeof from;
            const ssize_t n = recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (n <= 0)
                continue;
            const ip_address source(str(reinterpret_cast<const char*>(&from.sin_addr), 4), ntohs(from.sin_port));
            control.post(build_received_sip(str("udp:0"), str(buffer, int(n)), source,
                                            ip_address(loopback, local_port), str("udp")));
        }
    }
    control_standin& control;
    int fd;
    int local_port;
    std::atomic<bool> stopping{false};
    std::thread worker;
};

// The caller check as the dialog of the control half answers it, reduced
// to what these tests need: the port is accepted and vouched for by its
// loopback address, and its waiting requests run again.
void accept_port(const str& value)
{
    call_port* port = get_call_port(tlv_element(value, tlv_port_number).to_int());
    if (!port || port->is_free() || tlv_element(value, 55) != "true")
        return;
    port->accepted = true;
    port->auth_addresses = str("127.0.0.1");
    request_queue waiting;
    waiting.swap(sip_state(*port).check_queue);
    for (sip_message& m : waiting)
        handle_port_request(port->index, m, true);
}

class leg_peer : public server_test {
protected:
    void SetUp() override
    {
        server_test::SetUp();
        init_codec_table();
        srv_run_mutex.lock("leg_peer", 1);
        init_codec_preference();
        srv_run_mutex.unlock("leg_peer", 2);
        if (table_by_name(str("legs"))->column_index(str("cid")) < 0)
            init_tables();
        clear_sent_sip_messages();
        reset_invite_rate_window();
        srv_store_setting(setting::max_udp_invite, str("0"));
        srv_store_setting(setting::performance_limit, str("0"));
        srv_store_setting(setting::loop_detection, str("false"));
        srv_store_setting(setting::packet_size, str("20"));
        srv_store_setting(setting::timeout_conference, str("60"));
        // A finished call's clean-up keeps records within these limits; the
        // tests' registry starts empty, which would keep none.
        ctrl_run_mutex.lock("leg_peer", 1);
        for (const int limit : {setting::max_cdr_num, setting::max_rec_num, setting::cdr_keep, setting::rec_keep})
            ctrl_write_registry(limit, str(setting_slot(limit).default_value), false);
        ctrl_run_mutex.unlock("leg_peer", 2);
    }
    void TearDown() override
    {
        srv_run_mutex.lock("leg_peer", 1);
        for (int i = 0; i < call_port_count; i++) {
            call_port* p = get_call_port(i);
            if (!p->is_free())
                p->clear();
        }
        media_clock_timer.clear();
        media_clock_due.reset();
        clear_sent_sip_messages();
        srv_run_mutex.unlock("leg_peer", 2);
        ctrl_run_mutex.lock("leg_peer", 1);
        sip_udp_sockets.clear();
        table_by_name(str("legs"))->clear();
        ctrl_run_mutex.unlock("leg_peer", 2);
        server_test::TearDown();
    }
    // The server's SIP UDP socket "udp:0" on a free loopback port.
    static int open_sip_socket()
    {
        ctrl_run_mutex.lock("leg_peer", 1);
        sip_udp_sockets.clear();
        udp_socket& s = sip_udp_sockets[0];
        const bool opened = s.open(0, loopback, false);
        const int port = s.get_local_port();
        ctrl_run_mutex.unlock("leg_peer", 2);
        EXPECT_TRUE(opened);
        return port;
    }
};

uint16_t seq_of(const std::string& p)
{
    return uint16_t(uint8_t(p[2]) << 8 | uint8_t(p[3]));
}

uint32_t timestamp_of(const std::string& p)
{
    return uint32_t(uint8_t(p[4])) << 24 | uint32_t(uint8_t(p[5])) << 16 | uint32_t(uint8_t(p[6])) << 8 |
           uint8_t(p[7]);
}

// 10 ms of a 1 kHz tone in the internal linear form.
str tone_frame(int& phase)
{
    str frame;
    for (int i = 0; i < 80; i++, phase++) {
        const int16_t sample = int16_t(8000 * std::sin(2 * M_PI * 1000 * phase / 8000.0));
        frame.append_char(char(uint16_t(sample) & 0xFF));
        frame.append_char(char(uint16_t(sample) >> 8));
    }
    return frame;
}

}  // namespace

// The page leaves through the multicast socket bound to loopback, with TTL
// 0 so that nothing leaves the machine; a socket joined to the group on lo
// hears it.
TEST_F(leg_peer, a_page_sends_rtp_to_its_group_every_20_ms_with_its_payload_type)
{
    group_listener listener("239.0.1.10");
    if (!listener.joined)
        GTEST_SKIP() << "cannot join a multicast group on lo here";
    srv_run_mutex.lock("leg_peer", 1);
    srv_store_setting(setting::mcast_addresses, str("127.0.0.1"));
    srv_store_setting(setting::mcast_ttl, str(""));
    setup_multicast_ports();
    for (udp_socket& s : multicast_sockets_v4)
        s.set_multicast_ttl(0);
    srv_run_mutex.unlock("leg_peer", 2);

    const std::string target = "ip:239.0.1.10:" + std::to_string(listener.port) + ":9";
    ctrl_run_mutex.lock("leg_peer", 1);
    start_paging_dialog(1, str("page-peer@pbx"), str(target.c_str()), str("PA"), str());
    ctrl_run_mutex.unlock("leg_peer", 2);
    run_posted_commands();

    const int page_index = call_port_map.count(str("page-peer@pbx")) ? call_port_map.find(str("page-peer@pbx"))->second
                                                                      : -1;
    ASSERT_GE(page_index, 0);
    call_port& page = *get_call_port(page_index);
    // The paging caller's audio reaches the page port through a relay slot.
    const int caller = (page_index + 1) % call_port_count;
    srv_run_mutex.lock("leg_peer", 1);
    ASSERT_NE(take_relay_slot(page, caller, 0), nullptr);
    std::vector<std::string> packets;
    std::vector<std::chrono::steady_clock::time_point> times;
    int phase = 0;
    rtp_thread_state state;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (packets.size() < 50 && std::chrono::steady_clock::now() < until) {
        for (relay_slot& slot : page.relay)
            if (slot.source == caller)
                while (relay_frame_count(slot) < 6)
                    add_audio(page, caller, 0, codec_internal, tone_frame(phase));
        rtp_pass(state);
        char buffer[2048];
        ssize_t n;
        while ((n = recv(listener.fd, buffer, sizeof buffer, 0)) > 0) {
            packets.emplace_back(buffer, size_t(n));
            times.push_back(std::chrono::steady_clock::now());
        }
    }
    srv_store_setting(setting::mcast_addresses, str(""));
    setup_multicast_ports();
    srv_run_mutex.unlock("leg_peer", 2);

    ASSERT_GE(packets.size(), 50u);
    for (size_t i = 0; i < packets.size(); i++) {
        const std::string& p = packets[i];
        ASSERT_GT(p.size(), 12u);
        EXPECT_EQ(uint8_t(p[0]) >> 6, 2);
        EXPECT_EQ(uint8_t(p[1]) & 0x7f, 9) << i;
        // G.722 at 64 kbit/s: 20 ms are 160 bytes.
        EXPECT_EQ(p.size(), 12u + 160u) << i;
        if (i == 0)
            continue;
        // One packet per 20 ms of audio: the sequence steps by one, the
        // timestamp by 160 (G.722 keeps the 8 kHz RTP clock).
        EXPECT_EQ(uint16_t(seq_of(p) - seq_of(packets[i - 1])), 1u) << i;
        EXPECT_EQ(timestamp_of(p) - timestamp_of(packets[i - 1]), 160u) << i;
    }
    // Paced by the media clock: 49 intervals take at least about 49 x 20 ms
    // (a late tick may catch up by at most 40 ms).
    const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(times.back() - times.front()).count();
    EXPECT_GE(span, 49 * 20 - 60) << span;
}

// Command 78 through the stand-in: the port's INVITE reaches a plain UDP
// socket with the From, To and P-Asserted-Identity given, and the leg row
// learns its port.
TEST_F(leg_peer, an_outgoing_leg_sends_its_invite_with_the_given_identities)
{
    open_sip_socket();
    udp_socket callee;
    ASSERT_TRUE(callee.open(0, loopback, false));
    ctrl_run_mutex.lock("leg_peer", 1);
    table* legs = table_by_name(str("legs"));
    legs->clear();
    const int leg_row = legs->new_row(false);
    legs->set(leg_row, str("cid"), str("out-peer@pbx"), save::later);
    ctrl_run_mutex.unlock("leg_peer", 2);

    standin_policy policy;
    policy.real_events = {evt_send_sip_packet, evt_port_assigned};
    control_standin control(policy);
    outgoing_leg leg;
    leg.domain = 1;
    leg.call_id = str("out-peer@pbx");
    leg.target = str(("<sip:bob@127.0.0.1:" + std::to_string(callee.get_local_port()) + ">").c_str());
    leg.from = str("\"Alice Smith\" <sip:alice@pbx.example.com>");
    leg.to = str("\"Bob\" <sip:bob@example.net>");
    leg.asserted_identity = str("\"Alice Smith\" <sip:+4930123456@pbx.example.com>");
    leg.codecs = str("pcmu");
    ctrl_run_mutex.lock("leg_peer", 1);
    start_dialog(leg);
    ctrl_run_mutex.unlock("leg_peer", 2);
    control.wake();

    pollfd p{callee.get_fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 60000), 1) << "no INVITE reached the callee";
    str datagram;
    ip_address from;
    ASSERT_TRUE(callee.receive(datagram, from));
    const std::string text = to_std(datagram);
    EXPECT_EQ(text.rfind("INVITE sip:bob@127.0.0.1:" + std::to_string(callee.get_local_port()) + " SIP/2.0\r\n", 0),
              0u)
        << text;
    const sip_message invite(datagram);
    EXPECT_EQ(to_std(invite.call_id), "out-peer@pbx");
    EXPECT_EQ(to_std(invite.from.get_display_name()), "Alice Smith");
    EXPECT_EQ(to_std(invite.from.get_uri().to_text()), "sip:alice@pbx.example.com");
    EXPECT_FALSE(invite.from.get_tag().is_empty());
    EXPECT_EQ(to_std(invite.to.get_display_name()), "Bob");
    EXPECT_EQ(to_std(invite.to.get_uri().to_text()), "sip:bob@example.net");
    EXPECT_TRUE(invite.to.get_tag().is_empty());
    EXPECT_EQ(to_std(invite.get_header(str("P-Asserted-Identity"), str())),
              "\"Alice Smith\" <sip:+4930123456@pbx.example.com>");
    EXPECT_EQ(from.port, sip_udp_sockets[0].get_local_port());

    str assigned;
    ASSERT_TRUE(control.wait_for_event(evt_port_assigned, 60000, &assigned));
    const std::string port_text = to_std(tlv_element(assigned, 86));
    EXPECT_TRUE(log_has("Leg " + std::to_string(leg_row) + " uses port " + port_text + " for call-ID out-peer@pbx"));
    ctrl_run_mutex.lock("leg_peer", 1);
    EXPECT_EQ(to_std(legs->get(leg_row, str("id"))), port_text);
    ctrl_run_mutex.unlock("leg_peer", 2);
}

// Once another leg of the call has answered, the control half ends a
// ringing outgoing leg with 1487: the callee, having sent 180, gets a
// CANCEL that says why, so that its phone does not log a missed call.
TEST_F(leg_peer, a_ringing_leg_completed_elsewhere_is_cancelled_with_the_reason)
{
    const int sip_port = open_sip_socket();
    udp_socket callee;
    ASSERT_TRUE(callee.open(0, loopback, false));
    ctrl_run_mutex.lock("leg_peer", 1);
    table* legs = table_by_name(str("legs"));
    legs->clear();
    const int leg_row = legs->new_row(false);
    legs->set(leg_row, str("cid"), str("out-elsewhere@pbx"), save::later);
    ctrl_run_mutex.unlock("leg_peer", 2);

    standin_policy policy;
    policy.real_events = {evt_send_sip_packet, evt_port_assigned};
    control_standin control(policy);
    sip_pump pump(control, sip_udp_sockets[0].get_fd(), sip_port);
    outgoing_leg leg;
    leg.domain = 1;
    leg.call_id = str("out-elsewhere@pbx");
    leg.target = str(("<sip:bob@127.0.0.1:" + std::to_string(callee.get_local_port()) + ">").c_str());
    leg.from = str("<sip:alice@pbx.example.com>");
    leg.to = str("<sip:bob@example.net>");
    leg.codecs = str("pcmu");
    ctrl_run_mutex.lock("leg_peer", 1);
    start_dialog(leg);
    ctrl_run_mutex.unlock("leg_peer", 2);
    control.wake();

    // Reads datagrams at the callee until one starts with the method.
    auto next_request = [&](const std::string& method, std::string& text) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{callee.get_fd(), POLLIN, 0};
            if (poll(&p, 1, 1000) != 1)
                continue;
            str datagram;
            ip_address from;
            if (!callee.receive(datagram, from))
                continue;
            text = to_std(datagram);
            if (text.rfind(method + " ", 0) == 0)
                return true;
        }
        return false;
    };
    std::string text;
    ASSERT_TRUE(next_request("INVITE", text)) << "no INVITE reached the callee";
    // The 180 echoes the INVITE's Via, From, Call-ID and CSeq lines and
    // adds a To tag, which opens the early dialog.
    std::string ringing = "SIP/2.0 180 Ringing\r\n";
    size_t at = text.find("\r\n") + 2;
    while (at < text.size()) {
        const size_t end = text.find("\r\n", at);
        if (end == std::string::npos || end == at)
            break;
        const std::string line = text.substr(at, end - at);
        at = end + 2;
        const std::string name = line.substr(0, line.find(':'));
        if (name == "Via" || name == "From" || name == "Call-ID" || name == "CSeq")
            ringing += line + "\r\n";
        else if (name == "To")
            ringing += line + ";tag=callee-tag\r\n";
    }
    ringing += "Contact: <sip:bob@127.0.0.1:" + std::to_string(callee.get_local_port()) + ">\r\n";
    ringing += "Content-Length: 0\r\n\r\n";
    sockaddr_in server = {};
    server.sin_family = AF_INET;
    server.sin_port = htons(uint16_t(sip_port));
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(sendto(callee.get_fd(), ringing.data(), ringing.size(), 0, reinterpret_cast<sockaddr*>(&server),
                     sizeof server),
              ssize_t(ringing.size()));

    str assigned;
    ASSERT_TRUE(control.wait_for_event(evt_port_assigned, 60000, &assigned));
    const str port_text = tlv_element(assigned, 86);
    ASSERT_TRUE(control.wait_for_event(evt_leg_response, 60000)) << "the 180 did not reach the control half";
    ctrl_run_mutex.lock("leg_peer", 1);
    set_leg_dialog_state(leg_row, {.port = port_text, .code = 1487, .reason = str("Request Terminated")});
    ctrl_run_mutex.unlock("leg_peer", 2);
    control.wake();

    ASSERT_TRUE(next_request("CANCEL", text)) << "no CANCEL reached the callee";
    const sip_message cancel{str(text.c_str())};
    EXPECT_EQ(to_std(cancel.call_id), "out-elsewhere@pbx");
    EXPECT_EQ(to_std(cancel.get_header(str("Reason"), str())), "SIP;cause=200;text=\"Call completed elsewhere\"");
    EXPECT_TRUE(cancel.to.get_tag().is_empty());
}

// sipp's built-in caller through the server half: the stand-in accepts the
// caller and answers with dialog-state commands, 180 Ringing and then
// 200 Ok; sipp acknowledges, hangs up and sees its BYE answered.
TEST_F(leg_peer, a_sipp_caller_is_answered_by_dialog_state_commands)
{
    if (!have_tool("sipp"))
        SKIP_FOR_MISSING_TOOL() << "sipp (sip-tester) is not installed";
    const int sip_port = open_sip_socket();
    standin_policy policy;
    policy.real_events = {evt_send_sip_packet};
    const srv_handler saved = set_command_handler(cmd_pass_requests, accept_port);
    {
        control_standin control(policy);
        sip_pump pump(control, sip_udp_sockets[0].get_fd(), sip_port);

        std::string sipp_output;
        std::atomic<bool> sipp_done{false};
        std::thread sipp([&] {
            const std::string command = "sipp 127.0.0.1:" + std::to_string(sip_port) +
                                        " -sn uac -s 100 -m 1 -t u1 -i 127.0.0.1 -p 0 -d 500 -recv_timeout 60000 "
                                        "-timeout 120s -nostdin 2>&1; echo \"exit=$?\"";
            FILE* out = popen(with_sipp_control_port(command).c_str(), "r");
            char buffer[4096];
            size_t n;
            while (out && (n = fread(buffer, 1, sizeof buffer, out)) > 0)
                sipp_output.append(buffer, n);
            if (out)
                pclose(out);
            sipp_done = true;
        });

        str incoming;
        const bool called = control.wait_for_event(evt_incoming_call, 120000, &incoming);
        if (called) {
            const str port = tlv_element(incoming, tlv_port_number);
            ctrl_run_mutex.lock("leg_peer", 1);
            set_leg_dialog_state(0, {.port = port, .code = 180, .reason = str("Ringing")});
            set_leg_dialog_state(0, {.port = port, .code = 200, .reason = str("Ok")});
            ctrl_run_mutex.unlock("leg_peer", 2);
            control.wake();
        }
        sipp.join();
        EXPECT_TRUE(called) << sipp_output;
        EXPECT_NE(sipp_output.find("exit=0"), std::string::npos) << sipp_output;
        str ended;
        EXPECT_TRUE(control.wait_for_event(evt_hangup, 60000, &ended));
        EXPECT_EQ(to_std(tlv_element(ended, 107)), "bye");

        srv_run_mutex.lock("leg_peer", 1);
        std::vector<int> codes;
        for (const sip_message& m : sent_sip_messages())
            if (m.status > 0 && m.cseq_method == "INVITE")
                codes.push_back(m.status);
        srv_run_mutex.unlock("leg_peer", 2);
        // One 100 Trying, the ringing and the answer (and repeats of the
        // answer until the ACK came).
        ASSERT_GE(codes.size(), 3u);
        EXPECT_EQ(codes[0], 100);
        EXPECT_EQ(codes[1], 180);
        EXPECT_EQ(codes[2], 200);
    }
    set_command_handler(cmd_pass_requests, saved);
}

// The other way round: command 78 rings sipp's built-in callee, which
// answers 180 and 200; the port acknowledges, and a final dialog-state
// code hangs the answered leg up with a BYE that sipp answers.
TEST_F(leg_peer, an_outgoing_leg_reaches_a_sipp_callee_and_is_hung_up_by_a_final_code)
{
    if (!have_tool("sipp"))
        SKIP_FOR_MISSING_TOOL() << "sipp (sip-tester) is not installed";
    const int sip_port = open_sip_socket();
    // A free port for sipp: taken and let go again. Until sipp listens the
    // INVITE is simply retransmitted.
    udp_socket probe;
    ASSERT_TRUE(probe.open(0, loopback, false));
    const int callee_port = probe.get_local_port();
    probe.close();

    standin_policy policy;
    policy.real_events = {evt_send_sip_packet};
    control_standin control(policy);
    sip_pump pump(control, sip_udp_sockets[0].get_fd(), sip_port);
    std::string sipp_output;
    std::thread sipp([&] {
        const std::string command = "sipp -sn uas -m 1 -t u1 -i 127.0.0.1 -p " + std::to_string(callee_port) +
                                    " -recv_timeout 60000 -timeout 120s -nostdin 2>&1; echo \"exit=$?\"";
        FILE* out = popen(with_sipp_control_port(command).c_str(), "r");
        char buffer[4096];
        size_t n;
        while (out && (n = fread(buffer, 1, sizeof buffer, out)) > 0)
            sipp_output.append(buffer, n);
        if (out)
            pclose(out);
    });

    outgoing_leg leg;
    leg.domain = 1;
    leg.call_id = str("to-sipp@pbx");
    leg.target = str(("<sip:service@127.0.0.1:" + std::to_string(callee_port) + ">").c_str());
    leg.from = str("\"Alice\" <sip:alice@127.0.0.1>");
    leg.to = str("<sip:service@127.0.0.1>");
    leg.asserted_identity = str("<sip:alice@127.0.0.1>");
    ctrl_run_mutex.lock("leg_peer", 1);
    start_dialog(leg);
    ctrl_run_mutex.unlock("leg_peer", 2);
    control.wake();

    str assigned;
    ASSERT_TRUE(control.wait_for_event(evt_port_assigned, 60000, &assigned));
    const str port = tlv_element(assigned, 86);
    // The responses reach the control half as event 22: ringing, then the
    // answer.
    std::vector<int> codes;
    for (int n = 1; codes.empty() || codes.back() < 200; n++) {
        str response;
        if (!control.wait_for_event(evt_leg_response, 60000, &response, n))
            break;
        codes.push_back(tlv_element(response, 26).to_int());
    }
    ASSERT_FALSE(codes.empty()) << sipp_output;
    EXPECT_EQ(codes.back(), 200) << sipp_output;
    EXPECT_NE(std::find(codes.begin(), codes.end(), 180), codes.end());

    ctrl_run_mutex.lock("leg_peer", 1);
    set_leg_dialog_state(0, {.port = port, .code = 200, .reason = str("Ok")});
    set_leg_dialog_state(0, {.port = port, .code = 486, .reason = str("Busy Here")});
    ctrl_run_mutex.unlock("leg_peer", 2);
    control.wake();
    sipp.join();
    EXPECT_NE(sipp_output.find("exit=0"), std::string::npos) << sipp_output;

    srv_run_mutex.lock("leg_peer", 1);
    std::vector<std::string> requests;
    for (const sip_message& m : sent_sip_messages())
        if (m.status == 0 && m.call_id == "to-sipp@pbx")
            requests.push_back(to_std(m.method));
    srv_run_mutex.unlock("leg_peer", 2);
    EXPECT_NE(std::find(requests.begin(), requests.end(), "ACK"), requests.end());
    EXPECT_NE(std::find(requests.begin(), requests.end(), "BYE"), requests.end());
}

namespace {

// The RTP thread of the server half, run beside the stand-in's threads
// until the object goes.
class rtp_runner {
public:
    rtp_runner()
    {
        worker = std::thread([this] {
            rtp_thread_state state;
            srv_run_mutex.lock("rtp_runner", 1);
            while (!stopping)
                rtp_pass(state);
            srv_run_mutex.unlock("rtp_runner", 2);
        });
    }
    ~rtp_runner()
    {
        stopping = true;
        timeout wake;
        wake.callback(rtp_timer_queue, 0, callback_argument(nothing));
        worker.join();
    }

private:
    static void nothing() {}
    std::atomic<bool> stopping{false};
    std::thread worker;
};

// Reserved for this test process (support/test_ports.h): a port-0 bind
// closed again could be taken by another process before the peer binds it.
int free_udp_port()
{
    return reserved_test_port();
}

}  // namespace

// A whole call through the server half: a sipp caller is vouched for by
// the stand-in's caller check, which then rings a sipp callee on a new
// leg with the identities it chose, relays the callee's ringing and answer
// to the caller, and joins the two ports. The caller's recorded stream
// reaches the callee, which echoes it; the echo returns to the caller. The
// caller hangs up and the stand-in ends the other leg.
class call_through : public leg_peer {
protected:
    // The whole call with the caller's scenario; the caller's INVITE gets
    // the responses of `expected` first, in that order.
    void run_call(const std::string& scenario, const standin_policy& policy, const std::vector<int>& expected);
};

void call_through::run_call(const std::string& scenario, const standin_policy& policy,
                            const std::vector<int>& expected)
{
    const int sip_port = open_sip_socket();
    const int callee_port = free_udp_port();
    ASSERT_GT(callee_port, 0);
    ctrl_run_mutex.lock("leg_peer", 1);
    table* legs = table_by_name(str("legs"));
    legs->clear();
    const int leg_row = legs->new_row(false);
    legs->set(leg_row, str("cid"), str("through-peer@pbx"), save::later);
    ctrl_run_mutex.unlock("leg_peer", 2);

    control_standin control(policy);
    sip_pump pump(control, sip_udp_sockets[0].get_fd(), sip_port);
    rtp_runner media;
    const std::string data = std::string(PBX_TEST_DATA) + "/sipp/";
    // Until the callee listens, the leg's INVITE is simply retransmitted.
    sipp_run callee("sipp -sf " + data + "call_through_uas.xml -m 1 -t u1 -i 127.0.0.1 -p " +
                    std::to_string(callee_port) + " -mi 127.0.0.1 -rtp_echo -recv_timeout 60000 -timeout 120s -nostdin");
    sipp_run caller("sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + data +
                    scenario + " -s 300 -m 1 -t u1 -i 127.0.0.1 -p 0 -mi 127.0.0.1 -recv_timeout 60000 "
                    "-timeout 120s -nostdin");

    str incoming;
    const bool called = control.wait_for_event(evt_incoming_call, 120000, &incoming);
    str port_a, port_b;
    std::vector<int> codes;
    if (called) {
        port_a = tlv_element(incoming, tlv_port_number);
        outgoing_leg leg;
        leg.domain = 1;
        leg.call_id = str("through-peer@pbx");
        leg.partner_port = port_a;
        leg.target = str(("<sip:bob@127.0.0.1:" + std::to_string(callee_port) + ">").c_str());
        leg.from = str("\"Alice Smith\" <sip:alice@pbx.example.com>");
        leg.to = str("\"Bob\" <sip:bob@example.net>");
        leg.asserted_identity = str("\"Alice Smith\" <sip:+4930123456@pbx.example.com>");
        ctrl_run_mutex.lock("leg_peer", 1);
        start_dialog(leg);
        ctrl_run_mutex.unlock("leg_peer", 2);
        control.wake();
        str assigned;
        if (control.wait_for_event(evt_port_assigned, 60000, &assigned))
            port_b = tlv_element(assigned, 86);
        // Each answer of the callee's leg is relayed to the caller's leg.
        for (int n = 1; !port_b.is_empty() && (codes.empty() || codes.back() < 200); n++) {
            str response;
            if (!control.wait_for_event(evt_leg_response, 60000, &response, n))
                break;
            const int code = tlv_element(response, 26).to_int();
            codes.push_back(code);
            ctrl_run_mutex.lock("leg_peer", 1);
            if (code == 180)
                set_leg_dialog_state(0, {.port = port_a, .code = 180, .reason = str("Ringing")});
            if (code == 200) {
                set_leg_dialog_state(0, {.port = port_b, .code = 200, .reason = str("Ok")});
                connect_calls(port_a, port_b);
                set_leg_dialog_state(0, {.port = port_a, .code = 200, .reason = str("Ok")});
            }
            ctrl_run_mutex.unlock("leg_peer", 2);
            control.wake();
        }
    }
    // RTP both ways on both legs while the call lasts: the caller's stream
    // in at A and out at B, the callee's echo in at B and out at A.
    int a_in = 0, a_out = 0, b_in = 0, b_out = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!port_b.is_empty() && !(a_in > 0 && a_out > 0 && b_in > 0 && b_out > 0) &&
           !control.wait_for_event(evt_hangup, 20) && std::chrono::steady_clock::now() < until) {
        srv_run_mutex.lock("leg_peer", 1);
        const call_port& a = *get_call_port(port_a.to_int());
        const call_port& b = *get_call_port(port_b.to_int());
        a_in = std::max(a_in, a.packets_received);
        a_out = std::max(a_out, a.packets_sent);
        b_in = std::max(b_in, b.packets_received);
        b_out = std::max(b_out, b.packets_sent);
        srv_run_mutex.unlock("leg_peer", 2);
    }
    // The caller hangs up; the stand-in ends the callee's leg.
    str ended;
    const bool hung_up = control.wait_for_event(evt_hangup, 120000, &ended);
    if (hung_up && !port_b.is_empty()) {
        ctrl_run_mutex.lock("leg_peer", 1);
        set_leg_dialog_state(0, {.port = port_b, .code = 486, .reason = str("Busy Here")});
        ctrl_run_mutex.unlock("leg_peer", 2);
        control.wake();
    }
    caller.join();
    callee.join();
    ASSERT_TRUE(called) << caller.output;
    ASSERT_FALSE(port_b.is_empty()) << callee.output;
    EXPECT_TRUE(caller.passed()) << caller.output;
    EXPECT_TRUE(callee.passed()) << callee.output;
    EXPECT_TRUE(hung_up);
    EXPECT_EQ(to_std(tlv_element(ended, 107)), "bye");
    EXPECT_NE(std::find(codes.begin(), codes.end(), 180), codes.end());
    EXPECT_TRUE(log_has("Leg " + std::to_string(leg_row) + " uses port " + to_std(port_b) +
                        " for call-ID through-peer@pbx"));

    srv_run_mutex.lock("leg_peer", 1);
    std::vector<int> to_caller;
    std::vector<std::string> to_callee;
    for (const sip_message& m : sent_sip_messages()) {
        if (m.status > 0 && m.cseq_method == "INVITE" && m.call_id != "through-peer@pbx")
            to_caller.push_back(m.status);
        if (m.status == 0 && m.call_id == "through-peer@pbx")
            to_callee.push_back(to_std(m.method));
    }
    srv_run_mutex.unlock("leg_peer", 2);
    EXPECT_GT(a_in, 0) << a_out << " " << b_in << " " << b_out;
    EXPECT_GT(b_out, 0);
    EXPECT_GT(b_in, 0);
    EXPECT_GT(a_out, 0);
    ASSERT_GE(to_caller.size(), expected.size());
    EXPECT_EQ(std::vector<int>(to_caller.begin(), to_caller.begin() + long(expected.size())), expected);
    EXPECT_NE(std::find(to_callee.begin(), to_callee.end(), "ACK"), to_callee.end());
    EXPECT_NE(std::find(to_callee.begin(), to_callee.end(), "BYE"), to_callee.end());
}

TEST_F(call_through, a_sipp_caller_reaches_a_sipp_callee_through_two_joined_legs)
{
    if (!have_tool("sipp"))
        SKIP_FOR_MISSING_TOOL() << "sipp (sip-tester) is not installed";
    standin_policy policy;
    policy.trusted_networks = str("127.0.0.1");
    policy.real_events = {evt_send_sip_packet, evt_port_assigned};
    run_call("call_through_uac.xml", policy, {100, 180, 200});
}

// The same call from a caller nobody vouches for by address: it hears
// 100 Trying before the challenge, answers it, and the call goes on.
TEST_F(call_through, a_caller_that_must_authenticate_hears_100_trying_before_the_challenge_then_gets_through)
{
    if (!have_tool("sipp"))
        SKIP_FOR_MISSING_TOOL() << "sipp (sip-tester) is not installed";
    standin_policy policy;
    policy.credentials = {{str("carol"), str("secret")}};
    policy.real_events = {evt_send_sip_packet, evt_port_assigned};
    run_call("call_through_digest_uac.xml", policy, {100, 401, 100, 180, 200});
}

// The ringing and the answer that dialog-state commands send a sipp caller
// carry the capability headers (the caller's scenario insists on each) and
// an answer that keeps the offered PCMU; one 100 Trying only.
TEST_F(leg_peer, ringing_and_answer_carry_the_capability_headers_and_keep_the_offered_pcmu)
{
    if (!have_tool("sipp"))
        SKIP_FOR_MISSING_TOOL() << "sipp (sip-tester) is not installed";
    const int sip_port = open_sip_socket();
    standin_policy policy;
    policy.trusted_networks = str("127.0.0.1");
    policy.real_events = {evt_send_sip_packet};
    control_standin control(policy);
    sip_pump pump(control, sip_udp_sockets[0].get_fd(), sip_port);
    sipp_run caller("sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + std::string(PBX_TEST_DATA) +
                    "/sipp/answer_headers_uac.xml -s 100 -m 1 -t u1 -i 127.0.0.1 -p 0 -mi 127.0.0.1 "
                    "-recv_timeout 60000 -timeout 120s -nostdin");
    str incoming;
    const bool called = control.wait_for_event(evt_incoming_call, 120000, &incoming);
    if (called) {
        const str port = tlv_element(incoming, tlv_port_number);
        ctrl_run_mutex.lock("leg_peer", 1);
        set_leg_dialog_state(0, {.port = port, .code = 180, .reason = str("Ringing")});
        set_leg_dialog_state(0, {.port = port, .code = 200, .reason = str("Ok")});
        ctrl_run_mutex.unlock("leg_peer", 2);
        control.wake();
    }
    caller.join();
    ASSERT_TRUE(called) << caller.output;
    EXPECT_TRUE(caller.passed()) << caller.output;
    EXPECT_TRUE(control.wait_for_event(evt_hangup, 60000));

    srv_run_mutex.lock("leg_peer", 1);
    int trying = 0;
    for (const sip_message& m : sent_sip_messages())
        if (m.status == 100)
            trying++;
    srv_run_mutex.unlock("leg_peer", 2);
    EXPECT_EQ(trying, 1);
}

// A sipp caller cancels while the port rings: 200 for the CANCEL, 487 for
// the INVITE, and the control half hears of the hang-up.
TEST_F(leg_peer, a_cancel_while_ringing_gets_200_and_the_invite_487)
{
    if (!have_tool("sipp"))
        SKIP_FOR_MISSING_TOOL() << "sipp (sip-tester) is not installed";
    const int sip_port = open_sip_socket();
    standin_policy policy;
    policy.trusted_networks = str("127.0.0.1");
    policy.real_events = {evt_send_sip_packet};
    control_standin control(policy);
    sip_pump pump(control, sip_udp_sockets[0].get_fd(), sip_port);
    sipp_run caller("sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + std::string(PBX_TEST_DATA) +
                    "/sipp/cancel_uac.xml -s 100 -m 1 -t u1 -i 127.0.0.1 -p 0 -mi 127.0.0.1 "
                    "-recv_timeout 60000 -timeout 120s -nostdin");
    str incoming;
    const bool called = control.wait_for_event(evt_incoming_call, 120000, &incoming);
    if (called) {
        ctrl_run_mutex.lock("leg_peer", 1);
        set_leg_dialog_state(0, {.port = tlv_element(incoming, tlv_port_number), .code = 180,
                                 .reason = str("Ringing")});
        ctrl_run_mutex.unlock("leg_peer", 2);
        control.wake();
    }
    caller.join();
    ASSERT_TRUE(called) << caller.output;
    EXPECT_TRUE(caller.passed()) << caller.output;
    EXPECT_TRUE(control.wait_for_event(evt_hangup, 60000));

    srv_run_mutex.lock("leg_peer", 1);
    std::vector<std::string> answers;
    for (const sip_message& m : sent_sip_messages())
        if (m.status >= 200)
            answers.push_back(std::to_string(m.status) + " " + to_std(m.cseq_method));
    srv_run_mutex.unlock("leg_peer", 2);
    ASSERT_GE(answers.size(), 2u);
    EXPECT_EQ(answers[0], "200 CANCEL");
    EXPECT_EQ(answers[1], "487 INVITE");
}

// An answered sipp caller holds the call with a re-INVITE offering
// a=sendonly and takes it back with a=sendrecv: each re-INVITE is answered
// with the matching direction and reported to the control half.
TEST_F(leg_peer, a_reinvite_puts_the_call_on_hold_and_another_takes_it_back)
{
    if (!have_tool("sipp"))
        SKIP_FOR_MISSING_TOOL() << "sipp (sip-tester) is not installed";
    const int sip_port = open_sip_socket();
    standin_policy policy;
    policy.trusted_networks = str("127.0.0.1");
    policy.real_events = {evt_send_sip_packet};
    control_standin control(policy);
    sip_pump pump(control, sip_udp_sockets[0].get_fd(), sip_port);
    sipp_run caller("sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + std::string(PBX_TEST_DATA) +
                    "/sipp/hold_resume_uac.xml -s 100 -m 1 -t u1 -i 127.0.0.1 -p 0 -mi 127.0.0.1 "
                    "-recv_timeout 60000 -timeout 120s -nostdin");
    str incoming;
    const bool called = control.wait_for_event(evt_incoming_call, 120000, &incoming);
    if (called) {
        ctrl_run_mutex.lock("leg_peer", 1);
        set_leg_dialog_state(0, {.port = tlv_element(incoming, tlv_port_number), .code = 200, .reason = str("Ok")});
        ctrl_run_mutex.unlock("leg_peer", 2);
        control.wake();
    }
    caller.join();
    ASSERT_TRUE(called) << caller.output;
    EXPECT_TRUE(caller.passed()) << caller.output;
    EXPECT_TRUE(control.wait_for_event(evt_hangup, 60000));
    std::vector<std::string> directions;
    for (const recorded_message& m : control.events())
        if (m.tag == evt_hold)  // [135 direction]
            directions.push_back(to_std(tlv_element(m.value, 135)));
    EXPECT_EQ(directions, (std::vector<std::string>{"sendonly", "sendrecv"}));
}

// The same call built through the call and leg rows: the caller's leg and
// the callee's leg belong to one call row, the callee's answer connects
// them, and the caller's BYE reaches the call events. The call's class ends
// the other leg, whose end finishes the call: a call record is written and
// no call or leg row is left.
TEST_F(call_through, a_call_built_through_the_rows_ends_with_a_record_and_no_rows)
{
    if (!have_tool("sipp"))
        SKIP_FOR_MISSING_TOOL() << "sipp (sip-tester) is not installed";
    const int sip_port = open_sip_socket();
    const int callee_port = free_udp_port();
    ASSERT_GT(callee_port, 0);
    ctrl_run_mutex.lock("leg_peer", 1);
    tbl_legs.clear();
    tbl_cobjs.clear();
    ctrl_run_mutex.unlock("leg_peer", 2);

    standin_policy policy;
    policy.trusted_networks = str("127.0.0.1");
    policy.real_events = {evt_send_sip_packet, evt_port_assigned, evt_hangup, evt_port_erased};
    control_standin control(policy);
    sip_pump pump(control, sip_udp_sockets[0].get_fd(), sip_port);
    rtp_runner media;
    const std::string data = std::string(PBX_TEST_DATA) + "/sipp/";
    sipp_run callee("sipp -sf " + data + "call_through_uas.xml -m 1 -t u1 -i 127.0.0.1 -p " +
                    std::to_string(callee_port) + " -mi 127.0.0.1 -rtp_echo -recv_timeout 60000 -timeout 120s -nostdin");
    sipp_run caller("sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + data +
                    "call_through_uac.xml -s 300 -m 1 -t u1 -i 127.0.0.1 -p 0 -mi 127.0.0.1 -recv_timeout 60000 "
                    "-timeout 120s -nostdin");

    str incoming;
    const bool called = control.wait_for_event(evt_incoming_call, 120000, &incoming);
    int call = 0, leg_a = 0, leg_b = 0;
    str port_a, port_b;
    if (called) {
        port_a = tlv_element(incoming, tlv_port_number);
        ctrl_run_mutex.lock("leg_peer", 1);
        call = tbl_cobjs.new_row(false);
        tbl_cobjs.set(call, col::cobjs::id, str("rows-caller@test"), save::later);
        tbl_cobjs.set(call, col::cobjs::domain, str("1"), save::later);
        // A class whose leg hang-up ends the whole call, as this test needs
        // (the call handler decides that by its own state).
        tbl_cobjs.set(call, col::cobjs::type, str("hunt"), save::later);
        tbl_cobjs.set(call, col::cobjs::from, str("\"Carol\" <sip:carol@127.0.0.1>"), save::later);
        tbl_cobjs.set(call, col::cobjs::to, str("<sip:bob@example.net>"), save::later);
        leg_a = create_leg(true, port_a, str("rows-caller@test"), str("<sip:carol@127.0.0.1>"),
                           str("<sip:bob@example.net>"), str("sipp"), call, false);
        tbl_cobjs.set(call, col::cobjs::leg, str(leg_a, 0), save::later);
        leg_b = create_leg(false, str(), str("rows-peer@pbx"), str("<sip:carol@pbx.example.com>"),
                           str("<sip:bob@example.net>"), str(), call, false);
        set_call_state(call, str("idle"));
        outgoing_leg leg;
        leg.domain = 1;
        leg.call_id = str("rows-peer@pbx");
        leg.partner_port = port_a;
        leg.target = str(("<sip:bob@127.0.0.1:" + std::to_string(callee_port) + ">").c_str());
        // The identities the callee's scenario checks.
        leg.from = str("\"Alice Smith\" <sip:alice@pbx.example.com>");
        leg.to = str("\"Bob\" <sip:bob@example.net>");
        leg.asserted_identity = str("\"Alice Smith\" <sip:+4930123456@pbx.example.com>");
        start_dialog(leg);
        ctrl_run_mutex.unlock("leg_peer", 2);
        control.wake();
        str assigned;
        if (control.wait_for_event(evt_port_assigned, 60000, &assigned))
            port_b = tlv_element(assigned, 86);
        int last_code = 0;
        for (int n = 1; !port_b.is_empty() && last_code < 200; n++) {
            str response;
            if (!control.wait_for_event(evt_leg_response, 60000, &response, n))
                break;
            last_code = tlv_element(response, 26).to_int();
            ctrl_run_mutex.lock("leg_peer", 1);
            if (last_code == 180)
                set_leg_dialog_state(leg_a, {.port = port_a, .code = 180, .reason = str("Ringing")});
            if (last_code == 200) {
                set_leg_dialog_state(leg_b, {.port = port_b, .code = 200, .reason = str("Ok")});
                connect_calls(port_a, port_b);
                set_leg_dialog_state(leg_a, {.port = port_a, .code = 200, .reason = str("Ok")});
                set_call_state(call, str("connected"));
            }
            ctrl_run_mutex.unlock("leg_peer", 2);
            control.wake();
        }
    }
    // The caller hangs up after its recording; the call ends by itself.
    bool finished = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (call > 0 && !finished && std::chrono::steady_clock::now() < until) {
        control.wait_for_event(evt_hangup, 100, nullptr, 2);
        ctrl_run_mutex.lock("leg_peer", 1);
        finished = !call_exists(call);
        ctrl_run_mutex.unlock("leg_peer", 2);
    }
    caller.join();
    callee.join();
    ASSERT_TRUE(called) << caller.output;
    ASSERT_FALSE(port_b.is_empty()) << callee.output;
    EXPECT_TRUE(caller.passed()) << caller.output;
    EXPECT_TRUE(callee.passed()) << callee.output;
    EXPECT_TRUE(finished);
    EXPECT_TRUE(log_has("Call " + std::to_string(call) + ": Last leg disconnected"));
    ctrl_run_mutex.lock("leg_peer", 1);
    const int record = tbl_cdr.find_first(col::cdr::i, str("rows-caller@test"));
    EXPECT_GT(record, 0);
    EXPECT_FALSE(tbl_cdr.get(record, col::cdr::t1).is_empty());
    EXPECT_EQ(tbl_cobjs.row_count(), 0);
    EXPECT_EQ(tbl_legs.row_count(), 0);
    EXPECT_EQ(hangup_timeout_count(), 0);
    tbl_cdr.clear();
    ctrl_run_mutex.unlock("leg_peer", 2);
}
