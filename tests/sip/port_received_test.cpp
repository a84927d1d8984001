// Requests and responses on a call port: retransmissions and stale requests,
// the caller check and the incoming-call event, the in-dialog methods (hold,
// CANCEL, BYE, INFO, PRACK, REFER), the responses to the port's INVITE and
// to its other requests, the transfer commands and the disconnect reports.
// Events are taken as the control half would receive them; packets that
// the port sends itself are taken from the sending layer.
#include <string>
#include <vector>

#include "core/tlv_message.h"
#include "media/call_port.h"
#include "media/call_port_map.h"
#include "server/settings.h"
#include "server/srv_bridge.h"
#include "system/bridge/srv_catalogue.h"
#include "server/srv_dispatch.h"
#include "server/srv_threads.h"
#include "server/srv_trunks.h"
#include "server/server_fixture.h"
#include "sip/pending_packet.h"
#include "sip/port_dialog.h"
#include "sip/port_received.h"
#include "sip/port_sip_state.h"
#include "sip/sip_entry.h"
#include "sip/transaction.h"
#include "sip/user_agent.h"
#include "system/settings_table.h"
#include "system/threads.h"

namespace {

const ip_address peer(str("\xc0\x00\x02\x09", 4), 5070);

struct event_record {
    int tag = 0;
    str value;
};
std::vector<event_record> recorded;

template <int tag>
void record_event(const str& value)
{
    recorded.push_back(event_record{tag, value});
}

str element(const str& value, int wanted)
{
    str rest = value, found, e;
    int tag = 0;
    while (tlv_decode_next(rest, tag, e))
        if (tag == wanted)
            found = e;
    return found;
}

std::vector<str> elements(const str& value, int wanted)
{
    str rest = value, e;
    int tag = 0;
    std::vector<str> found;
    while (tlv_decode_next(rest, tag, e))
        if (tag == wanted)
            found.push_back(e);
    return found;
}

constexpr int watched_events[] = {evt_authenticate_call, evt_incoming_call, evt_leg_response, evt_hold,
                                  evt_refer,             evt_cmc,           evt_record_request, evt_hangup,
                                  evt_admin_email,       evt_dtmf};

const std::string sdp_body(const std::string& direction)
{
    return "v=0\r\no=- 1 1 IN IP4 192.0.2.9\r\ns=-\r\nc=IN IP4 192.0.2.9\r\nt=0 0\r\n"
           "m=audio 4000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n" +
           (direction.empty() ? "" : "a=" + direction + "\r\n");
}

std::string request_text(const std::string& method, int cseq, const std::string& extra = "",
                         const std::string& body = "", const std::string& content_type = "application/sdp")
{
    return method + " sip:100@192.0.2.1 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.9:5070;branch=z9hG4bK-" +
           std::to_string(cseq) + method +
           "\r\nFrom: <sip:200@192.0.2.9>;tag=theirs\r\nTo: <sip:100@192.0.2.1>;tag=ours\r\n"
           "Call-ID: rx-1@192.0.2.9\r\nCSeq: " +
           std::to_string(cseq) + " " + method + "\r\nContact: <sip:200@192.0.2.9:5070>\r\nMax-Forwards: 70\r\n" +
           extra + (body.empty() ? "" : "Content-Type: " + content_type + "\r\n") +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A response to a request of the port: our tag is the From tag.
std::string response_text(int status, const std::string& reason, const std::string& method, int cseq,
                          const std::string& extra = "", const std::string& body = "")
{
    return "SIP/2.0 " + std::to_string(status) + " " + reason +
           "\r\nVia: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK-9\r\nFrom: <sip:100@192.0.2.1>;tag=ours\r\n"
           "To: <sip:200@192.0.2.9>;tag=callee\r\nCall-ID: rx-1@192.0.2.9\r\nCSeq: " +
           std::to_string(cseq) + " " + method + "\r\n" + extra +
           (body.empty() ? "" : "Content-Type: application/sdp\r\n") + "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

sip_message parsed(const std::string& text)
{
    sip_message m{str(text.data(), int(text.size()))};
    m.remote = peer;
    m.transport = sip_transport(1);
    m.connection = "udp:1";
    return m;
}

class port_received : public server_test {
protected:
    srv_handler saved[std::size(watched_events)] = {};

    void SetUp() override
    {
        server_test::SetUp();
        clear_sent_sip_messages();
        recorded.clear();
        for (size_t i = 0; i < std::size(watched_events); i++)
            saved[i] = set_event_handler(watched_events[i], recorder(watched_events[i]));
        srv_run_mutex.lock("port_received_test", 1);
    }
    void TearDown() override
    {
        srv_run_mutex.unlock("port_received_test", 2);
        for (size_t i = 0; i < std::size(watched_events); i++)
            set_event_handler(watched_events[i], saved[i]);
        srvtrunks.clear();
        server_test::TearDown();
    }
    static srv_handler recorder(int tag)
    {
        switch (tag) {
        case evt_authenticate_call: return record_event<evt_authenticate_call>;
        case evt_incoming_call: return record_event<evt_incoming_call>;
        case evt_leg_response: return record_event<evt_leg_response>;
        case evt_hold: return record_event<evt_hold>;
        case evt_refer: return record_event<evt_refer>;
        case evt_cmc: return record_event<evt_cmc>;
        case evt_record_request: return record_event<evt_record_request>;
        case evt_hangup: return record_event<evt_hangup>;
        case evt_admin_email: return record_event<evt_admin_email>;
        default: return record_event<evt_dtmf>;
        }
    }
    // The events posted so far.
    static std::vector<event_record> events()
    {
        meltrix_soap();
        return recorded;
    }
    static std::vector<str> events_of(int tag)
    {
        std::vector<str> out;
        for (const event_record& e : events())
            if (e.tag == tag)
                out.push_back(e.value);
        return out;
    }
    static std::vector<std::string> answers()
    {
        std::vector<std::string> out;
        for (const sip_message& m : sent_sip_messages())
            out.push_back(m.is_request ? to_std(m.method) : std::to_string(m.status) + " " + to_std(m.reason));
        return out;
    }
    // A port in use for an incoming call, before the caller check.
    static call_port& incoming_port(int index)
    {
        free_all_call_ports();
        call_port& port = *get_call_port(index);
        use_call_port(index, str("rx-1@192.0.2.9"), false);
        setup_call_port(port, str("rx-1@192.0.2.9"));
        port.local_party = name_addr(str("<sip:100@192.0.2.1>;tag=ours"));
        port.remote_party = name_addr(str("<sip:200@192.0.2.9>;tag=theirs"));
        port.incoming = true;
        return port;
    }
    // A port whose call is set up: checked, state 200, first INVITE done.
    static call_port& answered_port(int index)
    {
        call_port& port = incoming_port(index);
        port.accepted = true;
    port.auth_addresses = str("192.0.2.9");  // the caller is vouched for by its address
        port.state_set = true;
        port.call_reported = true;
        port.trying_sent = true;
        port.state_code = 200;
        port.invite_done = true;
        port.answer_time = monotonic_now();
        return port;
    }
    // A port of an outgoing leg whose INVITE (CSeq 2) is outstanding.
    static call_port& calling_port(int index)
    {
        free_all_call_ports();
        call_port& port = *get_call_port(index);
        use_call_port(index, str("rx-1@192.0.2.9"), false);
        setup_call_port(port, str("rx-1@192.0.2.9"));
        port.local_party = name_addr(str("<sip:100@192.0.2.1>;tag=ours"));
        port.remote_party = name_addr(str("<sip:200@192.0.2.9>"));
        sip_state(port).last_invite_sent = sip_message::make_request(sip_names::invite, port.local_party, port.remote_party,
                                                          port.call_id, sip_names::invite);
        sip_state(port).last_invite_sent.made().cseq = 2;
        port.invite_pending = true;
        return port;
    }
    static void receive(call_port& port, const std::string& text, bool rerun = false)
    {
        sip_message m = parsed(text);
        handle_port_request(port.index, m, rerun);
    }
    static sip_message respond(call_port& port, const std::string& text)
    {
        sip_message m = parsed(text);
        handle_port_response(port.index, m);
        return m;
    }
};

}  // namespace

TEST_F(port_received, a_new_call_waits_for_the_caller_check_with_one_trying)
{
    call_port& port = incoming_port(7);
    const std::string invite =
        request_text("INVITE", 1, "P-Asserted-Identity: <sip:200@example.com>\r\n", sdp_body(""));
    receive(port, invite);
    // The peer repeats the INVITE: the same transaction, dropped.
    receive(port, invite);
    receive(port, invite);
    EXPECT_EQ(answers(), std::vector<std::string>{"100 Trying"});
    ASSERT_EQ(sip_state(port).check_queue.size(), 1u);
    EXPECT_TRUE(port.check_sent);
    EXPECT_TRUE(port.trying_sent);
    const std::vector<str> checks = events_of(evt_authenticate_call);
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(to_std(element(checks[0], 19)), "7");
    EXPECT_EQ(to_std(element(checks[0], 57)), "<sip:200@192.0.2.9>");
    EXPECT_EQ(to_std(element(checks[0], 144)), "<sip:100@192.0.2.1>");
    EXPECT_EQ(to_std(element(checks[0], 150)), "sip:100@192.0.2.1");
    EXPECT_EQ(to_std(element(checks[0], 145)), "udp:192.0.2.9:5070");
    EXPECT_EQ(to_std(element(checks[0], 93)), "<sip:200@example.com>");
    EXPECT_EQ(element(checks[0], 4), peer.ip);
    EXPECT_EQ(to_std(element(checks[0], 101)), "5070");
    EXPECT_EQ(to_std(port.remote_address.to_string()), to_std(peer.to_string()));
    EXPECT_TRUE(events_of(evt_incoming_call).empty());
}

TEST_F(port_received, the_eleventh_waiting_request_empties_the_queue)
{
    call_port& port = incoming_port(8);
    receive(port, request_text("INVITE", 1));
    for (int cseq = 2; cseq <= 10; cseq++)
        receive(port, request_text("INFO", cseq));
    EXPECT_EQ(sip_state(port).check_queue.size(), 10u);
    EXPECT_FALSE(log_has("Security has 11 pending packets"));
    receive(port, request_text("INFO", 11));
    EXPECT_TRUE(sip_state(port).check_queue.empty());
    EXPECT_TRUE(log_has("Security has 11 pending packets"));
    EXPECT_EQ(events_of(evt_authenticate_call).size(), 1u);
}

TEST_F(port_received, the_reported_call_repeats_the_checked_request_with_the_port_as_the_check_left_it)
{
    call_port& port = incoming_port(9);
    port.trunk = str("checked-trunk");
    receive(port, request_text("INVITE", 1, "P-Asserted-Identity: <sip:500@192.0.2.9>\r\n", sdp_body("")));
    const std::vector<str> checks = events_of(evt_authenticate_call);
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(to_std(element(checks[0], call_event_fields::trunk.tag)), "checked-trunk");
    // The check's answer lets the caller in and takes the trunk binding away.
    port.accepted = true;
    port.auth_addresses = str("192.0.2.9");
    port.trunk = str();
    request_queue queued;
    queued.swap(sip_state(port).check_queue);
    for (request_queue::holder& request : queued.holders())
        handle_held_request(port.index, request);
    const std::vector<str> calls = events_of(evt_incoming_call);
    ASSERT_EQ(calls.size(), 1u);
    for (const bridge_field& f : {call_event_fields::from, call_event_fields::to, call_event_fields::called_uri,
                                  call_event_fields::source_text, call_event_fields::asserted})
        EXPECT_EQ(to_std(element(calls[0], f.tag)), to_std(element(checks[0], f.tag))) << f.tag;
    EXPECT_EQ(to_std(element(calls[0], call_event_fields::asserted.tag)), "<sip:500@192.0.2.9>");
    EXPECT_TRUE(elements(calls[0], call_event_fields::trunk.tag).empty());
    // The INVITE itself waits for the dialog state, its holder handed on.
    ASSERT_EQ(sip_state(port).state_queue.size(), 1u);
    EXPECT_EQ(sip_state(port).state_queue.front().method, sip_names::invite);
    EXPECT_FALSE(queued.holders().front());
}

TEST_F(port_received, after_the_check_the_first_invite_is_reported_once_and_waits_for_its_state)
{
    call_port& port = incoming_port(9);
    receive(port,
            request_text("INVITE", 1,
                         "Privacy: id\r\nAlert-Info: <http://x>;info=alert-autoanswer;delay=0\r\n"
                         "Diversion: <sip:300@192.0.2.1>;reason=busy\r\n"
                         "History-Info: <sip:a@x>;index=1, <sip:b@x>;index=1.1\r\nReplaces: abc;to-tag=1;from-tag=2\r\n",
                         sdp_body("")));
    port.accepted = true;
    port.auth_addresses = str("192.0.2.9");  // the caller is vouched for by its address
    sip_state(port).check_queue.front().transport_authenticated = false;
    request_queue queued;
    queued.swap(sip_state(port).check_queue);
    for (sip_message& m : queued)
        handle_port_request(port.index, m, true);
    const std::vector<str> calls = events_of(evt_incoming_call);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(to_std(element(calls[0], 131)), "rx-1@192.0.2.9");
    EXPECT_EQ(to_std(element(calls[0], 34)), "<sip:200@192.0.2.9:5070>");
    EXPECT_EQ(to_std(element(calls[0], 103)), "true");
    EXPECT_EQ(to_std(element(calls[0], 5)), "true");
    EXPECT_EQ(to_std(element(calls[0], 116)), "abc;to-tag=1;from-tag=2");
    EXPECT_EQ(to_std(element(calls[0], 42)), "<sip:300@192.0.2.1>;reason=busy");
    EXPECT_EQ(elements(calls[0], 62).size(), 2u);
    ASSERT_EQ(sip_state(port).state_queue.size(), 1u);
    EXPECT_TRUE(sip_state(port).state_queue.front().transport_authenticated);
    EXPECT_TRUE(port.call_reported);
    // 100 Trying went once, with the caller check.
    EXPECT_EQ(answers(), std::vector<std::string>{"100 Trying"});

    // A re-run of the same INVITE (a queue handled again) reports nothing new.
    handle_port_request(port.index, sip_state(port).state_queue.front(), true);
    EXPECT_EQ(events_of(evt_incoming_call).size(), 1u);
}

TEST_F(port_received, retransmitted_and_stale_requests_are_dropped)
{
    call_port& port = answered_port(10);
    receive(port, request_text("INVITE", 5));
    EXPECT_EQ(sip_state(port).last_invite_received->cseq, 5u);
    // A CANCEL of another transaction.
    receive(port, request_text("CANCEL", 4));
    EXPECT_TRUE(sip_state(port).last_request_received->method.is_empty());
    receive(port, request_text("INFO", 6, "", "Signal=5\r\n", "application/dtmf-relay"));
    EXPECT_EQ(events_of(evt_dtmf).size(), 1u);
    // Its 200 forgot it; while a request is still unanswered, the same
    // number and a lower one are dropped.
    EXPECT_TRUE(sip_state(port).last_request_received->method.is_empty());
    sip_state(port).last_request_received = parsed(request_text("INFO", 6));
    receive(port, request_text("BYE", 6));
    receive(port, request_text("BYE", 3));
    EXPECT_TRUE(events_of(evt_hangup).empty());
    // An ACK of another INVITE is ignored; the right one ends the INVITE.
    receive(port, request_text("ACK", 4));
    EXPECT_FALSE(sip_state(port).last_invite_received->method.is_empty());
    receive(port, request_text("ACK", 5));
    EXPECT_TRUE(sip_state(port).last_invite_received->method.is_empty());
}

TEST_F(port_received, our_own_request_coming_back_is_a_loop)
{
    call_port& port = answered_port(11);
    sip_state(port).last_request_sent = parsed(request_text("INFO", 20));
    receive(port, request_text("INFO", 20));
    // 482 goes out through the port's response path; the INFO is not handled.
    EXPECT_TRUE(events_of(evt_dtmf).empty());
    EXPECT_TRUE(is_own_request(port, parsed(request_text("INFO", 20))));
    EXPECT_FALSE(is_own_request(port, parsed(request_text("INFO", 21))));
    EXPECT_FALSE(is_own_request(port, parsed(request_text("NOTIFY", 20))));
}

TEST_F(port_received, a_reinvite_with_sendonly_holds_and_sendrecv_resumes)
{
    srv_store_setting(setting::timeout_hold, str("3600"));
    srv_store_setting(setting::timeout_connected, str("120"));
    call_port& port = answered_port(12);
    port.remote_sdp = sdp_record(str(sdp_body("sendonly").c_str()));
    receive(port, request_text("INVITE", 7, "", sdp_body("sendonly")));
    EXPECT_TRUE(port.on_hold);
    EXPECT_EQ(port.rtp_timeout, 3600);
    port.remote_sdp = sdp_record(str(sdp_body("sendrecv").c_str()));
    receive(port, request_text("INVITE", 8, "", sdp_body("sendrecv")));
    EXPECT_FALSE(port.on_hold);
    EXPECT_EQ(port.rtp_timeout, 120);
    const std::vector<str> holds = events_of(evt_hold);
    ASSERT_EQ(holds.size(), 2u);
    EXPECT_EQ(to_std(element(holds[0], 135)), "sendonly");
    EXPECT_EQ(to_std(element(holds[1], 135)), "sendrecv");

    // A tiny hold time-out is raised to 10 seconds.
    srv_store_setting(setting::timeout_hold, str("3"));
    port.remote_sdp = sdp_record(str(sdp_body("inactive").c_str()));
    receive(port, request_text("INVITE", 9, "", sdp_body("inactive")));
    EXPECT_EQ(port.rtp_timeout, 10);
}

TEST_F(port_received, resuming_a_keyed_call_draws_new_keys)
{
    call_port& port = answered_port(13);
    port.on_hold = true;
    const str key = port.srtp_send_key;
    const str ssrc = port.ssrc;
    ASSERT_FALSE(key.is_empty());
    port.remote_sdp = sdp_record(str(sdp_body("sendrecv").c_str()));
    // The re-INVITE's handler itself (the SDP step before it is the offer
    // and answer's, which answers a keyed offer over UDP in plain RTP).
    sip_message reinvite = parsed(request_text("INVITE", 3, "", sdp_body("sendrecv")));
    port_reinvite(port, reinvite);
    EXPECT_NE(port.srtp_send_key, key);
    EXPECT_EQ(port.srtp_send_key.length(), 30);
    EXPECT_NE(port.ssrc, ssrc);
    EXPECT_GE(port.rtp_seq, 16384);
    EXPECT_LE(port.rtp_seq, 49151);
}

// A re-INVITE of the answered call moves the remote target to its Contact
// and keeps the route set; a re-INVITE to a call that is ending moves
// nothing.
TEST_F(port_received, a_reinvite_moves_the_remote_target_to_its_contact)
{
    const struct {
        int state_code;
        const char* target;
    } rows[] = {{200, "<sip:200@198.51.100.7:5080>"}, {486, "<sip:200@192.0.2.9:5070>"}};
    for (const auto& r : rows) {
        call_port& port = answered_port(17);
        port.state_code = r.state_code;
        call_port::route_entry& entry = port.route_sets[str("theirs")];
        entry.fixed = true;
        entry.routes = {name_addr(str("<sip:proxy.example.com;lr>")), name_addr(str("<sip:200@192.0.2.9:5070>"))};
        std::string text = request_text("INVITE", 3, "", sdp_body("sendrecv"));
        const std::string old_contact = "Contact: <sip:200@192.0.2.9:5070>";
        text.replace(text.find(old_contact), old_contact.size(), "Contact: <sip:200@198.51.100.7:5080>");
        sip_message reinvite = parsed(text);
        port_reinvite(port, reinvite);
        const call_port::route_entry& now = port.route_sets[str("theirs")];
        ASSERT_EQ(now.routes.size(), 2u) << r.state_code;
        EXPECT_EQ(to_std(now.routes[0].to_text()), "<sip:proxy.example.com;lr>") << r.state_code;
        EXPECT_EQ(to_std(now.routes[1].to_text()), r.target) << r.state_code;
    }
}

// A browser leg's key comes from its DTLS handshake, which a re-INVITE
// does not repeat: resuming keeps the key and draws only a new SSRC.
TEST_F(port_received, resuming_a_browser_leg_keeps_the_handshake_key)
{
    call_port& port = answered_port(15);
    port.webrtc = true;
    port.on_hold = true;
    const str key = port.srtp_send_key;
    const str ssrc = port.ssrc;
    ASSERT_FALSE(key.is_empty());
    port.remote_sdp = sdp_record(str(sdp_body("sendrecv").c_str()));
    sip_message reinvite = parsed(request_text("INVITE", 3, "", sdp_body("sendrecv")));
    port_reinvite(port, reinvite);
    EXPECT_EQ(port.srtp_send_key, key);
    EXPECT_NE(port.ssrc, ssrc);
    EXPECT_FALSE(port.on_hold);
}

TEST_F(port_received, the_state_decides_how_the_first_invite_is_answered)
{
    call_port& port = incoming_port(14);
    port.accepted = true;
    port.auth_addresses = str("192.0.2.9");  // the caller is vouched for by its address
    port.state_set = true;
    port.state_code = 486;
    receive(port, request_text("INVITE", 1));
    EXPECT_TRUE(port.invite_done);
}

TEST_F(port_received, cancel_before_the_answer_ends_the_call_with_487)
{
    call_port& port = incoming_port(15);
    port.accepted = true;
    port.auth_addresses = str("192.0.2.9");  // the caller is vouched for by its address
    port.state_set = true;
    port.state_code = 180;
    receive(port, request_text("INVITE", 1));
    receive(port, request_text("CANCEL", 1));
    EXPECT_EQ(port.state_code, 487);
    const std::vector<str> ends = events_of(evt_hangup);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(to_std(element(ends[0], 107)), "cancel");
}

TEST_F(port_received, a_cancel_while_the_call_waits_for_its_first_state_is_answered_at_once)
{
    // The call was reported, the control half has not decided yet.
    call_port& port = incoming_port(16);
    port.accepted = true;
    port.auth_addresses = str("192.0.2.9");  // the caller is vouched for by its address
    receive(port, request_text("INVITE", 1, "", sdp_body("")));
    ASSERT_TRUE(port.call_reported);
    ASSERT_FALSE(port.state_set);
    receive(port, request_text("CANCEL", 1));
    EXPECT_EQ(answers(), (std::vector<std::string>{"100 Trying", "200 Ok", "487 Request Terminated"}));
    EXPECT_EQ(port.state_code, 487);
    const std::vector<str> ends = events_of(evt_hangup);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(to_std(element(ends[0], 107)), "cancel");
    // The control half's late state changes nothing.
    set_state_code(port, 180, str("Ringing"));
    EXPECT_EQ(port.state_code, 487);
    // A copy of the CANCEL gets its 200 again, and no second 487.
    clear_sent_sip_messages();
    receive(port, request_text("CANCEL", 1));
    EXPECT_EQ(answers(), std::vector<std::string>{"200 Ok"});
    EXPECT_EQ(events_of(evt_hangup).size(), 1u);

    // An INVITE that was answered by a challenge: its CANCEL gets 200 and
    // nothing else, and the port waits for the INVITE with credentials.
    call_port& challenged = incoming_port(17);
    challenged.accepted = true;
    receive(challenged, request_text("INVITE", 1, "", sdp_body("")));
    ASSERT_TRUE(challenged.challenge_timer.is_armed());
    clear_sent_sip_messages();
    receive(challenged, request_text("CANCEL", 1));
    EXPECT_EQ(answers(), std::vector<std::string>{"200 Ok"});
    EXPECT_FALSE(challenged.is_free());
}

TEST_F(port_received, bye_is_answered_and_reported)
{
    call_port& port = answered_port(16);
    receive(port, request_text("BYE", 4, "Reason: SIP;cause=200\r\n"));
    EXPECT_EQ(answers(), std::vector<std::string>{"200 Ok"});
    const sip_message ok = sent_sip_messages().front();
    EXPECT_EQ(ok.cseq, 4u);
    EXPECT_EQ(to_std(ok.cseq_method), "BYE");
    EXPECT_EQ(to_std(port.disconnect_code), "AN");
    const std::vector<str> ends = events_of(evt_hangup);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(to_std(element(ends[0], 107)), "bye");
    EXPECT_TRUE(events_of(evt_admin_email).empty());
}

TEST_F(port_received, info_relays_keys_client_codes_and_recording_requests)
{
    struct {
        const char* signal;
        int code;
    } cases[] = {{"5", 5}, {" #", 11}, {"*", 10}, {"D", 15}, {"A", 12}, {"E", 16}, {"ab", 16}};
    for (const auto& c : cases)
        EXPECT_EQ(info_dtmf_signal(str(c.signal).trim(str(" "))), c.code) << c.signal;

    call_port& port = answered_port(17);
    receive(port, request_text("INFO", 2, "X-ClientCode: 4711\r\nRecord: on\r\n",
                               "Signal= #\r\nDuration= 160\r\n", "application/dtmf-relay"));
    EXPECT_TRUE(log_has("Received INFO DTMF 11"));
    const std::vector<str> keys = events_of(evt_dtmf);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(to_std(element(keys[0], 46)), "#");
    // The client code first, then the recording request.
    std::vector<int> order;
    for (const event_record& e : events())
        if (e.tag == evt_cmc || e.tag == evt_record_request)
            order.push_back(e.tag);
    EXPECT_EQ(order, (std::vector<int>{evt_cmc, evt_record_request}));
    EXPECT_EQ(to_std(element(events_of(evt_cmc)[0], 25)), "4711");
    EXPECT_EQ(to_std(element(events_of(evt_record_request)[0], 135)), "on");

    // A port that does not report keys still takes the INFO.
    port.report_dtmf = false;
    receive(port, request_text("INFO", 3, "", "Signal=1\r\n", "application/dtmf-relay"));
    EXPECT_EQ(events_of(evt_dtmf).size(), 1u);
}

TEST_F(port_received, unknown_methods_and_options_reach_their_answer)
{
    call_port& port = answered_port(18);
    receive(port, request_text("MESSAGE", 2));
    receive(port, request_text("OPTIONS", 3));
    // Both pass the stored-request step and are answered, which forgets
    // them.
    EXPECT_TRUE(sip_state(port).last_request_received->method.is_empty());
}

TEST_F(port_received, auto_answer_and_privacy_follow_their_headers)
{
    struct {
        const char* headers;
        bool auto_answer;
    } cases[] = {
        {"Alert-Info: <http://a>;info=alert-autoanswer;delay=0\r\n", true},
        {"Alert-Info: <http://a>;info=Alert-AutoAnswer;delay=0\r\n", true},
        {"Alert-Info: <http://a>;info=alert-autoanswer;delay=5\r\n", false},
        {"Alert-Info: <http://a>;info=alert-autoanswer\r\n", false},
        {"Alert-Info: <http://a>, <http://b>;answer-after=0\r\n", true},
        {"Alert-Info: <http://a>;auto-answer=0\r\n", true},
        {"Call-Info: <sip:x>;answer-after=0\r\n", true},
        {"Call-Info: <sip:x>;answer-after=1\r\n", false},
        {"Answer-Mode: Auto;require\r\n", true},
        {"Answer-Mode: Manual\r\n", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(auto_answer_requested(parsed(request_text("INVITE", 1, c.headers))), c.auto_answer) << c.headers;

    struct {
        const char* header;
        bool privacy;
    } privacies[] = {{"Privacy: id\r\n", true},        {"Privacy: header id\r\n", true},
                     {"Privacy: id;critical\r\n", true}, {"Privacy: user\r\n", false},
                     {"Privacy: none  id\r\n", false},   {"", false}};
    for (const auto& c : privacies)
        EXPECT_EQ(privacy_requested(parsed(request_text("INVITE", 1, c.header))), c.privacy) << c.header;
}

TEST_F(port_received, a_prack_must_name_the_reliable_response_that_is_outstanding)
{
    call_port& port = answered_port(19);
    port.state_code = 183;
    // The reliable 183 the port sent for INVITE 1, with RSeq 4242.
    sip_message invite = parsed(request_text("INVITE", 1));
    sip_message reliable = sip_message::make_response(183, str("Session Progress"), invite);
    reliable.add_header(str("Require"), str("100rel"));
    reliable.add_header(str("RSeq"), str("4242"));
    send_packet(reliable);
    ASSERT_FALSE(pending_packets.empty());

    EXPECT_TRUE(sip_state(port).last_request_received->method.is_empty());
    receive(port, request_text("PRACK", 2, "RAck: 4241 1 INVITE\r\n"));
    EXPECT_TRUE(log_has("Port 19: PRACK with RAck 4241 1 INVITE matches no reliable response"));
    reset_log();
    receive(port, request_text("PRACK", 3, "RAck: 4242 2 INVITE\r\n"));
    EXPECT_TRUE(log_has("Port 19: PRACK with RAck 4242 2 INVITE matches no reliable response"));
    reset_log();
    receive(port, request_text("PRACK", 4, "RAck: garbage\r\n"));
    EXPECT_TRUE(log_has("Port 19: PRACK with RAck garbage matches no reliable response"));
    reset_log();
    receive(port, request_text("PRACK", 5, "RAck: 4242\r\n"));
    EXPECT_TRUE(log_has("Port 19: PRACK with RAck 4242 matches no reliable response"));
    reset_log();
    receive(port, request_text("PRACK", 6, "RAck: 4294971538 1 INVITE\r\n"));
    EXPECT_TRUE(log_has("Port 19: PRACK with RAck 4294971538 1 INVITE matches no reliable response"));
    reset_log();
    receive(port, request_text("PRACK", 7, "RAck: 4242 1 INVITE\r\n"));
    EXPECT_FALSE(log_has("Port 19: PRACK with RAck 4242 1 INVITE matches no reliable response"));
    EXPECT_TRUE(sip_state(port).last_request_received->method.is_empty());  // answered 200
}

TEST_F(port_received, refer_is_reported_with_full_and_compact_headers)
{
    call_port& port = answered_port(20);
    port.peer_user_agent = "phone/1";
    receive(port, request_text("REFER", 3, "r: <sip:300@192.0.2.1>\r\nb: <sip:200@192.0.2.9>\r\n"));
    std::vector<str> refers = events_of(evt_refer);
    ASSERT_EQ(refers.size(), 1u);
    EXPECT_EQ(to_std(element(refers[0], 113)), "<sip:300@192.0.2.1>");
    EXPECT_EQ(to_std(element(refers[0], 112)), "<sip:200@192.0.2.9>");
    EXPECT_EQ(to_std(element(refers[0], 154)), "phone/1");
    EXPECT_EQ(to_std(element(refers[0], 36)), "3");
    EXPECT_TRUE(port.refer_notify.is_empty());
    // The REFER waits for the control half's answer.
    EXPECT_EQ(to_std(sip_state(port).last_request_received->method), "REFER");

    // An answer for another CSeq leaves it waiting; a final one releases it.
    answer_refer(port, 202, 2, str("Accepted"));
    EXPECT_EQ(to_std(sip_state(port).last_request_received->method), "REFER");
    answer_refer(port, 202, 3, str("Accepted"));
    EXPECT_TRUE(sip_state(port).last_request_received->method.is_empty());

    receive(port, request_text("REFER", 4, "Refer-To: <sip:301@192.0.2.1>\r\nRefer-Sub: FALSE\r\n"));
    EXPECT_EQ(to_std(port.refer_notify), "FALSE");
}

TEST_F(port_received, transfer_progress_is_a_sipfrag_of_the_status_line)
{
    EXPECT_EQ(to_std(refer_sipfrag(str("SIP/2.0 180 Ringing\r\nVia: x\r\n\r\n"))), "SIP/2.0 180 Ringing\r\n");
    EXPECT_EQ(to_std(refer_sipfrag(str("SIP/2.0 200 OK"))), "SIP/2.0 200 OK\r\n");
    EXPECT_EQ(to_std(refer_sipfrag(str("INVITE sip:x SIP/2.0\r\n"))), "");
    EXPECT_EQ(to_std(refer_sipfrag(str("SIP/2.0 20 OK\r\n"))), "");
    EXPECT_EQ(to_std(refer_sipfrag(str("SIP/2.0 2000 OK\r\n"))), "");
    EXPECT_EQ(to_std(refer_sipfrag(str(""))), "");
}

TEST_F(port_received, the_transfer_commands_reach_their_port)
{
    call_port& port = answered_port(21);
    receive(port, request_text("REFER", 3, "Refer-To: <sip:300@192.0.2.1>\r\n"));
    // Command 39 with the wrong CSeq, then the right one.
    str wrong = tlv_encode(19, str("21"));
    wrong.append(tlv_encode_unsigned(36, 9));
    wrong.append(tlv_encode_int(26, 202));
    wrong.append(tlv_encode(51, str("Accepted")));
    dispatch_srv_commands(tlv_encode(cmd_refer_response, wrong));
    EXPECT_EQ(to_std(sip_state(port).last_request_received->method), "REFER");
    str right = tlv_encode(19, str("21"));
    right.append(tlv_encode_unsigned(36, 3));
    right.append(tlv_encode_int(26, 603));
    right.append(tlv_encode(51, str("Decline")));
    dispatch_srv_commands(tlv_encode(cmd_refer_response, right));
    EXPECT_TRUE(sip_state(port).last_request_received->method.is_empty());

    // A port that is not in use: logged, nothing else.
    dispatch_srv_commands(tlv_encode(cmd_refer_notify, tlv_encode(19, str("900"))));
    EXPECT_TRUE(log_has("ReferResponse: Can't find Call-ID 900"));
    EXPECT_NE(command_handler(cmd_send_refer), nullptr);
}

TEST_F(port_received, a_response_to_the_invite_is_reported_to_the_control_half)
{
    call_port& port = calling_port(22);
    port.setup_answer_state = "NR";
    port.invite_time = monotonic_now();
    port.failed_requests = 3;
    port.peer_user_agent = "callee/2";
    respond(port, response_text(180, "Ringing", "INVITE", 2, "P-Early-Media: sendrecv\r\n"));
    EXPECT_TRUE(port.ringing_seen);
    EXPECT_EQ(to_std(port.setup_answer_state), "RG");
    EXPECT_GE(port.setup_delay, 0);
    EXPECT_EQ(port.failed_requests, 0);
    respond(port, response_text(200, "OK", "INVITE", 2, "Contact: <sip:200@192.0.2.9:5070>\r\n", sdp_body("")));
    EXPECT_TRUE(sip_state(port).last_invite_sent->method.is_empty());
    EXPECT_TRUE(log_has("Port 22: Clear last INVITE"));
    EXPECT_FALSE(port.answer_time.is_zero());
    EXPECT_EQ(to_std(port.remote_party.get_tag()), "callee");
    EXPECT_FALSE(port.invite_pending);
    const std::vector<str> legs = events_of(evt_leg_response);
    ASSERT_EQ(legs.size(), 2u);
    EXPECT_EQ(to_std(element(legs[0], 26)), "180");
    EXPECT_EQ(to_std(element(legs[0], 170)), "sendrecv");
    EXPECT_EQ(to_std(element(legs[0], 58)), "false");
    EXPECT_EQ(to_std(element(legs[0], 154)), "callee/2");
    EXPECT_EQ(to_std(element(legs[1], 26)), "200");
    EXPECT_EQ(to_std(element(legs[1], 36)), "2");
    EXPECT_EQ(to_std(element(legs[1], 75)), "INVITE");
    EXPECT_EQ(to_std(element(legs[1], 110)), "<sip:200@192.0.2.9:5070>");
    EXPECT_EQ(to_std(element(legs[1], 58)), "true");
    EXPECT_EQ(to_std(element(legs[1], 170)), "");
    EXPECT_EQ(to_std(element(legs[1], 135)), "sendrecv");
}

TEST_F(port_received, a_redirect_is_followed_only_with_one_contact)
{
    call_port& port = calling_port(23);
    port.follow_redirects = true;
    sip_message two =
        respond(port, response_text(302, "Moved", "INVITE", 2,
                                    "Contact: <sip:a@192.0.2.7>\r\nContact: <sip:b@192.0.2.8>\r\n"));
    EXPECT_EQ(two.status, 302);
    std::vector<str> legs = events_of(evt_leg_response);
    ASSERT_EQ(legs.size(), 1u);
    EXPECT_EQ(to_std(element(legs[0], 26)), "302");
    EXPECT_EQ(to_std(element(legs[0], 110)), "");

    call_port& again = calling_port(23);
    again.follow_redirects = true;
    recorded.clear();
    sip_message one = respond(again, response_text(302, "Moved", "INVITE", 2, "Contact: <sip:a@192.0.2.7;x=1>\r\n"));
    EXPECT_EQ(one.status, 299);
    EXPECT_TRUE(log_has("Redirecting call"));
    EXPECT_TRUE(events_of(evt_leg_response).empty());
    EXPECT_TRUE(again.invite_pending);
    EXPECT_TRUE(again.invite_done);  // the new INVITE to the Contact left
    EXPECT_TRUE(again.remote_party.get_tag().is_empty());
    ASSERT_EQ(again.route_sets.count(str()), 1u);
    EXPECT_TRUE(again.outbound_proxy.is_empty());

    // A port that does not follow redirects reports the 302.
    call_port& plain = calling_port(23);
    recorded.clear();
    sip_message kept = respond(plain, response_text(302, "Moved", "INVITE", 2, "Contact: <sip:a@192.0.2.7>\r\n"));
    EXPECT_EQ(kept.status, 302);
    EXPECT_EQ(events_of(evt_leg_response).size(), 1u);
}

TEST_F(port_received, a_2xx_without_the_required_srtp_key_is_refused_with_415)
{
    call_port& port = calling_port(24);
    port.force_srtp = true;
    port.srtp_receive_key = str();
    respond(port, response_text(200, "OK", "INVITE", 2, "", sdp_body("")));
    const std::vector<str> legs = events_of(evt_leg_response);
    ASSERT_EQ(legs.size(), 2u);
    EXPECT_EQ(to_std(element(legs[0], 26)), "415");
    EXPECT_EQ(to_std(element(legs[0], 51)), "Unsupported Media Type");
    EXPECT_EQ(to_std(element(legs[1], 26)), "200");
    EXPECT_TRUE(log_has("Port 24: Did not receive a SRTP key, sending 415 Unsupported Media Type"));
}

TEST_F(port_received, responses_to_other_requests_clear_them)
{
    call_port& port = calling_port(25);
    sip_state(port).last_request_sent = sip_message::make_request(sip_names::bye, port.local_party, port.remote_party,
                                                       port.call_id, sip_names::bye);
    sip_state(port).last_request_sent.made().cseq = 3;
    respond(port, response_text(200, "OK", "BYE", 3, "Authentication-Info: qop=auth, nextnonce=\"n2\"\r\n"));
    EXPECT_TRUE(sip_state(port).last_request_sent->method.is_empty());
    EXPECT_TRUE(log_has("Port 25: Clear last request"));
    EXPECT_EQ(to_std(port.digest_nonce), "n2");
    respond(port, response_text(200, "OK", "NOTIFY", 4));
    EXPECT_TRUE(log_has("Port 25: Response does not correspond to open request"));
    EXPECT_TRUE(events_of(evt_leg_response).empty());
}

TEST_F(port_received, a_failed_audit_hangs_up_as_a_media_timeout)
{
    struct {
        int status;
        bool gone;
    } cases[] = {{200, false}, {403, false}, {404, true}, {408, true}, {481, true}, {500, true}};
    for (const auto& c : cases) {
        call_port& port = calling_port(26);
        port.audit_sent = true;
        port.rtp_timeout = 60;
        sip_state(port).last_request_sent = sip_message::make_request(sip_names::info, port.local_party, port.remote_party,
                                                           port.call_id, sip_names::info);
        recorded.clear();
        const int64_t before = hangups_sent;
        respond(port, response_text(c.status, "X", "INFO", 3));
        EXPECT_FALSE(port.audit_sent) << c.status;
        EXPECT_FALSE(port.last_rtp_time.is_zero()) << c.status;
        EXPECT_EQ(hangups_sent - before, c.gone ? 1 : 0) << c.status;
        const std::vector<str> mails = events_of(evt_admin_email);
        ASSERT_EQ(mails.size(), c.gone ? 1u : 0u) << c.status;
        if (c.gone) {
            EXPECT_EQ(to_std(port.reason_header), "Preemption;cause=3;text=\"Media Timeout\"");
        }
    }
}

TEST_F(port_received, a_bye_after_the_other_side_lost_media_is_reported)
{
    struct {
        int64_t elapsed_ms;
        bool due;
        const char* seconds;
    } cases[] = {{4000, false, ""}, {5000, false, ""}, {5001, true, "5.0"}, {12345, true, "12.3"},
                 {299999, true, "299.9"}, {300000, false, ""}};
    call_port& port = answered_port(27);
    call_port& other = *get_call_port(28);
    use_call_port(28, str("other@192.0.2.1"), false);
    setup_call_port(other, str("other@192.0.2.1"));
    port.packets_received = 10;
    port.packets_sent = 7;
    port.local_sdp.set_audio_direction(str("sendonly"));
    for (const auto& c : cases) {
        EXPECT_EQ(bye_report_due(c.elapsed_ms), c.due) << c.elapsed_ms;
        if (!c.due)
            continue;
        recorded.clear();
        send_bye_report(port, other, c.elapsed_ms);
        const std::vector<str> mails = events_of(evt_admin_email);
        ASSERT_EQ(mails.size(), 1u);
        const std::string text = to_std(mails[0]);
        EXPECT_NE(text.find("did not receive media for " + std::string(c.seconds) + " s."), std::string::npos)
            << text;
        EXPECT_NE(text.find("email_bye_no_media"), std::string::npos);
        EXPECT_NE(text.find("User disconnects call "), std::string::npos);
        EXPECT_NE(text.find("The call leg that disconectecd the call:\r\n\r\nPackets (Tx/Rx): 7 10\r\n"),
                  std::string::npos);
        EXPECT_NE(text.find("SDP-State (Local/Remote): sendonly sendrecv\r\n"), std::string::npos);
        EXPECT_NE(text.find("The other call leg:\r\n\r\nPackets (Tx/Rx): 0 0\r\n"), std::string::npos);
    }

    // Through a BYE: well inside the window, and well outside it.
    struct {
        int64_t ago_ms;
        bool reported;
    } byes[] = {{20000, true}, {2000, false}, {400000, false}};
    for (const auto& b : byes) {
        call_port& leg = answered_port(27);
        use_call_port(28, str("other@192.0.2.1"), false);
        leg.packets_received = 10;
        leg.rtp_dest = {28};
        get_call_port(28)->last_rtp_time = time_ns(monotonic_now().value - b.ago_ms * 1000000);
        recorded.clear();
        receive(leg, request_text("BYE", 4));
        EXPECT_EQ(events_of(evt_admin_email).size(), b.reported ? 1u : 0u) << b.ago_ms;
    }
}

TEST_F(port_received, the_media_timeout_report_names_the_call)
{
    call_port& port = calling_port(33);
    port.rtp_timeout = 45;
    port.packets_received = 12;
    port.packets_sent = 34;
    send_media_timeout_report(port);
    const std::vector<str> mails = events_of(evt_admin_email);
    ASSERT_EQ(mails.size(), 1u);
    const std::string text = to_std(mails[0]);
    EXPECT_NE(text.find("The call between sip:100@192.0.2.1 and sip:200@192.0.2.9 has been disconnected because "
                        "of media timeout (45 seconds), 12/34 packets have been received/sent\r\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("email_rtp_timeout"), std::string::npos);
    EXPECT_NE(text.find("RTP timeout"), std::string::npos);
}

TEST_F(port_received, no_bye_report_without_own_media_or_in_a_conference)
{
    call_port& port = answered_port(29);
    use_call_port(30, str("o1"), false);
    use_call_port(31, str("o2"), false);
    get_call_port(30)->last_rtp_time = time_ns(monotonic_now().value - int64_t(20000) * 1000000);
    get_call_port(31)->last_rtp_time = get_call_port(30)->last_rtp_time;
    port.packets_received = 0;
    port.rtp_dest = {30};
    receive(port, request_text("BYE", 4));
    EXPECT_TRUE(events_of(evt_admin_email).empty());
    call_port& conference = answered_port(29);
    use_call_port(30, str("o1"), false);
    use_call_port(31, str("o2"), false);
    conference.packets_received = 10;
    conference.rtp_dest = {30, 31};
    receive(conference, request_text("BYE", 4));
    EXPECT_TRUE(events_of(evt_admin_email).empty());
}

TEST_F(port_received, a_trunk_that_wants_one_media_line_refuses_more)
{
    call_port& port = answered_port(32);
    srv_trunk trunk;
    trunk.sdpreq = "mlines";
    srvtrunks[str("7")] = trunk;
    port.trunk = "7";
    const std::string two = sdp_body("") + "m=video 4002 RTP/AVP 96\r\n";
    sip_message with_two = parsed(request_text("INVITE", 2, "", two));
    EXPECT_EQ(process_sdp(port, with_two), 415);
    EXPECT_TRUE(log_has("Port 32: Reject SDP with multiple SDP m-lines"));
    EXPECT_EQ(process_sdp(port, parsed(request_text("INVITE", 3, "", sdp_body("")))), 0);
    EXPECT_EQ(to_std(port.proxy_sdp), sdp_body(""));
    port.trunk = str();
    EXPECT_EQ(process_sdp(port, with_two), 0);
}

TEST_F(port_received, transfer_notifies_carry_the_subscription_state)
{
    call_port& port = answered_port(34);
    struct {
        const char* response;
        const char* state;
    } cases[] = {
        {"SIP/2.0 100 Trying\r\n\r\n", "active"},
        {"SIP/2.0 180 Ringing\r\nVia: x\r\n\r\n", "active"},
        {"SIP/2.0 200 OK\r\nContact: <sip:x>\r\n\r\n", "terminated;reason=noresource"},
        {"SIP/2.0 486 Busy Here\r\n\r\n", "terminated;reason=noresource"},
    };
    for (const auto& c : cases) {
        sip_message notify;
        ASSERT_TRUE(build_refer_notify(port, str(c.response), notify)) << c.response;
        EXPECT_EQ(to_std(notify.method), "NOTIFY");
        EXPECT_EQ(to_std(notify.cseq_method), "NOTIFY");
        EXPECT_EQ(to_std(notify.call_id), "rx-1@192.0.2.9");
        EXPECT_EQ(to_std(notify.from.get_tag()), "ours");
        EXPECT_EQ(to_std(notify.to.get_tag()), "theirs");
        EXPECT_EQ(to_std(notify.get_header(str("Event"), str("o"))), "refer");
        EXPECT_EQ(to_std(notify.get_header(str("Subscription-State"), str())), c.state) << c.response;
        ASSERT_EQ(notify.bodies.size(), 1u);
        EXPECT_EQ(to_std(notify.bodies[0].content_type), "message/sipfrag");
        EXPECT_EQ(to_std(notify.bodies[0].texts.front()), to_std(refer_sipfrag(str(c.response))));
    }
    sip_message none;
    EXPECT_FALSE(build_refer_notify(port, str("garbage"), none));

    // A REFER that asked for no subscription gets no NOTIFY at all.
    receive(port, request_text("REFER", 3, "Refer-To: <sip:300@192.0.2.1>\r\nRefer-Sub: false\r\n"));
    answer_refer(port, 202, 3, str("Accepted"));
    notify_refer(port, str("SIP/2.0 200 OK\r\n\r\n"));
    EXPECT_TRUE(log_has("Port 34: REFER asked for no NOTIFY"));
    reset_log();
    receive(port, request_text("REFER", 4, "Refer-To: <sip:300@192.0.2.1>\r\n"));
    notify_refer(port, str("SIP/2.0 200 OK\r\n\r\n"));
    EXPECT_FALSE(log_has("Port 34: REFER asked for no NOTIFY"));

    sip_message refer;
    build_port_refer(port, str("<sip:400@192.0.2.1?Replaces=x>"), refer);
    EXPECT_EQ(to_std(refer.method), "REFER");
    EXPECT_EQ(to_std(refer.get_header(str("Refer-To"), str("r"))), "<sip:400@192.0.2.1?Replaces=x>");
    EXPECT_EQ(to_std(refer.to.get_tag()), "theirs");
}

TEST_F(port_received, a_reliable_provisional_response_is_acknowledged_with_its_rack)
{
    struct {
        int status;
        const char* headers;
        const char* rack;
    } cases[] = {
        {183, "Require: 100rel\r\nRSeq: 7\r\n", "7 2 INVITE"},
        {180, "Require: timer, 100rel\r\nRSeq: 4294967295\r\n", "4294967295 2 INVITE"},
        {183, "Require: timer\r\nRequire: 100REL\r\nRSeq: 9\r\n", "9 2 INVITE"},
        {183, "Require: 100rel, 100rel\r\nRSeq: 7\r\n", "7 2 INVITE"},
        {183, "RSeq: 7\r\n", ""},
        {183, "Require: 100rel\r\n", ""},
        {183, "Require: 100rel\r\nRSeq: x7\r\n", ""},
        {183, "Require: 100rel\r\nRSeq: 4294967296\r\n", ""},
        {200, "Require: 100rel\r\nRSeq: 7\r\n", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(to_std(reliable_rack(parsed(response_text(c.status, "X", "INVITE", 2, c.headers)))), c.rack)
            << c.headers;
}
