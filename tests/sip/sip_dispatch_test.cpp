// The inbound dispatch on call ports: responses routed to trunks, to the
// control half and to ports, the dialog-end rules, loop detection and tag
// matching, ICE credentials, hang-up events, instant messages, and the
// new-INVITE rate window under a clock the test drives.
#include <string>
#include <vector>

#include "core/tlv_message.h"
#include "media/call_port.h"
#include "media/call_port_map.h"
#include "media/ice_restart.h"
#include "media/packet_capture.h"
#include "server/settings.h"
#include "server/srv_bridge.h"
#include "system/bridge/srv_catalogue.h"
#include "server/srv_dispatch.h"
#include "server/srv_threads.h"
#include "server/srv_trunks.h"
#include "server/server_fixture.h"
#include "crypto/digest_response.h"
#include "net/sip/text_helpers.h"
#include "server/registration_events.h"
#include "sip/message_senders.h"
#include "sip/registration_intake.h"
#include "sip/sip_entry.h"
#include "sip/transaction.h"
#include "sip/trunk_registration.h"
#include "sip/user_agent.h"
#include "system/settings_table.h"
#include "system/threads.h"

namespace {

const ip_address peer(str("\xc0\x00\x02\x09", 4), 5070);
const ip_address local_address(str("\xc0\x00\x02\x01", 4), 5060);

struct event_record {
    int tag = 0;
    str value;
};
std::vector<event_record> recorded_events;

template <int tag>
void record_event(const str& value)
{
    recorded_events.push_back(event_record{tag, value});
}

str element(const str& value, int wanted)
{
    str rest = value;
    int tag = 0;
    str found;
    str e;
    while (tlv_decode_next(rest, tag, e))
        if (tag == wanted)
            found = e;
    return found;
}

bool log_has_prefix(const std::string& prefix)
{
    for (const std::string& line : captured_log())
        if (line.compare(0, prefix.size(), prefix) == 0)
            return true;
    return false;
}

time_ns test_now;
time_ns test_clock()
{
    return test_now;
}

const std::string sdp_with_ice =
    "v=0\r\no=- 1 1 IN IP4 192.0.2.9\r\ns=-\r\nc=IN IP4 192.0.2.9\r\nt=0 0\r\n"
    "m=audio 4000 RTP/AVP 0\r\na=ice-ufrag:RU1\r\na=ice-pwd:RP1RP1RP1RP1RP1RP1RP1RP1\r\n";

class sip_dispatch : public server_test {
protected:
    srv_handler saved[4] = {};

    void SetUp() override
    {
        server_test::SetUp();
        clear_sent_sip_messages();
        reset_invite_rate_window();
        trunk_callid_index.clear();
        recorded_events.clear();
        srv_store_setting(setting::max_udp_invite, str("10"));
        srv_store_setting(setting::performance_limit, str("50"));
        srv_store_setting(setting::out_of_dialog_options, str("false"));
        srv_store_setting(setting::loop_detection, str("true"));
        saved[0] = set_event_handler(evt_hangup, record_event<evt_hangup>);
        saved[1] = set_event_handler(evt_instant_message, record_event<evt_instant_message>);
        saved[2] = set_event_handler(evt_message_response, record_event<evt_message_response>);
        saved[3] = set_event_handler(evt_register_unauthenticated, record_event<evt_register_unauthenticated>);
        srv_run_mutex.lock("sip_dispatch_test", 1);
    }
    void TearDown() override
    {
        srv_run_mutex.unlock("sip_dispatch_test", 2);
        set_event_handler(evt_hangup, saved[0]);
        set_event_handler(evt_instant_message, saved[1]);
        set_event_handler(evt_message_response, saved[2]);
        set_event_handler(evt_register_unauthenticated, saved[3]);
        set_invite_rate_clock(nullptr);
        clear_srvtrunks();
        reg_ins.clear();
        ipadr2regs.clear();
        clear_message_senders();
        server_test::TearDown();
    }
    // The events posted so far, handed to the recorders as the control
    // half takes them: under its own lock, the server half's released.
    static std::vector<event_record> events()
    {
        srv_run_mutex.unlock("sip_dispatch_test", 5);
        ctrl_run_mutex.lock("sip_dispatch_test", 6);
        meltrix_soap();
        ctrl_run_mutex.unlock("sip_dispatch_test", 7);
        srv_run_mutex.lock("sip_dispatch_test", 8);
        return recorded_events;
    }
    // A port in use under the Call-ID with the dialog's tags and nothing of
    // a former call.
    static call_port& dialog_port(int index, const std::string& call_id, const std::string& local_tag,
                                  const std::string& remote_tag)
    {
        call_port& port = *get_call_port(index);
        use_call_port(index, str(call_id.c_str()), false);
        setup_call_port(port, str(call_id.c_str()));
        port.local_party = name_addr(str("<sip:100@192.0.2.1>"));
        port.remote_party = name_addr(str("<sip:200@192.0.2.9>"));
        if (!local_tag.empty())
            port.local_party.set_tag(str(local_tag.c_str()));
        if (!remote_tag.empty())
            port.remote_party.set_tag(str(remote_tag.c_str()));
        port.webrtc = false;
        port.proxy_mode = false;
        port.trunk = str();
        port.remote_ice_ufrag = port.remote_ice_pwd = port.local_ice_ufrag = port.local_ice_pwd = str();
        port.answer_time = time_ns();
        port.state_code = 0;
        port.hangup_reason = str();
        port.log_domain = 0;
        return port;
    }
    static std::string request(const std::string& method, const std::string& extra = "",
                               const std::string& call_id = "c1@192.0.2.9", const std::string& from_tag = "f1",
                               const std::string& to_tag = "", const std::string& body = "")
    {
        return method + " sip:100@192.0.2.1 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.9:5070;branch=z9hG4bK-1\r\n" +
               "From: <sip:200@192.0.2.9>;tag=" + from_tag + "\r\nTo: <sip:100@192.0.2.1>" +
               (to_tag.empty() ? "" : ";tag=" + to_tag) + "\r\nCall-ID: " + call_id + "\r\nCSeq: 1 " + method +
               "\r\nContact: <sip:200@192.0.2.9:5070>\r\nMax-Forwards: 70\r\n" + extra +
               (body.empty() ? "" : "Content-Type: application/sdp\r\n") +
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    // A response to a request this system sent: our tag is the From tag.
    static std::string response(int status, const std::string& reason, const std::string& cseq_method,
                                const std::string& call_id, const std::string& extra = "",
                                const std::string& body = "")
    {
        return "SIP/2.0 " + std::to_string(status) + " " + reason +
               "\r\nVia: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK-9\r\nFrom: <sip:100@192.0.2.1>;tag=ours\r\n"
               "To: <sip:200@192.0.2.9>;tag=theirs\r\nCall-ID: " +
               call_id + "\r\nCSeq: 2 " + cseq_method + "\r\n" + extra +
               (body.empty() ? "" : "Content-Type: application/sdp\r\n") +
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    static void receive(const std::string& packet, const char* transport = "udp", const ip_address& from = peer,
                        const ip_address& to = local_address)
    {
        filter_sip_traffic(str("udp:1"), str(packet.data(), int(packet.size())), from, to, str(transport));
    }
    static std::vector<std::string> answers()
    {
        // A call port's 100 Trying only says that its dialog took the
        // request; the entry's own answers are what these tests look at.
        std::vector<std::string> out;
        for (const sip_message& m : sent_sip_messages())
            if (m.status != 100)
                out.push_back(std::to_string(m.status) + " " + to_std(m.reason));
        return out;
    }
};

using answer_list = std::vector<std::string>;

}  // namespace

// Each row: a response on port 5 (Call-ID "r1"), the port's state before,
// and what must follow: whether the port reached the dialog, whether the
// port ended and with which reason.
TEST_F(sip_dispatch, responses_reach_their_receiver_and_end_the_dialog_by_the_rules)
{
    struct {
        const char* what;
        int status;
        const char* method;
        bool answered;
        bool local;
        const char* trunk_mode;  // "" = no trunk used the Call-ID
        int to_port;             // handle_port_response calls
        int to_trunk;            // answers the trunk took (its refresh is armed)
        const char* ended;       // end reason of the hang-up; nullptr = the port lives on
        const char* log;         // a log line that must be there
    } cases[] = {
        {"100 is ignored", 100, "INVITE", false, false, "", 0, 0, nullptr, nullptr},
        {"180 reaches the port", 180, "INVITE", false, false, "", 1, 0, nullptr, nullptr},
        {"486 to an unanswered call ends it", 486, "INVITE", false, false, "", 1, 0, "busy-here",
         "INVITE Response 486 Busy Here: Terminate r1"},
        {"488 to a re-INVITE keeps the call", 488, "INVITE", true, false, "", 1, 0, nullptr, nullptr},
        {"200 to INVITE keeps the call", 200, "INVITE", false, false, "", 1, 0, nullptr, nullptr},
        {"a made-up 408 for CANCEL ends it", 408, "CANCEL", false, true, "", 1, 0, "timeout",
         "CANCEL Response: Terminate r1"},
        {"a received 481 for CANCEL does not", 481, "CANCEL", false, false, "", 1, 0, nullptr, nullptr},
        {"200 to BYE ends it", 200, "BYE", true, false, "", 1, 0, "busy-here", "BYE Response: Terminate r1"},
        {"481 to BYE ends it", 481, "BYE", true, false, "", 1, 0, "busy-here", "BYE Response: Terminate r1"},
        {"408 to BYE ends it", 408, "BYE", true, true, "", 1, 0, "busy-here", "BYE Response: Terminate r1"},
        {"180 to BYE does not", 180, "BYE", true, false, "", 1, 0, nullptr, nullptr},
        {"REGISTER of a registering trunk", 200, "REGISTER", false, false, "register", 0, 1, nullptr, nullptr},
        {"OPTIONS of an options trunk", 200, "OPTIONS", false, false, "options", 0, 1, nullptr, nullptr},
        {"REGISTER of an options trunk goes on to the port", 200, "REGISTER", false, false, "options", 1, 0,
         nullptr, nullptr},
        {"OPTIONS without trunk goes on to the port", 200, "OPTIONS", false, false, "", 1, 0, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset_log();
        recorded_events.clear();
        free_all_call_ports();
        trunk_callid_index.clear();
        call_port& port = dialog_port(5, "r1", "ours", "theirs");
        port.hangup_reason = "busy-here";
        if (c.answered)
            port.answer_time = time_ns(12345);
        clear_srvtrunks();
        if (*c.trunk_mode) {
            srv_trunk& trunk = srvtrunks[str("t1")];
            trunk.key = str("t1");
            trunk.type = str(c.trunk_mode);
            trunk_callid_index[str("r1")] = str("t1");
        }
        const int64_t port_before = port_responses_handled;
        // The BYE left a moment ago: its response gives the disconnect
        // delay, which the hang-up's quality report carries.
        port.bye_time = time_ns::now();
        if (c.local) {
            sip_message made(str(response(c.status, "Request Timeout", c.method, "r1").c_str()));
            made.is_local = true;
            made.port = 5;
            travel_backward(made);
        } else {
            const std::string reason = c.status == 486 ? "Busy Here" : c.status == 180 ? "Ringing" : "Whatever";
            receive(response(c.status, reason, c.method, "r1"));
        }
        EXPECT_EQ(port_responses_handled - port_before, c.to_port);
        const auto trunk = srvtrunks.find(str("t1"));
        EXPECT_EQ(trunk != srvtrunks.end() && trunk->second.refresh_timer.is_armed() ? 1 : 0, c.to_trunk);
        const auto posted = events();
        if (c.ended) {
            EXPECT_TRUE(get_call_port(5)->is_free());
            EXPECT_EQ(call_port_map.count(str("r1")), 0u);
            ASSERT_EQ(posted.size(), 1u);
            EXPECT_EQ(posted[0].tag, evt_hangup);
            EXPECT_EQ(to_std(element(posted[0].value, tlv_port_number)), "5");
            EXPECT_EQ(to_std(element(posted[0].value, 107)), c.ended);
        } else {
            EXPECT_FALSE(get_call_port(5)->is_free());
            EXPECT_TRUE(posted.empty());
        }
        if (c.ended) {
            const std::string report = to_std(element(posted[0].value, 117));
            EXPECT_EQ(report.find("SDD=") != std::string::npos, std::string(c.method) == "BYE") << report;
        }
        if (c.log) {
            EXPECT_TRUE(log_has(c.log)) << c.log;
        }
    }
}

TEST_F(sip_dispatch, answers_to_message_and_unknown_ports_go_nowhere_else)
{
    // Every answer to a MESSAGE but 100 reports the Call-ID, whatever it says.
    for (int status : {100, 180, 200, 404, 503}) {
        recorded_events.clear();
        receive(response(status, "X", "MESSAGE", "m-" + std::to_string(status)));
        const auto posted = events();
        if (status == 100) {
            EXPECT_TRUE(posted.empty());
            continue;
        }
        ASSERT_EQ(posted.size(), 1u) << status;
        EXPECT_EQ(posted[0].tag, evt_message_response);
        EXPECT_EQ(to_std(element(posted[0].value, tlv_port_number)), "m-" + std::to_string(status));
    }
    // No port, a free port, no Via: dropped.
    recorded_events.clear();
    const int64_t before = port_responses_handled;
    receive(response(486, "Busy Here", "INVITE", "nobody"));
    sip_message free_port(str(response(486, "Busy Here", "INVITE", "r2").c_str()));
    free_port.port = 9;
    travel_backward(free_port);
    receive("SIP/2.0 200 OK\r\nCall-ID: r1\r\nCSeq: 1 BYE\r\n\r\n");
    EXPECT_EQ(port_responses_handled, before);
    EXPECT_TRUE(events().empty());
}

TEST_F(sip_dispatch, answers_carry_webrtc_ice_and_proxy_mode_by_their_rules)
{
    call_port& port = dialog_port(6, "w1", "ours", "theirs");
    receive(response(183, "Session Progress", "INVITE", "w1", "Local-Ice-Ufrag: LU\r\nLocal-Ice-Pwd: LP\r\n",
                     sdp_with_ice),
            "ws");
    EXPECT_TRUE(port.webrtc);
    EXPECT_EQ(to_std(port.remote_ice_ufrag), "RU1");
    EXPECT_EQ(to_std(port.remote_ice_pwd), "RP1RP1RP1RP1RP1RP1RP1RP1");
    EXPECT_EQ(to_std(port.local_ice_ufrag), "LU");
    EXPECT_EQ(to_std(port.local_ice_pwd), "LP");
    // Session-level values count when no media section gave a password.
    call_port& other = dialog_port(7, "w2", "ours", "theirs");
    const std::string session_level = "v=0\r\no=- 1 1 IN IP4 192.0.2.9\r\ns=-\r\na=ice-ufrag:SU\r\na=ice-pwd:SP\r\n"
                                      "c=IN IP4 192.0.2.9\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\n";
    receive(response(200, "OK", "INVITE", "w2", "Local-Ice-Pwd: LP2\r\n", session_level));
    EXPECT_EQ(to_std(other.remote_ice_ufrag), "SU");
    EXPECT_EQ(to_std(other.local_ice_pwd), "LP2");
    EXPECT_FALSE(other.webrtc);
    // A Proxy-Mode header from a peer that is no trunk changes nothing.
    receive(response(200, "OK", "INVITE", "w2", "Proxy-Mode: true\r\n"));
    EXPECT_FALSE(other.proxy_mode);
}

TEST_F(sip_dispatch, an_invite_that_comes_back_is_a_loop_unless_it_is_our_loopback)
{
    // Port 3 sent an INVITE with From tag "L1"; it arrives again.
    dialog_port(3, "loop-1", "L1", "");
    receive(request("INVITE", "", "loop-1", "L1"));
    ASSERT_EQ(answers(), answer_list{"482 Loop Detected"});
    EXPECT_FALSE(sent_sip_messages()[0].to.get_tag().is_empty());
    EXPECT_TRUE(log_has("Reject loop packet"));

    // From 127.0.0.1 to the very address and port it was sent from, over
    // UDP, it is our own loopback call: bound to the trunk "lo".
    const ip_address loopback(str("\x7f\x00\x00\x01", 4), 5060);
    clear_sent_sip_messages();
    const int64_t before = port_requests_handled;
    receive(request("INVITE", "", "loop-1", "L1"), "udp", loopback, loopback);
    EXPECT_TRUE(answers().empty());
    EXPECT_TRUE(log_has("Accepting packet from loopback device"));
    EXPECT_TRUE(log_has("Call-ID=loop-1 local=L1 remote="));
    EXPECT_TRUE(log_has("Use loopback trunk for domain 192.0.2.1"));
    EXPECT_EQ(port_requests_handled - before, 1);
    // The sending port 3 and the port of the call coming back.
    ASSERT_EQ(call_port_map.count(str("loop-1")), 2u);
    const call_port* taken = get_call_port(std::prev(call_port_map.equal_range(str("loop-1")).second)->second);
    EXPECT_EQ(to_std(taken->trunk), "lo");
    EXPECT_TRUE(taken->incoming);

    // Loop detection off: the INVITE is taken as a new call.
    free_all_call_ports();
    dialog_port(3, "loop-2", "L2", "");
    srv_store_setting(setting::loop_detection, str("false"));
    clear_sent_sip_messages();
    receive(request("INVITE", "", "loop-2", "L2"));
    EXPECT_TRUE(answers().empty());
    EXPECT_TRUE(log_has_prefix("Tag Call-ID=loop-2 local="));
}

TEST_F(sip_dispatch, requests_find_their_port_by_tag_and_end_it)
{
    // An INVITE without To tag from the peer of an answered dialog gets the
    // dialog's own tag.
    dialog_port(4, "d1", "LT", "RT");
    const int64_t before = port_requests_handled;
    const size_t captured = get_call_port(4)->sip_backlog.size();
    receive(request("INVITE", "", "d1", "RT"));
    EXPECT_EQ(get_call_port(4)->sip_backlog.size(), captured + 1);
    EXPECT_TRUE(log_has("Tagging request with existing tag"));
    EXPECT_EQ(port_requests_handled - before, 1);
    EXPECT_TRUE(events().empty());

    // A BYE ends the port with the code "reject".
    receive(request("BYE", "", "d1", "RT", "LT"));
    auto posted = events();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(to_std(element(posted[0].value, tlv_port_number)), "4");
    EXPECT_EQ(to_std(element(posted[0].value, 107)), "reject");
    EXPECT_TRUE(get_call_port(4)->is_free());

    // An ACK ends the port only when the call was refused.
    for (int code : {200, 486}) {
        recorded_events.clear();
        call_port& port = dialog_port(4, "d2", "LT", "RT");
        port.state_code = code;
        receive(request("ACK", "", "d2", "RT", "LT"));
        EXPECT_EQ(events().size(), code > 299 ? 1u : 0u) << code;
        EXPECT_EQ(get_call_port(4)->is_free(), code > 299) << code;
    }
}

// A BYE of a dialog whose state is set is answered by the port, which
// reports the hang-up "bye"; the dispatch then ends the port with "reject".
// Both carry the quality report of the port as the BYE left it.
TEST_F(sip_dispatch, a_bye_in_an_established_dialog_hangs_up_twice_with_one_report)
{
    for (int round = 0; round < 2; round++) {
        const std::string call_id = "d3-" + std::to_string(round);
        call_port& port = dialog_port(4, call_id, "LT", "RT");
        port.accepted = true;
        port.incoming = true;
        port.state_set = true;
        port.state_code = 200;
        port.invite_done = true;
        port.answer_time = time_ns::now();
        recorded_events.clear();
        clear_sent_sip_messages();
        receive(request("BYE", "", call_id, "RT", "LT"));
        const answer_list got = answers();
        ASSERT_EQ(got.size(), 1u) << round;
        EXPECT_EQ(got[0], "200 Ok") << round;
        std::vector<std::string> reasons;
        std::vector<std::string> reports;
        for (const auto& e : events()) {
            if (e.tag != evt_hangup)
                continue;
            reasons.push_back(to_std(element(e.value, 107)));
            reports.push_back(to_std(element(e.value, 117)));
        }
        EXPECT_EQ(reasons, (std::vector<std::string>{"bye", "reject"})) << round;
        ASSERT_EQ(reports.size(), 2u) << round;
        EXPECT_NE(reports[0].find("VQSessionReport: CallTerm\r\n"), std::string::npos) << reports[0];
        EXPECT_NE(reports[0].find("CallID:" + call_id + "\r\n"), std::string::npos) << reports[0];
        EXPECT_NE(reports[0].find("SDR=AN"), std::string::npos) << reports[0];
        EXPECT_EQ(reports[1], reports[0]);
        EXPECT_TRUE(get_call_port(4)->is_free()) << round;
        EXPECT_TRUE(get_call_port(4)->bye_hangup_report.is_empty()) << round;
    }
}

TEST_F(sip_dispatch, requests_change_ice_credentials_only_as_a_new_pair)
{
    call_port& port = dialog_port(8, "i1", "LT", "RT");
    port.webrtc = true;
    const int64_t before = ice_restarts;
    const std::string headers = "Local-Ice-Ufrag: LU\r\nLocal-Ice-Pwd: LP\r\n";
    receive(request("INVITE", headers, "i1", "RT", "LT", sdp_with_ice));
    EXPECT_EQ(to_std(port.remote_ice_ufrag), "RU1");
    EXPECT_EQ(to_std(port.local_ice_pwd), "LP");
    EXPECT_EQ(ice_restarts - before, 1);
    // The same credentials again: no restart.
    receive(request("INVITE", headers, "i1", "RT", "LT", sdp_with_ice));
    EXPECT_EQ(ice_restarts - before, 1);
    // A password without user fragment changes nothing.
    std::string half = sdp_with_ice;
    half.erase(half.find("a=ice-ufrag:RU1\r\n"), 17);
    half.replace(half.find("RP1RP1"), 6, "NEWNEW");
    receive(request("INVITE", headers, "i1", "RT", "LT", half));
    EXPECT_EQ(to_std(port.remote_ice_pwd), "RP1RP1RP1RP1RP1RP1RP1RP1");
    // A request over WebSocket marks the port as a browser leg; Proxy-Mode
    // from an address that is no trunk is ignored.
    call_port& other = dialog_port(9, "i2", "LT", "RT");
    receive(request("INFO", "Proxy-Mode: true\r\n", "i2", "RT", "LT"), "ws");
    EXPECT_TRUE(other.webrtc);
    EXPECT_FALSE(other.proxy_mode);
}

TEST_F(sip_dispatch, requests_that_would_travel_on_with_no_hops_left_get_483)
{
    std::string invite = request("INVITE", "", "mf-1");
    invite.replace(invite.find("Max-Forwards: 70"), 16, "Max-Forwards: 0");
    receive(invite);
    EXPECT_EQ(answers(), answer_list{"483 Too Many Hops"});
    EXPECT_EQ(call_port_map.count(str("mf-1")), 0u);
    // An OPTIONS with no hops left is for this system itself (RFC 4475 3.1.2.14).
    srv_store_setting(setting::out_of_dialog_options, str("true"));
    std::string options = request("OPTIONS", "", "mf-2");
    options.replace(options.find("Max-Forwards: 70"), 16, "Max-Forwards: 0");
    clear_sent_sip_messages();
    receive(options);
    EXPECT_EQ(answers(), answer_list{"200 Ok"});
}

TEST_F(sip_dispatch, a_message_from_a_registered_sender_goes_to_the_control_half)
{
    // The sender registered from its address.
    sip_message reg(str(request("REGISTER", "", "reg-m").c_str()));
    reg.remote = peer;
    reg.transport = sip_transport(1);
    srv_registration& r = reg_ins[str("reg-m")];
    r.call_id = str("reg-m");
    r.answered = true;
    r.from = name_addr(str("<sip:200@192.0.2.9>"));
    registration_authenticated(str("reg-m"), reg);

    std::string message = request("MESSAGE", "Subject: hello\r\nContent-Type: text/plain\r\n", "msg-1");
    message.replace(message.find("Content-Length: 0"), 17, "Content-Length: 2");
    message += "hi";
    receive(message);
    EXPECT_EQ(answers(), answer_list{"200 Ok"});
    const auto posted = events();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].tag, evt_instant_message);
    // The sender is the registration, not what the From says of itself.
    EXPECT_EQ(to_std(element(posted[0].value, 57)), "<sip:200@192.0.2.9>");
    EXPECT_EQ(to_std(element(posted[0].value, 144)), "<sip:100@192.0.2.1>");
    EXPECT_EQ(to_std(element(posted[0].value, 149)), "text/plain");
    EXPECT_EQ(to_std(element(posted[0].value, 15)), "hi");
    EXPECT_EQ(to_std(element(posted[0].value, 140)), "hello");
    EXPECT_EQ(to_std(element(posted[0].value, 64)), "reg-m");

    // Configuration content needs an authenticated transport.
    clear_sent_sip_messages();
    receive(request("MESSAGE", "Content-Type: x-pbx-config\r\n", "msg-2"));
    EXPECT_EQ(answers(), answer_list{"403 Authentication Required"});
    // No hops left.
    std::string no_hops = request("MESSAGE", "", "msg-3");
    no_hops.replace(no_hops.find("Max-Forwards: 70"), 16, "Max-Forwards: 0");
    clear_sent_sip_messages();
    receive(no_hops);
    EXPECT_EQ(answers(), answer_list{"483 Too Many Hops"});
    // A From naming another host for the registered user still gets the
    // registration's address as sender.
    recorded_events.clear();
    clear_sent_sip_messages();
    std::string other_host = message;
    other_host.replace(other_host.find("From: <sip:200@192.0.2.9>"), 25, "From: \"Boss\" <sip:200@elsewhere.example>");
    other_host.replace(other_host.find("msg-1"), 5, "msg-4");
    receive(other_host);
    EXPECT_EQ(answers(), answer_list{"200 Ok"});
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(to_std(element(events()[0].value, 57)), "<sip:200@192.0.2.9>");

    // Without a Subject the event still carries element 140, empty.
    recorded_events.clear();
    receive(request("MESSAGE", "Content-Type: text/plain\r\n", "msg-9"));
    ASSERT_EQ(events().size(), 1u);
    bool subject_seen = false;
    str rest = events()[0].value, value;
    int tag = 0;
    while (tlv_decode_next(rest, tag, value))
        if (tag == 140) {
            subject_seen = true;
            EXPECT_TRUE(value.is_empty());
        }
    EXPECT_TRUE(subject_seen);

    // Not proven: from another address, as another user of the address, or
    // while the registration is not active. Each waits while the control
    // half is asked for the policy of its From, as for a new registration,
    // and nothing else reaches it.
    struct {
        const char* what;
        const char* call_id;
        const char* from_user;
        ip_address source;
        bool active;
    } cases[] = {
        {"another address", "msg-5", "200", ip_address(str("\xc0\x00\x02\x0a", 4), 5070), true},
        {"another user", "msg-6", "201", peer, true},
        {"inactive registration", "msg-7", "200", peer, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        r.answered = c.active;
        recorded_events.clear();
        clear_sent_sip_messages();
        std::string m = request("MESSAGE", "Content-Type: text/plain\r\n", c.call_id);
        m.replace(m.find("sip:200@192.0.2.9>;tag"), 7, std::string("sip:") + c.from_user);
        receive(m, "udp", c.source);
        // A repeat of the same request is the same transaction: asked once.
        receive(m, "udp", c.source);
        EXPECT_TRUE(answers().empty());
        const auto posted = events();
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].tag, evt_register_unauthenticated);
        EXPECT_EQ(to_std(element(posted[0].value, reg_tag_call_id)), c.call_id);
        EXPECT_NE(to_std(element(posted[0].value, reg_tag_from)).find(std::string("sip:") + c.from_user + "@"),
                  std::string::npos);
    }
    EXPECT_EQ(message_sender_count(), 3);
}

// A MESSAGE whose sender no registration vouches for proves the password
// of its From's account: the policy the control half sends for its Call-ID
// is the account's, the held request is challenged, a wrong answer is
// challenged again and a right one goes to the control half as from that
// account. An unknown sender's policy holds a password nobody knows; a
// device without a domain is refused.
TEST_F(sip_dispatch, a_message_answering_the_challenge_with_the_account_password_is_passed_on)
{
    const ip_address elsewhere(str("\xc0\x00\x02\x0a", 4), 5072);
    auto policy = [](const char* call_id, const char* password, bool waived, int domain) {
        str value = tlv_encode(reg_tag_call_id, str(call_id));
        tlv_append(value, reg_tag_allowed, str("true"));
        tlv_append(value, reg_tag_realm, str("192.0.2.9"));
        if (password != nullptr) {
            tlv_append(value, reg_tag_user, str("200"));
            tlv_append(value, reg_tag_password, str(password));
        }
        tlv_append(value, reg_tag_domain, str(domain, 0));
        if (waived)
            tlv_append(value, reg_tag_no_auth, str("true"));
        soap_register_policy_set(value);
    };
    auto message = [](const char* call_id, int cseq, const std::string& authorization) {
        std::string m = request("MESSAGE", "Content-Type: text/plain\r\n" + authorization, call_id);
        m.replace(m.find("CSeq: 1 MESSAGE"), 15, "CSeq: " + std::to_string(cseq) + " MESSAGE");
        m.replace(m.find("Content-Length: 0"), 17, "Content-Length: 2");
        return m + "hi";
    };
    // The Authorization value answering the challenge in the last 401.
    auto answer_to = [](const sip_message& challenge, const char* password) {
        const str value = challenge.header_text(str("WWW-Authenticate"));
        const str nonce = get_list_param(value.substr_from(7), str("nonce"), ',').trim_char('"');
        const str realm = get_list_param(value.substr_from(7), str("realm"), ',').trim_char('"');
        const str uri("sip:100@192.0.2.1");
        const str digest = digest_response(nonce, str("200"), realm, str(password), str("MESSAGE"), uri, str(),
                                           str(), str());
        return "Authorization: Digest username=\"200\",realm=\"" + to_std(realm) + "\",nonce=\"" + to_std(nonce) +
               "\",uri=\"" + to_std(uri) + "\",response=\"" + to_std(digest) + "\",algorithm=MD5\r\n";
    };

    receive(message("im-a", 1, ""), "udp", elsewhere);
    EXPECT_TRUE(answers().empty());
    ASSERT_EQ(events().size(), 1u);
    recorded_events.clear();
    policy("im-a", "pw-200", false, 3);
    ASSERT_EQ(answers(), answer_list{"401 Authentication Required"});
    sip_message challenge = sent_sip_messages().back();
    EXPECT_EQ(to_std(challenge.header_text(str("WWW-Authenticate"))).rfind("Digest realm=\"192.0.2.9\"", 0), 0u);

    clear_sent_sip_messages();
    receive(message("im-a", 2, answer_to(challenge, "wrong")), "udp", elsewhere);
    EXPECT_EQ(answers(), answer_list{"401 Authentication Required"});
    EXPECT_TRUE(events().empty());

    // The refused answer used its nonce up: a fresh challenge, answered
    // right.
    clear_sent_sip_messages();
    receive(message("im-a", 3, ""), "udp", elsewhere);
    ASSERT_EQ(answers(), answer_list{"401 Authentication Required"});
    challenge = sent_sip_messages().back();
    clear_sent_sip_messages();
    receive(message("im-a", 4, answer_to(challenge, "pw-200")), "udp", elsewhere);
    EXPECT_EQ(answers(), answer_list{"200 Ok"});
    const auto posted = events();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].tag, evt_instant_message);
    EXPECT_EQ(to_std(element(posted[0].value, 57)), "<sip:200@192.0.2.9>;tag=f1");
    EXPECT_EQ(to_std(element(posted[0].value, 15)), "hi");
    EXPECT_EQ(to_std(element(posted[0].value, 64)), "");

    // A logged-in browser connection needs no password; a device without
    // a domain that the policy waived is refused.
    const struct {
        const char* call_id;
        int domain;
        const char* answer;
    } waivers[] = {{"im-b", 3, "200 Ok"}, {"im-c", 0, "403 Forbidden"}};
    for (const auto& w : waivers) {
        SCOPED_TRACE(w.call_id);
        recorded_events.clear();
        clear_sent_sip_messages();
        receive(message(w.call_id, 1, ""), "udp", elsewhere);
        policy(w.call_id, nullptr, true, w.domain);
        EXPECT_EQ(answers(), answer_list{w.answer});
    }
    // A policy nobody asked for is only logged.
    reset_log();
    policy("im-unknown", "pw", false, 3);
    EXPECT_TRUE(log_has_prefix("SetRegisterPolicy: Call-ID not found"));
}

// 20 new calls a second for three seconds against a limit of 10: the window
// lets 11 through in each second and refuses the rest with 503 and
// Retry-After.
TEST_F(sip_dispatch, the_invite_rate_window_takes_eleven_a_second_under_a_steady_flood)
{
    test_now = time_ns(int64_t(1000) * 1000000000);
    set_invite_rate_clock(test_clock);
    int call = 0;
    for (int second = 0; second < 3; second++) {
        clear_sent_sip_messages();
        const int64_t before = port_requests_handled;
        for (int i = 0; i < 20; i++) {
            receive(request("INVITE", "", "flood-" + std::to_string(call++)));
            test_now += 50 * 1000000;
        }
        SCOPED_TRACE(second);
        const int64_t accepted = port_requests_handled - before;
        EXPECT_EQ(accepted, 11);
        ASSERT_EQ(answers().size(), size_t(20 - accepted));
        for (const sip_message& m : sent_sip_messages()) {
            if (m.status == 100)
                continue;
            EXPECT_EQ(m.status, 503);
            EXPECT_EQ(to_std(m.reason), "Service Unavailable");
            EXPECT_EQ(to_std(m.get_header(str("Retry-After"), str())), "5");
        }
        free_all_call_ports();
    }
    EXPECT_TRUE(log_has("DoS protection: Not accepting more calls"));
}

TEST_F(sip_dispatch, the_sender_registration_of_a_request_is_a_registration_of_its_address_and_user)
{
    sip_message from_phone(str(request("MESSAGE").c_str()));
    from_phone.remote = peer;
    from_phone.transport = sip_transport(1);
    auto add = [&](const char* call_id, const char* aor, const char* package) {
        srv_registration& r = reg_ins[str(call_id)];
        r.call_id = str(call_id);
        r.from = name_addr(str(aor));
        r.event = str(package);
        registration_authenticated(str(call_id), from_phone);
    };
    // A subscription of the same user from the same address does not count.
    add("sub-1", "<sip:200@192.0.2.9>", "dialog");
    EXPECT_EQ(to_std(find_registration_of_request(from_phone)), "");
    add("reg-1", "<sip:200@example.com>", "");
    add("reg-other", "<sip:201@192.0.2.9>", "");
    EXPECT_EQ(to_std(find_registration_of_request(from_phone)), "reg-1");
    EXPECT_FALSE(log_has("Cannot determine from what registration the request was sent"));
    add("reg-2", "<sip:200@192.0.2.9>", "");
    EXPECT_FALSE(find_registration_of_request(from_phone).is_empty());
    EXPECT_TRUE(log_has("Cannot determine from what registration the request was sent"));
    // From another address: none.
    from_phone.remote.port = 5099;
    EXPECT_EQ(to_std(find_registration_of_request(from_phone)), "");
}

TEST_F(sip_dispatch, the_cpu_limit_refuses_new_calls_with_503_and_mails_once_an_hour)
{
    srv_store_setting(setting::max_udp_invite, str("0"));
    const srv_handler saved_mail = set_event_handler(evt_admin_email, record_event<evt_admin_email>);
    struct {
        const char* limit;
        int load;
        bool refused;
    } cases[] = {
        {"50", 60, true}, {"50", 50, false}, {"99", 100, true}, {"100", 100, false},
        {"0", 100, false}, {"-5", 100, false}, {"", 100, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.limit) + " " + std::to_string(c.load));
        srv_store_setting(setting::performance_limit, str(c.limit));
        reset_rtp_load(c.load * 100);
        clear_sent_sip_messages();
        receive(request("INVITE", "", "cpu-" + std::to_string(n++)));
        if (c.refused) {
            ASSERT_EQ(answers(), answer_list{"503 Service Unavailable"});
            EXPECT_EQ(to_std(sent_sip_messages()[0].get_header(str("Retry-After"), str())), "5");
        } else {
            EXPECT_TRUE(answers().empty());
        }
    }
    reset_rtp_load(0);
    EXPECT_TRUE(log_has("CPU usage 60 exceeded limit 50, rejecting incoming call"));
    EXPECT_TRUE(log_has("CPU usage 100 exceeded limit 99, rejecting incoming call"));
    EXPECT_TRUE(log_has("CPU limit: Not accepting more calls"));
    // Two refusals within the hour, one mail.
    int mails = 0;
    for (const event_record& e : events())
        if (e.tag == evt_admin_email) {
            mails++;
            EXPECT_EQ(to_std(element(e.value, 149)), "email_cpu_limit");
            EXPECT_EQ(to_std(element(e.value, 140)), "CPU Limit");
            EXPECT_EQ(to_std(element(e.value, 15)).rfind("CPU meter shows 60, which is over the threshold of 50. "
                                                          "Therefore, a new call from <sip:200@192.0.2.9>;tag=f1 to "
                                                          "<sip:100@192.0.2.1>;tag=",
                                                          0),
                      0u)
                << to_std(element(e.value, 15));
        }
    EXPECT_EQ(mails, 1);
    set_event_handler(evt_admin_email, saved_mail);
}

TEST_F(sip_dispatch, a_new_call_takes_a_port_without_the_state_of_its_former_call)
{
    free_all_call_ports();
    // Every port carried a call that ended: the release must leave nothing
    // of it for the next call.
    for (int i = 0; i < 1024; i++) {
        use_call_port(i, str("old-call"), false);
        call_port& stale = *get_call_port(i);
        stale.webrtc = true;
        stale.proxy_mode = true;
        stale.remote_ice_ufrag = "old";
        stale.local_ice_pwd = "old";
        stale.answer_time = time_ns(99);
        stale.state_code = 486;
        stale.hangup_reason = "old";
        stale.route_sets[str("old-tag")].routes.push_back(name_addr(str("<sip:old@192.0.2.99>")));
        erase_call_port(i);
    }
    recorded_events.clear();
    std::string invite = request("INVITE", "", "fresh-1");
    // Behind a NAT: the Via names another host than the packet's source.
    invite.replace(invite.find("Via: SIP/2.0/UDP 192.0.2.9:5070"), 31, "Via: SIP/2.0/UDP 10.0.0.5:5070");
    receive(invite);
    ASSERT_EQ(call_port_map.count(str("fresh-1")), 1u);
    const call_port& port = *get_call_port(call_port_map.find(str("fresh-1"))->second);
    EXPECT_FALSE(port.webrtc);
    EXPECT_FALSE(port.proxy_mode);
    EXPECT_TRUE(port.remote_ice_ufrag.is_empty());
    EXPECT_TRUE(port.local_ice_pwd.is_empty());
    EXPECT_TRUE(port.answer_time.is_zero());
    EXPECT_EQ(port.state_code, 0);
    EXPECT_TRUE(port.hangup_reason.is_empty());
    EXPECT_TRUE(port.incoming);
    EXPECT_EQ(to_std(port.remote_party.get_tag()), "f1");
    EXPECT_FALSE(port.local_party.get_tag().is_empty());
    EXPECT_EQ(to_std(port.contact_text), "udp:1");
    // The caller's INVITE opens the dialog of its From tag.
    ASSERT_EQ(port.route_sets.size(), 1u);
    const call_port::route_entry& route = port.route_sets.begin()->second;
    EXPECT_EQ(to_std(port.route_sets.begin()->first), "f1");
    EXPECT_TRUE(route.fixed);
    ASSERT_EQ(route.routes.size(), 1u);
    EXPECT_EQ(to_std(route.routes[0].get_uri().to_text()), "sip:200@192.0.2.9:5070");
    EXPECT_EQ(to_std(port.outbound_proxy), "sip:192.0.2.9:5070;transport=udp");
    EXPECT_TRUE(log_has("Using outbound proxy sip:192.0.2.9:5070;transport=udp because UDP packet source did not "
                        "match the via header"));
}

// The window's edge: an entry counts while it is at most 999 whole
// milliseconds old; with a limit of N, N + 1 calls pass within a second.
TEST_F(sip_dispatch, the_invite_rate_window_forgets_an_entry_after_a_whole_second)
{
    srv_store_setting(setting::max_udp_invite, str("1"));
    const int64_t ms = 1000000;
    const int64_t start = int64_t(5000) * 1000 * ms;
    set_invite_rate_clock(test_clock);
    struct {
        int64_t at_ns;
        bool refused;
    } steps[] = {
        {0, false}, {1 * ms, false}, {2 * ms, true}, {999 * ms + ms / 4, true}, {1000 * ms, false},
        {1000 * ms + ms / 4, true}, {1001 * ms, false}, {1002 * ms, true},
    };
    for (const auto& s : steps) {
        test_now = time_ns(start + s.at_ns);
        EXPECT_EQ(invite_rate_exceeded(), s.refused) << s.at_ns;
    }
    // Never more than 254 in the ring, whatever the limit.
    srv_store_setting(setting::max_udp_invite, str("100000"));
    reset_invite_rate_window();
    int passed = 0;
    for (int i = 0; i < 300; i++)
        passed += invite_rate_exceeded() ? 0 : 1;
    EXPECT_EQ(passed, 254);
}

// The branch id is the MD5 of the Call-ID, a blank, the received top
// branch and a blank (when there is one), the CSeq number and the method
// (INVITE for an ACK of the INVITE's transaction); the digests below are
// worked out apart from the code.
TEST(sip_branch, the_branch_is_the_digest_of_call_id_received_branch_number_and_method)
{
    struct branch_case {
        const char* via;
        uint32_t cseq;
        const char* method;
        bool invite_transaction;
        const char* digest;
    };
    const branch_case cases[] = {
        {"SIP/2.0/UDP 192.0.2.9:5070;branch=z9hG4bK-77;rport", 4294967295u, "INVITE", false,
         "7f2171c6a33cb6aa38e39f83a09ba3bb"},
        {nullptr, 0, "BYE", false, "70d87986785db8bd73f0e5946b0e6360"},
        {"SIP/2.0/UDP 192.0.2.9:5070;branch=z9hG4bK-77", 12, "ACK", true, "48ffb9181902c09f23bff515da745f43"},
        {"SIP/2.0/UDP 192.0.2.9:5070", 12, "ACK", false, "9754ea301d7c32e223f148975ba26a37"},
    };
    for (const branch_case& c : cases) {
        sip_message m;
        m.call_id = str("c1@h");
        if (c.via != nullptr)
            m.via.push_back(str(c.via));
        m.cseq = c.cseq;
        m.method = str(c.method);
        m.invite_transaction = c.invite_transaction;
        EXPECT_EQ(make_branch(m), str(c.digest)) << c.method << " " << c.cseq;
        EXPECT_EQ(make_branch(str(";branch=z9hG4bK-"), m), str(";branch=z9hG4bK-") + str(c.digest));
    }
}
