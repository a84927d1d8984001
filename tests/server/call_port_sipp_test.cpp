// A call port's user agent against sipp over loopback, with the
// control-half stand-in answering the caller check and sending the server
// half's SIP out: calls taken over UDP and TCP (one 100 Trying and one
// incoming call also for a retransmitted INVITE), keys by INFO, a REFER
// that asks for no subscription, and outgoing legs to sipp callees (the
// INVITE's header order, a reliable 183, a routed BYE, a redirect, an
// answer that crosses the hang-up).
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/main_loop.h"
#include "core/mutex.h"
#include "db/schema.h"
#include "db/table.h"
#include "media/call_port.h"
#include "media/codec_table.h"
#include "media/media_tools.h"
#include "net/listeners.h"
#include "net/udp_socket.h"
#include "server/dialog_requests.h"
#include "server/leg_start.h"
#include "server/leg_state.h"
#include "server/received_sip.h"
#include "server/settings.h"
#include "system/bridge/srv_catalogue.h"
#include "server/srv_dispatch.h"
#include "server_fixture.h"
#include "sip/sip_entry.h"
#include "sip/transaction.h"
#include "sip/user_agent_text.h"
#include "support/control_standin.h"
#include "support/missing_tool.h"
#include "support/sipp_run.h"
#include "support/test_ports.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/threads.h"
#include "net/connection/tcp_connection.h"

namespace {

const str loopback("\x7f\x00\x00\x01", 4);

// The control main loop's part for SIP UDP listener 0: every datagram
// becomes a received-packet command, posted through the stand-in.
class udp_pump {
public:
    udp_pump(control_standin& control, int local_port) : control(control), local_port(local_port)
    {
        worker = std::thread([this] { run(); });
    }
    ~udp_pump()
    {
        stopping = true;
        worker.join();
    }
    // The datagrams taken in that began with the text.
    int count(const std::string& start) const
    {
        std::lock_guard<std::mutex> lock(guard);
        int n = 0;
        for (const std::string& d : received)
            n += d.rfind(start, 0) == 0;
        return n;
    }

private:
    void run()
    {
        const int fd = sip_udp_sockets[0].get_fd();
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
            {
                std::lock_guard<std::mutex> lock(guard);
                received.emplace_back(buffer, size_t(n));
            }
            control.post(build_received_sip(str("udp:0"), str(buffer, int(n)), source,
                                            ip_address(loopback, local_port), str("udp")));
        }
    }
    control_standin& control;
    int local_port;
    mutable std::mutex guard;
    std::vector<std::string> received;
    std::atomic<bool> stopping{false};
    std::thread worker;
};

// The control main loop itself, for the stream listeners: it accepts the
// connections, reads them and posts every whole message.
class main_loop_runner {
public:
    main_loop_runner()
    {
        worker = std::thread([this] {
            main_loop_state state;
            ctrl_run_mutex.lock("main_loop_runner", 1);
            while (!stopping)
                main_loop_pass(state, 100);
            ctrl_run_mutex.unlock("main_loop_runner", 2);
        });
    }
    ~main_loop_runner()
    {
        stopping = true;
        worker.join();
    }

private:
    std::atomic<bool> stopping{false};
    std::thread worker;
};

// Reserved for this test process (support/test_ports.h): a port-0 bind
// closed again could be taken by another process before the peer binds it.
int free_port(int)
{
    return reserved_test_port();
}

std::string scenario(const char* name)
{
    return std::string(PBX_TEST_DATA) + "/sipp/" + name;
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The headers (name, value) of the first message in a sipp message trace
// that begins with start_line, in order.
using header_list = std::vector<std::pair<std::string, std::string>>;
header_list traced_headers(const std::string& trace, const std::string& start_line)
{
    header_list headers;
    size_t at = trace.find("\n" + start_line);
    if (at == std::string::npos)
        return headers;
    std::istringstream lines(trace.substr(at + 1));
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            break;
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const size_t value = line.find_first_not_of(' ', colon + 1);
        headers.emplace_back(line.substr(0, colon), value == std::string::npos ? "" : line.substr(value));
    }
    return headers;
}

std::vector<std::string> values_of(const header_list& headers, const std::string& name)
{
    std::vector<std::string> values;
    for (const auto& [n, v] : headers)
        if (n == name)
            values.push_back(v);
    return values;
}

// The last lines of the captured log, for a failure's message.
std::string log_tail()
{
    const std::vector<std::string> lines = captured_log();
    std::string text = "\n--- log:\n";
    for (size_t i = lines.size() > 80 ? lines.size() - 80 : 0; i < lines.size(); i++)
        text += lines[i] + "\n";
    return text;
}

int count_events(control_standin& control, int tag)
{
    int n = 0;
    for (const recorded_message& e : control.events())
        n += e.tag == tag;
    return n;
}

class call_port_sipp : public server_test {
protected:
    void SetUp() override
    {
        server_test::SetUp();
        if (!have_tool("sipp"))
            SKIP_FOR_MISSING_TOOL() << "sipp (sip-tester) is not installed";
        init_codec_table();
        srv_run_mutex.lock("call_port_sipp", 1);
        init_codec_preference();
        srv_run_mutex.unlock("call_port_sipp", 2);
        if (table_by_name(str("legs"))->column_index(str("cid")) < 0)
            init_tables();
        clear_sent_sip_messages();
        reset_invite_rate_window();
        srv_store_setting(setting::max_udp_invite, str("0"));
        srv_store_setting(setting::performance_limit, str("0"));
        srv_store_setting(setting::loop_detection, str("false"));
        srv_store_setting(setting::packet_size, str("20"));
    }
    void TearDown() override
    {
        srv_run_mutex.lock("call_port_sipp", 1);
        for (int i = 0; i < call_port_count; i++) {
            call_port* p = get_call_port(i);
            if (!p->is_free())
                p->clear();
        }
        clear_sent_sip_messages();
        srv_run_mutex.unlock("call_port_sipp", 2);
        ctrl_run_mutex.lock("call_port_sipp", 1);
        sip_udp_sockets.clear();
        remove_all_connections();
        close_retired_connections();
        listener_list.clear();
        ctrl_write_registry(setting::ip_sip_tcp_port, str(), false);
        ctrl_write_registry(setting::http_threads, str(), false);
        ctrl_write_registry(setting::blacklist_attempts, str(), false);
        table_by_name(str("legs"))->clear();
        ctrl_run_mutex.unlock("call_port_sipp", 2);
        server_test::TearDown();
    }
    // The server's SIP UDP socket "udp:0" on a free loopback port.
    static int open_udp_listener()
    {
        ctrl_run_mutex.lock("call_port_sipp", 1);
        sip_udp_sockets.clear();
        udp_socket& s = sip_udp_sockets[0];
        const bool opened = s.open(0, loopback, false);
        const int port = s.get_local_port();
        ctrl_run_mutex.unlock("call_port_sipp", 2);
        EXPECT_TRUE(opened);
        return port;
    }
    // One SIP TCP listener on loopback, served by the control main loop.
    static int open_tcp_listener()
    {
        const int port = free_port(SOCK_STREAM);
        ctrl_run_mutex.lock("call_port_sipp", 1);
        for (int index : {setting::ip_http_port, setting::ip_https_port, setting::ip_ldap_port, setting::ip_ldaps_port,
                          setting::ip_sip_tls_port, setting::ip_ftp_port})
            ctrl_write_registry(index, str(), false);
        ctrl_write_registry(setting::ip_sip_tcp_port, str(("127.0.0.1:" + std::to_string(port)).c_str()), false);
        ctrl_write_registry(setting::http_threads, str("16"), false);
        // The caller's INVITE counts toward black-listing until its address
        // is vouched for; one call must not put loopback on the list.
        ctrl_write_registry(setting::blacklist_attempts, str("1000"), false);
        http_set_port();
        // The retry it arms would run again at every drain of the job
        // queue by a later test of this binary.
        http_port_timer.clear();
        const size_t listeners = listener_list.size();
        ctrl_run_mutex.unlock("call_port_sipp", 2);
        EXPECT_EQ(listeners, 1u);
        return port;
    }
    static standin_policy trusting_policy()
    {
        standin_policy policy;
        policy.trusted_networks = str("127.0.0.1");
        policy.real_events = {evt_send_sip_packet};
        return policy;
    }
    // Sends a dialog-state command for the port, as the control half does.
    static void set_state(control_standin& control, const str& port, int code, const char* reason)
    {
        ctrl_run_mutex.lock("call_port_sipp", 1);
        set_leg_dialog_state(0, {.port = port, .code = code, .reason = str(reason)});
        ctrl_run_mutex.unlock("call_port_sipp", 2);
        control.wake();
    }
    // The messages the server half sent, under its lock.
    static std::vector<sip_message> sent()
    {
        srv_run_mutex.lock("call_port_sipp", 1);
        std::vector<sip_message> messages = sent_sip_messages();
        srv_run_mutex.unlock("call_port_sipp", 2);
        return messages;
    }
    static int count_sent(const std::vector<sip_message>& messages, int status, const char* method)
    {
        int n = 0;
        for (const sip_message& m : messages)
            n += status ? m.status == status && m.cseq_method == method : m.status == 0 && m.method == method;
        return n;
    }
    // Answers the incoming call of a sipp caller with 180 and 200; false
    // when no call came.
    static bool answer_call(control_standin& control, str* port = nullptr)
    {
        str incoming;
        if (!control.wait_for_event(evt_incoming_call, 120000, &incoming))
            return false;
        const str number = tlv_element(incoming, tlv_port_number);
        set_state(control, number, 180, "Ringing");
        set_state(control, number, 200, "Ok");
        if (port)
            *port = number;
        return true;
    }
};

}  // namespace

// sipp's built-in caller over TCP: the call is taken, rung and answered on
// the connection sipp opened, with one 100 Trying, and ends with its BYE.
TEST_F(call_port_sipp, the_builtin_caller_completes_a_call_over_tcp)
{
    const int sip_port = open_tcp_listener();
    control_standin control(trusting_policy());
    main_loop_runner loop;
    sipp_run caller("sipp 127.0.0.1:" + std::to_string(sip_port) +
                    " -sn uac -s 100 -m 1 -t t1 -i 127.0.0.1 -p 0 -mi 127.0.0.1 -d 500 -recv_timeout 60000 "
                    "-timeout 120s -nostdin");
    const bool called = answer_call(control);
    caller.join();
    ASSERT_TRUE(called) << caller.output << log_tail();
    EXPECT_TRUE(caller.passed()) << caller.output;
    EXPECT_TRUE(control.wait_for_event(evt_hangup, 60000));
    const std::vector<sip_message> messages = sent();
    EXPECT_EQ(count_sent(messages, 100, "INVITE"), 1);
    EXPECT_EQ(count_sent(messages, 200, "INVITE"), 1);
    EXPECT_EQ(count_sent(messages, 200, "BYE"), 1);
    for (const sip_message& m : messages)
        EXPECT_EQ(to_std(m.connection).rfind("tcp:", 0), 0u) << to_std(m.connection);
}

// The capability headers and the User-Agent of the answer, checked by the
// caller's scenario, also over TCP.
TEST_F(call_port_sipp, the_answer_over_tcp_carries_the_capability_headers_and_the_user_agent)
{
    const int sip_port = open_tcp_listener();
    control_standin control(trusting_policy());
    main_loop_runner loop;
    sipp_run caller("sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + scenario("answer_headers_uac.xml") +
                    " -s 100 -m 1 -t t1 -i 127.0.0.1 -p 0 -mi 127.0.0.1 -recv_timeout 60000 -timeout 120s -nostdin");
    const bool called = answer_call(control);
    caller.join();
    ASSERT_TRUE(called) << caller.output << log_tail();
    EXPECT_TRUE(caller.passed()) << caller.output;
    EXPECT_TRUE(control.wait_for_event(evt_hangup, 60000));
    // The text the scenario matched is this system's own.
    srv_run_mutex.lock("call_port_sipp", 1);
    const std::string product = to_std(get_user_agent());
    srv_run_mutex.unlock("call_port_sipp", 2);
    int answers = 0;
    for (const sip_message& m : sent()) {
        if (m.status == 200 && m.cseq_method == "INVITE") {
            answers++;
            EXPECT_EQ(to_std(m.get_header(str("User-Agent"), str())), product);
        }
    }
    EXPECT_EQ(answers, 1);
}

// A caller's INVITE that comes twice (a retransmission, same branch) is one
// call: one 100 Trying from the user agent, one incoming call for the
// control half, and the call completes.
TEST_F(call_port_sipp, a_retransmitted_invite_is_handled_once)
{
    const int sip_port = open_udp_listener();
    control_standin control(trusting_policy());
    udp_pump pump(control, sip_port);
    sipp_run caller("sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + scenario("retransmitted_invite_uac.xml") +
                    " -s 100 -m 1 -t u1 -i 127.0.0.1 -p 0 -mi 127.0.0.1 -recv_timeout 60000 -timeout 120s -nostdin");
    str incoming;
    const bool called = control.wait_for_event(evt_incoming_call, 120000, &incoming);
    if (called) {
        set_state(control, tlv_element(incoming, tlv_port_number), 180, "Ringing");
        set_state(control, tlv_element(incoming, tlv_port_number), 200, "Ok");
    }
    caller.join();
    ASSERT_TRUE(called) << caller.output;
    EXPECT_TRUE(caller.passed()) << caller.output;
    EXPECT_TRUE(control.wait_for_event(evt_hangup, 60000));
    EXPECT_GE(pump.count("INVITE "), 2);
    EXPECT_EQ(count_events(control, evt_incoming_call), 1);
    EXPECT_EQ(count_sent(sent(), 100, "INVITE"), 1);
}

// A caller's key sent by INFO in the application/dtmf-relay form reaches
// the control half as a key event.
TEST_F(call_port_sipp, an_info_with_dtmf_relay_gives_the_key)
{
    const int sip_port = open_udp_listener();
    control_standin control(trusting_policy());
    udp_pump pump(control, sip_port);
    sipp_run caller("sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + scenario("info_dtmf_uac.xml") +
                    " -s 100 -m 1 -t u1 -i 127.0.0.1 -p 0 -mi 127.0.0.1 -recv_timeout 60000 -timeout 120s -nostdin");
    const bool called = answer_call(control);
    str key;
    const bool keyed = called && control.wait_for_event(evt_dtmf, 120000, &key);
    caller.join();
    ASSERT_TRUE(called) << caller.output;
    EXPECT_TRUE(caller.passed()) << caller.output;
    ASSERT_TRUE(keyed) << caller.output;
    EXPECT_EQ(to_std(tlv_element(key, 46)), "5");
    EXPECT_EQ(count_events(control, evt_dtmf), 1);
}

// A REFER with "Refer-Sub: false" is accepted with 202 and the progress the
// control half reports afterwards sends no NOTIFY (the caller's scenario
// fails on any request before its BYE).
TEST_F(call_port_sipp, a_refer_without_subscription_gets_202_and_no_notify)
{
    const int sip_port = open_udp_listener();
    control_standin control(trusting_policy());
    udp_pump pump(control, sip_port);
    sipp_run caller("sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + std::string(PBX_SOURCE_DIR) +
                    "/tests/sip/data/refer_no_subscription.xml -s 100 -m 1 -t u1 -i 127.0.0.1 -p 0 -mi 127.0.0.1 "
                    "-recv_timeout 60000 -timeout 120s -nostdin");
    str port;
    const bool called = answer_call(control, &port);
    str refer;
    const bool referred = called && control.wait_for_event(evt_refer, 120000, &refer);
    if (referred) {
        const uint32_t cseq = tlv_element(refer, 36).to_unsigned();
        ctrl_run_mutex.lock("call_port_sipp", 1);
        send_refer_response(port, cseq, 202, str("Accepted"));
        send_refer_notify(port, str("SIP/2.0 100 Trying\r\n"));
        send_refer_notify(port, str("SIP/2.0 200 OK\r\n"));
        ctrl_run_mutex.unlock("call_port_sipp", 2);
        control.wake();
    }
    caller.join();
    ASSERT_TRUE(called) << caller.output;
    ASSERT_TRUE(referred) << caller.output;
    EXPECT_TRUE(caller.passed()) << caller.output;
    EXPECT_TRUE(control.wait_for_event(evt_hangup, 60000));
    EXPECT_EQ(to_std(tlv_element(refer, 113)).find("sip:300@"), 1u) << to_std(tlv_element(refer, 113));
    const std::vector<sip_message> messages = sent();
    EXPECT_EQ(count_sent(messages, 202, "REFER"), 1);
    EXPECT_EQ(count_sent(messages, 0, "NOTIFY"), 0);
    EXPECT_TRUE(log_has("Port " + to_std(port) + ": REFER asked for no NOTIFY"));
}

namespace {

// An outgoing leg from the stand-in to a sipp callee on callee_port; the
// leg's responses are the events evt_leg_response.
class leg_to_sipp : public call_port_sipp {
protected:
    str start_leg(control_standin& control, int callee_port, bool follow_redirects = false)
    {
        outgoing_leg leg;
        leg.domain = 1;
        leg.call_id = str("leg-sipp@pbx");
        leg.target = str(("<sip:bob@127.0.0.1:" + std::to_string(callee_port) + ">").c_str());
        leg.from = str("\"Alice Smith\" <sip:alice@pbx.example.com>");
        leg.to = str("\"Bob\" <sip:bob@example.net>");
        leg.asserted_identity = str("\"Alice Smith\" <sip:+4930123456@pbx.example.com>");
        leg.diversion = str("<sip:100@pbx.example.com>;reason=unconditional");
        leg.spam_score = str("3");
        leg.codecs = str("pcmu");
        leg.follow_redirects = follow_redirects;
        ctrl_run_mutex.lock("leg_to_sipp", 1);
        start_dialog(leg);
        ctrl_run_mutex.unlock("leg_to_sipp", 2);
        control.wake();
        str assigned;
        if (!control.wait_for_event(evt_port_assigned, 60000, &assigned))
            return str();
        return tlv_element(assigned, 86);
    }
    // The codes of the leg's responses, up to the first final one.
    static std::vector<int> leg_codes(control_standin& control)
    {
        std::vector<int> codes;
        for (int n = 1; codes.empty() || codes.back() < 200; n++) {
            str response;
            if (!control.wait_for_event(evt_leg_response, 60000, &response, n))
                break;
            codes.push_back(tlv_element(response, 26).to_int());
        }
        return codes;
    }
    static std::string callee_command(const std::string& what, int callee_port)
    {
        return "sipp " + what + " -m 1 -t u1 -i 127.0.0.1 -p " + std::to_string(callee_port) +
               " -mi 127.0.0.1 -recv_timeout 60000 -timeout 120s -nostdin";
    }
    static standin_policy leg_policy()
    {
        standin_policy policy;
        policy.real_events = {evt_send_sip_packet};
        return policy;
    }
};

}  // namespace

// sipp's built-in callee answers the leg; the INVITE it got has the
// headers of the user agent in their order: Allow-Events, Supported,
// Allow, Accept, User-Agent, Diversion, X-SPAM-Score, and the identity
// behind them. The control half then hangs up with BYE.
TEST_F(leg_to_sipp, the_invite_has_its_headers_in_order)
{
    open_udp_listener();
    const int callee_port = free_port(SOCK_DGRAM);
    const std::string trace = temp_file("leg_invite_trace.txt");
    control_standin control(leg_policy());
    udp_pump pump(control, sip_udp_sockets[0].get_local_port());
    sipp_run callee(callee_command("-sn uas -trace_msg -message_file " + trace, callee_port));
    const str port = start_leg(control, callee_port);
    ASSERT_FALSE(port.is_empty());
    const std::vector<int> codes = leg_codes(control);
    if (!codes.empty() && codes.back() == 200)
        set_state(control, port, 486, "Busy Here");
    callee.join();
    EXPECT_EQ(codes, (std::vector<int>{180, 200})) << callee.output;
    EXPECT_TRUE(callee.passed()) << callee.output;

    std::vector<std::string> names;
    for (const auto& [name, value] : traced_headers(read_file(trace), "INVITE sip:bob@127.0.0.1:"))
        names.push_back(name);
    ASSERT_FALSE(names.empty()) << read_file(trace);
    const std::vector<std::string> wanted = {"Allow-Events", "Supported",    "Allow",
                                             "Accept",       "User-Agent",   "Diversion",
                                             "X-SPAM-Score", "P-Asserted-Identity"};
    std::vector<std::string> seen;
    for (const std::string& name : names)
        if (std::find(wanted.begin(), wanted.end(), name) != wanted.end())
            seen.push_back(name);
    std::string all;
    for (const std::string& name : names)
        all += name + " ";
    EXPECT_EQ(seen, wanted) << all;
}

// A 183 with Require: 100rel (and its retransmission) gets one PRACK, its
// RAck the 183's RSeq and the INVITE's CSeq; the call is then answered.
TEST_F(leg_to_sipp, a_reliable_183_gets_one_prack_with_its_rack)
{
    open_udp_listener();
    const int callee_port = free_port(SOCK_DGRAM);
    control_standin control(leg_policy());
    udp_pump pump(control, sip_udp_sockets[0].get_local_port());
    const std::string trace = temp_file("leg_prack_trace.txt");
    sipp_run callee(callee_command("-sf " + scenario("leg_prack_uas.xml") + " -trace_msg -message_file " + trace,
                                   callee_port));
    const str port = start_leg(control, callee_port);
    ASSERT_FALSE(port.is_empty());
    const std::vector<int> codes = leg_codes(control);
    if (!codes.empty() && codes.back() == 200)
        set_state(control, port, 486, "Busy Here");
    callee.join();
    EXPECT_TRUE(callee.passed()) << callee.output;
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.back(), 200);

    // Against what went over the wire: the PRACK's RAck names the INVITE's
    // CSeq number, and the user agent sent one PRACK only.
    const std::string text = read_file(trace);
    const std::vector<std::string> cseq = values_of(traced_headers(text, "INVITE sip:"), "CSeq");
    const std::vector<std::string> rack = values_of(traced_headers(text, "PRACK sip:"), "RAck");
    ASSERT_EQ(cseq.size(), 1u) << text;
    EXPECT_EQ(rack, (std::vector<std::string>{"7 " + cseq[0]})) << text;
    EXPECT_EQ(count_sent(sent(), 0, "PRACK"), 1);
}

// Record-Route headers in the 200 make the route set: the hang-up's BYE is
// addressed to the 200's Contact and carries the routes in reverse order
// (the callee's scenario checks both).
TEST_F(leg_to_sipp, record_route_in_the_answer_routes_the_bye_to_the_contact)
{
    open_udp_listener();
    const int callee_port = free_port(SOCK_DGRAM);
    control_standin control(leg_policy());
    udp_pump pump(control, sip_udp_sockets[0].get_local_port());
    const std::string trace = temp_file("leg_route_trace.txt");
    sipp_run callee(callee_command("-sf " + scenario("leg_record_route_uas.xml") + " -trace_msg -message_file " + trace,
                                   callee_port));
    const str port = start_leg(control, callee_port);
    ASSERT_FALSE(port.is_empty());
    const std::vector<int> codes = leg_codes(control);
    if (!codes.empty() && codes.back() == 200)
        set_state(control, port, 486, "Busy Here");
    callee.join();
    EXPECT_EQ(codes, (std::vector<int>{200}));
    EXPECT_TRUE(callee.passed()) << callee.output;
    const std::string text = read_file(trace);
    const std::vector<std::string> routes = values_of(traced_headers(text, "BYE sip:bob-contact@"), "Route");
    std::string route;
    for (const std::string& r : routes)
        route += (route.empty() ? "" : ", ") + r;
    const size_t a = route.find(";proxy=a>"), b = route.find(";proxy=b>");
    ASSERT_NE(a, std::string::npos) << text;
    ASSERT_NE(b, std::string::npos) << text;
    EXPECT_LT(a, b) << route;
}

// A 302 with one Contact on a leg that follows redirects is acknowledged
// and the INVITE goes again, to the Contact; the control half hears only
// of the final answer of the new target.
TEST_F(leg_to_sipp, a_redirect_is_acknowledged_and_followed_with_a_new_invite)
{
    open_udp_listener();
    const int callee_port = free_port(SOCK_DGRAM);
    control_standin control(leg_policy());
    udp_pump pump(control, sip_udp_sockets[0].get_local_port());
    sipp_run callee(callee_command("-sf " + scenario("leg_redirect_uas.xml"), callee_port));
    const str port = start_leg(control, callee_port, true);
    ASSERT_FALSE(port.is_empty());
    const std::vector<int> codes = leg_codes(control);
    callee.join();
    EXPECT_TRUE(callee.passed()) << callee.output;
    EXPECT_EQ(codes, (std::vector<int>{486}));
    EXPECT_TRUE(log_has("Redirecting call"));
    EXPECT_EQ(count_sent(sent(), 0, "INVITE"), 2);
}

// The callee answers while the control half hangs the leg up: the CANCEL
// crosses the 200, which is acknowledged and ended with BYE.
TEST_F(leg_to_sipp, an_answer_after_the_hang_up_gets_ack_and_bye)
{
    open_udp_listener();
    const int callee_port = free_port(SOCK_DGRAM);
    control_standin control(leg_policy());
    udp_pump pump(control, sip_udp_sockets[0].get_local_port());
    sipp_run callee(callee_command("-sf " + scenario("leg_late_answer_uas.xml"), callee_port));
    const str port = start_leg(control, callee_port);
    ASSERT_FALSE(port.is_empty());
    str ringing;
    const bool rang = control.wait_for_event(evt_leg_response, 60000, &ringing);
    if (rang)
        set_state(control, port, 487, "Request Terminated");
    callee.join();
    ASSERT_TRUE(rang) << callee.output;
    EXPECT_EQ(tlv_element(ringing, 26).to_int(), 180);
    EXPECT_TRUE(callee.passed()) << callee.output;
    EXPECT_TRUE(log_has("Port " + to_std(port) + ": Call disconnected, sending BYE"));
    const std::vector<sip_message> messages = sent();
    EXPECT_EQ(count_sent(messages, 0, "CANCEL"), 1);
    EXPECT_EQ(count_sent(messages, 0, "BYE"), 1);
}
