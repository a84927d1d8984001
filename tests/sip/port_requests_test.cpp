// What a call port sends: requests routed along its route sets and dressed
// with its headers, the small senders, the answers to the last request,
// the hang-up and its forced clean-up. Every request is read back from the
// packet the send path posted.
#include "core/clock.h"
#include "media/call_port_map.h"
#include "media/port_media.h"
#include "media/port_rtcp.h"
#include "media/rtp_destinations.h"
#include "media/rtp_send.h"
#include "port_dialog_fixture.h"
#include "server/settings.h"
#include "server/srv_trunks.h"
#include "sip/port_dialog.h"
#include "sip/port_sip_state.h"
#include "sip/trunk_registration.h"
#include "sip/user_agent.h"
#include "sip/user_agent_text.h"
#include "support/log_capture.h"
#include "system/settings_table.h"
#include "system/startup_state.h"

namespace {

using strings = std::vector<std::string>;

std::vector<std::string> route_texts(const sip_message& m)
{
    std::vector<std::string> out;
    for (const name_addr& a : m.route)
        out.push_back(to_std(a.get_uri().to_text()));
    return out;
}

std::string header(const sip_message& m, const char* name)
{
    return to_std(m.get_header(str(name), str()));
}

// The names of the headers outside the typed fields, in order.
std::vector<std::string> other_header_names(const sip_message& m)
{
    std::vector<std::string> out;
    for (const auto& h : m.headers)
        out.push_back(to_std(h.first));
    return out;
}

std::string branch_of(const sip_message& m)
{
    const std::string via = m.via.empty() ? "" : to_std(m.via.front());
    const size_t at = via.find("branch=");
    return at == std::string::npos ? "" : via.substr(at + 7, via.find(';', at) - at - 7);
}

// A port whose call the peer answered with a 200 that carried
// Record-Route: the dialog is confirmed under the peer's tag.
call_port& answered(call_port& port, const std::string& record_route)
{
    learn_route_set(port, peer_response(port, 200, "callee",
                                        record_route + "Contact: <sip:300@192.0.2.41:5062>\r\n"));
    port.remote_party.set_tag(str("callee"));
    port.answer_time = monotonic_now();
    return port;
}

}  // namespace

TEST_F(port_dialog_test, a_200_with_record_route_gives_a_bye_with_route_to_the_contact)
{
    call_port& port = answered(fresh_port(20, "rr@pbx"),
                               "Record-Route: <sip:192.0.2.31;lr>, <sip:192.0.2.32;lr>\r\n");
    port.reason_header = str("Q.850;cause=16");
    send_hangup(port, str("bye"));
    const std::vector<sip_message> sent = take_sent();
    ASSERT_EQ(sent.size(), 1u);
    const sip_message& bye = sent[0];
    EXPECT_EQ(to_std(bye.method), "BYE");
    EXPECT_EQ(to_std(bye.request_uri.to_text()), "sip:300@192.0.2.41:5062");
    EXPECT_EQ(route_texts(bye), (strings{"sip:192.0.2.32;lr", "sip:192.0.2.31;lr"}));
    EXPECT_EQ(to_std(bye.remote.to_string()), "192.0.2.32:5060");
    EXPECT_EQ(to_std(bye.from.get_tag()), "ours");
    EXPECT_EQ(to_std(bye.to.get_tag()), "callee");
    EXPECT_EQ(to_std(bye.cseq_method), "BYE");
    EXPECT_EQ(header(bye, "Reason"), "Q.850;cause=16");
    ASSERT_EQ(bye.contact.size(), 1u);
    EXPECT_EQ(to_std(bye.contact[0].get_uri().get_user()), "200");
    EXPECT_FALSE(port.bye_time.is_zero());
    EXPECT_EQ(to_std(port.disconnect_code), "OR");
    EXPECT_EQ(to_std(port.hangup_reason), "bye");
    EXPECT_EQ(to_std(sip_state(port).last_request_sent->method), "BYE");
    EXPECT_EQ(port.rtp_timeout, 8);
    EXPECT_FALSE(port.report_media_timeout);
    EXPECT_FALSE(port.sending);
}

// A port hung up stays until its BYE is answered, but sends no more: when
// it was the last port on the media clock, the clock stops at once rather
// than tick for nothing until then; another sending port keeps it.
TEST_F(port_dialog_test, hanging_up_the_last_sending_port_stops_the_media_clock)
{
    for (const bool other_sends : {false, true}) {
        SCOPED_TRACE(other_sends ? "another port sends" : "no other port sends");
        call_port& port = answered(fresh_port(20, "clock@pbx"), "");
        call_port& other = fresh_port(21, "clock-other@pbx");
        // Both know where their media goes, so both give the clock work.
        for (call_port* p : {&port, &other}) {
            p->sdp_destination = ip_address(str("\x7f\x00\x00\x01", 4), 40000 + p->index * 2);
            ASSERT_TRUE(update_rtp_destination(*p));
        }
        start_sending(port);
        other.sending = other_sends;
        ASSERT_TRUE(media_clock_timer.is_armed());

        send_hangup(port, str("bye"));
        ASSERT_EQ(take_sent().size(), 1u);
        EXPECT_FALSE(port.sending);
        EXPECT_FALSE(port.is_free());
        EXPECT_EQ(media_clock_timer.is_armed(), other_sends);
        EXPECT_EQ(media_clock_due.is_zero(), !other_sends);

        media_clock_timer.clear();
        media_clock_due.reset();
        port.clear();
        other.clear();
        call_port_map.clear();
    }
}

TEST_F(port_dialog_test, strict_routing_puts_the_first_hop_into_the_request_uri)
{
    call_port& port = answered(fresh_port(21, "strict@pbx"), "Record-Route: <sip:192.0.2.33>\r\n");
    send_port_bye(port, str("callee"));
    const std::vector<sip_message> sent = take_sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(to_std(sent[0].request_uri.to_text()), "sip:192.0.2.33");
    EXPECT_EQ(route_texts(sent[0]), (strings{"sip:300@192.0.2.41:5062"}));
    EXPECT_EQ(to_std(sent[0].remote.to_string()), "192.0.2.33:5060");
}

// The hop that becomes the Request-URI leaves the Route; the others keep
// their order, for loose and strict first hops and any number of hops.
TEST_F(port_dialog_test, the_route_holds_every_hop_but_the_request_uri)
{
    struct row {
        const char* what;
        const char* record_route;
        const char* request_uri;
        strings route;
        bool strict;
    };
    const row rows[] = {
        // The remote target alone is a hop without "lr".
        {"no record-route", "", "sip:300@192.0.2.41:5062", {}, true},
        {"one loose hop", "Record-Route: <sip:192.0.2.31;lr>\r\n", "sip:300@192.0.2.41:5062",
         {"sip:192.0.2.31;lr"}, false},
        {"three loose hops", "Record-Route: <sip:192.0.2.31;lr>, <sip:192.0.2.32;lr>, <sip:192.0.2.33;lr>\r\n",
         "sip:300@192.0.2.41:5062", {"sip:192.0.2.33;lr", "sip:192.0.2.32;lr", "sip:192.0.2.31;lr"}, false},
        {"strict first of three", "Record-Route: <sip:192.0.2.31;lr>, <sip:192.0.2.32;lr>, <sip:192.0.2.33>\r\n",
         "sip:192.0.2.33", {"sip:192.0.2.32;lr", "sip:192.0.2.31;lr", "sip:300@192.0.2.41:5062"}, true},
    };
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string call_id = "hops" + std::to_string(n) + "@pbx";
        call_port& port = answered(fresh_port(22 + n, call_id.c_str()), r.record_route);
        n++;
        send_port_bye(port, str("callee"));
        const std::vector<sip_message> sent = take_sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(to_std(sent[0].request_uri.to_text()), r.request_uri);
        EXPECT_EQ(route_texts(sent[0]), r.route);
        EXPECT_EQ(sip_state(port).last_request_sent->strict_route, r.strict);
    }
}

TEST_F(port_dialog_test, a_request_without_route_entry_is_not_sent)
{
    call_port& port = fresh_port(22, "noroute@pbx");
    port.remote_party.set_tag(str("x"));
    send_info_text(port, str("hello"));
    EXPECT_TRUE(take_sent().empty());
    EXPECT_TRUE(sip_state(port).last_request_sent->method.is_empty());
    // An ACK of a dialog without entry takes the initial route.
    port.route_sets[str()].routes = {name_addr(str("<sip:300@192.0.2.44>"))};
    port.outbound_proxy = str("sip:192.0.2.45");
    send_port_ack(port, str("x"));
    const std::vector<sip_message> sent = take_sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(to_std(sent[0].method), "ACK");
    EXPECT_EQ(to_std(sent[0].to.get_tag()), "x");
    EXPECT_EQ(to_std(sent[0].remote.to_string()), "192.0.2.45:5060");
    EXPECT_TRUE(sip_state(port).last_request_sent->method.is_empty());  // an ACK opens no transaction
}

TEST_F(port_dialog_test, more_than_21_unanswered_requests_are_refused)
{
    call_port& port = answered(fresh_port(23, "many@pbx"), "");
    for (int i = 0; i < 21; i++)
        send_info_text(port, str("x"));
    EXPECT_EQ(take_sent().size(), 21u);
    EXPECT_FALSE(log_has("Port 23: Too many failed requests", true));
    send_info_text(port, str("x"));
    EXPECT_TRUE(take_sent().empty());
    EXPECT_TRUE(log_has("Port 23: Too many failed requests (22)"));
    EXPECT_TRUE(log_has("Port 23: Sending INFO before the last request INFO is finished"));
}

TEST_F(port_dialog_test, identity_custom_and_extra_headers_in_order)
{
    call_port& port = fresh_port(24, "headers@pbx");
    port.route_sets[str()].routes = {name_addr(str("<sip:300@192.0.2.46>"))};
    port.asserted_identity = str("<sip:200@pbx.example.com>");
    port.preferred_identity = str("<sip:201@pbx.example.com>");
    port.remote_party_id = str("<sip:202@pbx.example.com>;party=calling");
    port.privacy = str("id");
    port.charging_vector = str("icid-value=1");
    port.referred_by = str("<sip:400@pbx.example.com>");
    port.extra_headers = str("X-Foo:bar\n:novalue\nno colon here\n X-Bar :  baz \r\nX-Bad Name: 1\nX-Empty:\n");
    struct {
        const char* short_header;
        const char* referred_name;
    } cases[] = {{"false", "Referred-By"}, {"TRUE", "b"}};
    for (const auto& c : cases) {
        srv_store_setting(setting::short_header, str(c.short_header));
        sip_state(port).last_invite_sent.reset();
        sip_message invite = sip_message::make_request(str("INVITE"), port.local_party, port.remote_party,
                                                       port.call_id, str("INVITE"));
        send_port_request(port, std::move(invite));
        const std::vector<sip_message> sent = take_sent();
        ASSERT_EQ(sent.size(), 1u);
        const sip_message& m = sent[0];
        EXPECT_EQ(header(m, "P-Asserted-Identity"), "<sip:200@pbx.example.com>");
        EXPECT_EQ(header(m, "Privacy"), "id");
        EXPECT_EQ(header(m, "X-Foo"), "bar");
        EXPECT_EQ(header(m, "X-Bar"), "baz");
        EXPECT_EQ(header(m, "X-Empty"), "");
        EXPECT_EQ(to_std(m.header_text(str(c.referred_name))), "<sip:400@pbx.example.com>") << c.referred_name;
        strings names = other_header_names(m);
        const strings ours = {"P-Asserted-Identity", "P-Preferred-Identity", "Remote-Party-ID", "Privacy",
                              "P-Charging-Vector"};
        for (const std::string& name : ours)
            EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
        for (const std::string& name : names) {
            EXPECT_NE(name, "") << "a header without a name";
            EXPECT_EQ(name.find(' '), std::string::npos) << name;
        }
    }
    // Only an INVITE carries Referred-By.
    send_info_text(port, str("x"));
    const std::vector<sip_message> sent = take_sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].header_text(str("Referred-By")).is_empty());
    EXPECT_TRUE(sent[0].header_text(str("b")).is_empty());
}

TEST_F(port_dialog_test, the_contact_user_follows_the_credentials)
{
    struct {
        std::vector<std::pair<const char*, const char*>> credentials;
        const char* from_uri;
        const char* user;
    } cases[] = {
        {{}, "<sip:200@pbx.example.com>", "200"},
        {{{"alice", "pw"}}, "<sip:200@pbx.example.com>", "alice"},
        {{{"", "pw"}}, "<sip:200@pbx.example.com>", "200"},
        {{{"alice@example.com", "pw"}}, "<sip:200@pbx.example.com>", "200"},
        {{{"alice@", "pw"}}, "<sip:200@pbx.example.com>", "alice@"},
        {{}, "<tel:+15551234>", "+15551234"},
    };
    int n = 0;
    for (const auto& c : cases) {
        call_port& port = fresh_port(25, ("contact" + std::to_string(n++) + "@pbx").c_str());
        port.route_sets[str()].routes = {name_addr(str("<sip:300@192.0.2.46>"))};
        for (const auto& [user, password] : c.credentials)
            port.credentials.emplace_back(str(user), str(password));
        port.local_party.assign(str(c.from_uri));
        port.local_party.set_tag(str("ours"));
        send_notify_event(port, str("talk"));
        const std::vector<sip_message> sent = take_sent();
        ASSERT_EQ(sent.size(), 1u) << c.user;
        ASSERT_EQ(sent[0].contact.size(), 1u);
        EXPECT_EQ(to_std(sent[0].contact[0].get_uri().get_user()), c.user);
        EXPECT_EQ(header(sent[0], "Event"), "talk");
    }
}

TEST_F(port_dialog_test, cancel_follows_the_invite_without_contact_or_to_tag)
{
    call_port& port = fresh_port(26, "cancel@pbx");
    port.route_sets[str()].routes = {name_addr(str("<sip:300@192.0.2.47>"))};
    port.trunk = str("7");
    port.setup_delay = -1;
    sip_message invite = sip_message::make_request(str("INVITE"), port.local_party, port.remote_party, port.call_id,
                                                   str("INVITE"));
    send_port_request(port, std::move(invite));
    port.invite_pending = true;
    port.completed_elsewhere = true;
    port.provisional_seen = true;  // the callee's 100 came
    srvtrunks[str("7")].key = str("7");
    EXPECT_FALSE(send_port_cancel(port));
    EXPECT_EQ(get_service_access_fail_count(str("7")), 1);
    const std::vector<sip_message> sent = take_sent();
    ASSERT_EQ(sent.size(), 2u);
    const sip_message& cancel = sent[1];
    EXPECT_EQ(to_std(cancel.method), "CANCEL");
    EXPECT_TRUE(cancel.contact.empty());
    EXPECT_TRUE(cancel.to.get_tag().is_empty());
    EXPECT_EQ(header(cancel, "Reason"), "SIP;cause=200;text=\"Call completed elsewhere\"");
    // RFC 3261 9.1: same Request-URI, CSeq number and branch as the INVITE.
    EXPECT_EQ(to_std(cancel.request_uri.to_text()), to_std(sent[0].request_uri.to_text()));
    EXPECT_EQ(cancel.cseq, sent[0].cseq);
    EXPECT_EQ(branch_of(cancel), branch_of(sent[0]));
    EXPECT_FALSE(branch_of(cancel).empty());
    EXPECT_EQ(sip_state(port).last_invite_sent->cseq, sent[0].cseq);

    // Nothing pending: nothing to cancel, the trunk still counts the failure.
    port.invite_pending = false;
    EXPECT_TRUE(send_port_cancel(port));
    EXPECT_EQ(get_service_access_fail_count(str("7")), 2);
    EXPECT_TRUE(take_sent().empty());
    srvtrunks.erase(str("7"));
}

TEST_F(port_dialog_test, a_200_after_hang_up_is_acknowledged_and_ended_with_bye)
{
    call_port& port = fresh_port(27, "late@pbx");
    port.route_sets[str()].routes = {name_addr(str("<sip:300@192.0.2.48>"))};
    sip_message invite = sip_message::make_request(str("INVITE"), port.local_party, port.remote_party, port.call_id,
                                                   str("INVITE"));
    send_port_request(port, std::move(invite));
    port.invite_pending = true;
    send_hangup(port, str("bye"));
    // No provisional answer came yet: the CANCEL waits for one.
    std::vector<sip_message> sent = take_sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(port.cancel_waiting);
    // The callee answers at once instead: the response handling
    // acknowledges the 200 and ends the call at once, along the route set
    // the 200 brings.
    sip_message answer = peer_response(port, 200, "late", "Record-Route: <sip:192.0.2.34;lr>\r\n"
                                                          "Contact: <sip:300@192.0.2.49>\r\n");
    const uint32_t invite_cseq = sip_state(port).last_invite_sent->cseq;
    answer.cseq = invite_cseq;
    handle_port_response(port.index, answer);
    sent = take_sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(to_std(sent[0].method), "ACK");
    EXPECT_EQ(to_std(sent[1].method), "BYE");
    for (const sip_message& m : sent) {
        EXPECT_EQ(to_std(m.request_uri.to_text()), "sip:300@192.0.2.49");
        EXPECT_EQ(route_texts(m), (strings{"sip:192.0.2.34;lr"}));
        EXPECT_EQ(to_std(m.to.get_tag()), "late");
    }
    EXPECT_EQ(sent[0].cseq, invite_cseq);  // RFC 3261 13.2.2.4
    EXPECT_GT(sent[1].cseq, sent[0].cseq);
    EXPECT_FALSE(port.invite_pending);
}

// RFC 3261 9.1: a CANCEL leaves only after a provisional answer to the
// INVITE; a later one leaves nothing more to send.
TEST_F(port_dialog_test, a_cancel_waits_for_the_first_provisional_answer)
{
    call_port& port = fresh_port(29, "waits@pbx");
    port.route_sets[str()].routes = {name_addr(str("<sip:300@192.0.2.51>"))};
    sip_message invite = sip_message::make_request(str("INVITE"), port.local_party, port.remote_party, port.call_id,
                                                   str("INVITE"));
    send_port_request(port, std::move(invite));
    port.invite_pending = true;
    EXPECT_FALSE(send_port_cancel(port));
    EXPECT_EQ(take_sent().size(), 1u);
    EXPECT_TRUE(port.cancel_waiting);
    EXPECT_TRUE(port.ring_timer.is_armed());

    take_provisional(port);
    std::vector<sip_message> sent = take_sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(to_std(sent[0].method), "CANCEL");
    EXPECT_FALSE(port.cancel_waiting);
    EXPECT_FALSE(port.ring_timer.is_armed());
    take_provisional(port);
    EXPECT_TRUE(take_sent().empty());
}

TEST_F(port_dialog_test, failure_ack_stays_in_the_invite_transaction)
{
    call_port& port = fresh_port(28, "fail@pbx");
    port.route_sets[str()].routes = {name_addr(str("<sip:300@192.0.2.50>"))};
    sip_message invite = sip_message::make_request(str("INVITE"), port.local_party, port.remote_party, port.call_id,
                                                   str("INVITE"));
    send_port_request(port, std::move(invite));
    send_failure_ack(port, str("busy"));
    const std::vector<sip_message> sent = take_sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(to_std(sent[1].method), "ACK");
    EXPECT_EQ(to_std(sent[1].to.get_tag()), "busy");
    EXPECT_EQ(sent[1].cseq, sent[0].cseq);
    EXPECT_EQ(branch_of(sent[1]), branch_of(sent[0]));
    EXPECT_TRUE(port.remote_party.get_tag().is_empty());
}

// An early dialog (a 183 with a Contact and a Record-Route) and then a
// failure with its tag: the ACK still has the INVITE's Request-URI and no
// route of the early dialog (RFC 3261 17.1.1.3), so it reaches the hop that
// holds the INVITE's transaction. The ACK of a failed re-INVITE of an
// answered call stays in its dialog.
TEST_F(port_dialog_test, failure_ack_after_an_early_dialog_goes_where_the_invite_went)
{
    call_port& port = fresh_port(30, "early-fail@pbx");
    port.route_sets[str()].routes = {name_addr(str("<sip:300@192.0.2.50>"))};
    sip_message invite = sip_message::make_request(str("INVITE"), port.local_party, port.remote_party, port.call_id,
                                                   str("INVITE"));
    send_port_request(port, std::move(invite));
    learn_route_set(port, peer_response(port, 183, "early", "Contact: <sip:service@192.0.2.51:5074>\r\n"
                                                            "Record-Route: <sip:192.0.2.52;lr>\r\n"));
    send_failure_ack(port, str("early"));
    std::vector<sip_message> sent = take_sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(to_std(sent[1].method), "ACK");
    EXPECT_EQ(to_std(sent[1].request_uri.to_text()), to_std(sent[0].request_uri.to_text()));
    EXPECT_TRUE(route_texts(sent[1]).empty());
    EXPECT_EQ(to_std(sent[1].to.get_tag()), "early");
    EXPECT_EQ(branch_of(sent[1]), branch_of(sent[0]));

    port.answer_time = monotonic_now();
    send_failure_ack(port, str("early"));
    sent = take_sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(to_std(sent[0].request_uri.to_text()), "sip:service@192.0.2.51:5074");
    EXPECT_EQ(route_texts(sent[0]), (strings{"sip:192.0.2.52;lr"}));
}

TEST_F(port_dialog_test, prack_once_per_tag_and_rack)
{
    call_port& port = fresh_port(29, "prack@pbx");
    learn_route_set(port, peer_response(port, 183, "early", "Contact: <sip:300@192.0.2.51>\r\n"));
    send_prack(port, str("early"), str("1 1 INVITE"));
    send_prack(port, str("early"), str("1 1 INVITE"));
    send_prack(port, str("early"), str("2 1 INVITE"));
    const std::vector<sip_message> sent = take_sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(to_std(sent[0].method), "PRACK");
    EXPECT_EQ(header(sent[0], "RAck"), "1 1 INVITE");
    EXPECT_EQ(header(sent[1], "RAck"), "2 1 INVITE");
    EXPECT_EQ(to_std(sent[0].to.get_tag()), "early");
    EXPECT_EQ(to_std(sent[0].request_uri.to_text()), "sip:300@192.0.2.51");
    EXPECT_EQ(to_std(port.remote_party.get_tag()), "early");
}

TEST_F(port_dialog_test, info_and_notify_bodies)
{
    call_port& port = answered(fresh_port(30, "info@pbx"), "");
    struct {
        const char* key;
        const char* signal;
    } keys[] = {{"10", "*"}, {"11", "#"}, {"14", "C"}, {"7", "7"}, {"0", "0"}, {"16", "F"}, {"*", "*"},
                {"#", "#"},  {"b", "B"},  {"",   "F"}, {"99999999999", "F"}, {"x", "F"}};
    for (const auto& k : keys) {
        port.failed_requests = 0;
        send_info_dtmf(port, str(k.key));
        const std::vector<sip_message> sent = take_sent();
        ASSERT_EQ(sent.size(), 1u) << k.key;
        EXPECT_EQ(to_std(sent[0].content_type), "application/dtmf-relay");
        EXPECT_EQ(to_std(sent[0].body_text), std::string("Signal= ") + k.signal + "\r\nDuration= 160") << k.key;
    }
    struct {
        void (*send)(call_port&, const str&);
        const char* type;
    } bodies[] = {{send_info_aoc, "application/vnd.etsi.aoc+xml"}, {send_info_text, "text/plain"}};
    for (const auto& b : bodies) {
        b.send(port, str("<x/>"));
        const std::vector<sip_message> sent = take_sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(to_std(sent[0].content_type), b.type);
        EXPECT_EQ(to_std(sent[0].body_text), "<x/>");
    }
    send_port_info(port, str("application/x-custom"), str("data"));
    std::vector<sip_message> sent = take_sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(to_std(sent[0].content_type), "application/x-custom");

    send_notify_body(port, 4711, str("refer"), str("message/sipfrag"), str("SIP/2.0 200 OK"), str());
    send_notify_body(port, 4712, str("refer"), str("message/sipfrag"), str("SIP/2.0 180 Ringing"), str("active"));
    sent = take_sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].cseq, 4711u);
    EXPECT_EQ(header(sent[0], "Subscription-State"), "terminated;reason=noresource");
    EXPECT_EQ(header(sent[1], "Subscription-State"), "active");
    EXPECT_EQ(header(sent[0], "Event"), "refer");
    EXPECT_EQ(other_header_names(sent[0]).back(), "Event");
    EXPECT_EQ(to_std(sent[0].body_text), "SIP/2.0 200 OK");
}

TEST_F(port_dialog_test, answers_to_the_last_request)
{
    call_port& port = fresh_port(31, "answer@pbx");
    port.asserted_identity = str("<sip:200@pbx.example.com>");
    sip_state(port).last_request_received =
        received("INFO sip:200@pbx.example.com SIP/2.0\r\n"
                 "Via: SIP/2.0/UDP 192.0.2.7:5060;branch=z9hG4bK-77\r\n"
                 "From: <sip:300@example.net>;tag=peer\r\nTo: <sip:200@pbx.example.com>;tag=ours\r\n"
                 "Call-ID: answer@pbx\r\nCSeq: 12 INFO\r\nContent-Length: 0\r\n\r\n",
                 ipv4("192.0.2.7", 5060));
    send_port_response(port, 200, str("OK"), 11, str("INFO"), str(), str());
    send_port_response(port, 200, str("OK"), 12, str("NOTIFY"), str(), str());
    EXPECT_TRUE(take_sent().empty());

    send_port_response(port, 100, str("Trying"), 12, str("INFO"), str(), str());
    send_port_response(port, 200, str("OK"), 12, str("INFO"), str("X-Extra"), str("1"));
    const std::vector<sip_message> sent = take_sent();
    ASSERT_EQ(sent.size(), 2u);
    const sip_message& ok = sent[1];
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.cseq, 12u);
    EXPECT_EQ(to_std(ok.remote.to_string()), "192.0.2.7:5060");
    EXPECT_EQ(header(ok, "User-Agent"), std::string("Tarvu-PBX/") + pbx_version);
    EXPECT_EQ(header(ok, "P-Asserted-Identity"), "<sip:200@pbx.example.com>");
    EXPECT_EQ(header(ok, "X-Extra"), "1");
    ASSERT_EQ(ok.contact.size(), 1u);
    EXPECT_EQ(to_std(ok.contact[0].get_uri().get_user()), "200");  // the request's To
    EXPECT_TRUE(sip_state(port).last_request_received->method.is_empty());
    // Answered: a repeat of the call finds nothing to answer.
    send_port_response(port, 200, str("OK"), 12, str("INFO"), str(), str());
    EXPECT_TRUE(take_sent().empty());
}

TEST_F(port_dialog_test, repeated_final_responses)
{
    call_port& port = fresh_port(32, "repeat@pbx");
    sip_state(port).last_invite_received.made().cseq = 5;
    struct {
        int code;
        uint32_t cseq;
        bool repeat;
    } steps[] = {{180, 5, false}, {180, 5, false}, {486, 5, false}, {486, 5, true},
                 {486, 5, true},  {486, 6, false}, {200, 6, false}, {200, 6, true}};
    for (const auto& s : steps) {
        sip_state(port).last_invite_received.made().cseq = s.cseq;
        EXPECT_EQ(is_repeated_final(port, s.code), s.repeat) << s.code << " " << s.cseq;
    }
}

TEST_F(port_dialog_test, hang_up_chooses_bye_final_response_or_cancel)
{
    // Unanswered incoming: the state code is the final response; while it
    // only rang, the caller is told the callee is unavailable.
    call_port& in = fresh_port(33, "in@pbx");
    in.incoming = true;
    in.state_code = 486;
    in.state_reason = str("Busy Here");
    send_hangup(in, str("busy"));
    EXPECT_EQ(in.state_code, 486);
    call_port& ringing = fresh_port(34, "ringing@pbx");
    ringing.incoming = true;
    ringing.state_code = 180;
    send_hangup(ringing, str("bye"));
    EXPECT_EQ(ringing.state_code, 480);
    EXPECT_EQ(to_std(ringing.state_reason), "Temporarily Unavailable");

    // Outgoing whose INVITE is no longer outstanding: nothing to signal,
    // the media still stops.
    call_port& out = fresh_port(35, "out@pbx");
    out.sending = true;
    out.media_started = true;
    send_hangup(out, str("timeout"));
    EXPECT_TRUE(log_has("Port 35: Could not cancel the call"));
    EXPECT_TRUE(log_has("Port 35: Send hangup with reason timeout"));
    EXPECT_FALSE(out.media_started);  // the RTCP BYE went (or had nowhere to go)
    EXPECT_FALSE(out.sending);
    EXPECT_EQ(out.rtp_timeout, 8);
    EXPECT_EQ(to_std(out.local_sdp.audio_direction()), "sendrecv");
    EXPECT_TRUE(take_sent().empty());
}

TEST_F(port_dialog_test, a_hang_up_that_does_not_finish_ends_in_the_forced_clean_up)
{
    call_port& port = fresh_port(36, "stuck@pbx");
    send_hangup(port, str("bye"));
    EXPECT_EQ(port.rtp_timer.seconds_left(), 8);  // the media time-out after a hang-up
    send_hangup(port, str("bye"));
    EXPECT_TRUE(log_has("Port 36: 30 seconds callback set for force cleanup"));
    EXPECT_EQ(to_std(port.hangup_reason), "forced_cleanup");
    ASSERT_TRUE(port.rtp_timer.is_armed());
    EXPECT_EQ(port.rtp_timer.seconds_left(), 30);
    send_hangup(port, str("bye"));
    EXPECT_TRUE(log_has("Port 36: Port was already in state forced_cleanup"));

    take_posted();
    fire(port.rtp_timer);
    EXPECT_TRUE(port.is_free());
    EXPECT_TRUE(log_has("Port 36: Port was erased forcefully"));
}

TEST_F(port_dialog_test, hang_up_by_number_ring_time_and_ack_time_out)
{
    call_port& port = fresh_port(37, "number@pbx");
    const int64_t before = hangups_sent;
    send_hangup(4000, str("bye"));
    send_hangup(38, str("bye"));  // free
    EXPECT_EQ(hangups_sent, before + 2);
    EXPECT_FALSE(port.hangup_started);
    ring_timeout(-1);
    ring_timeout(1024);
    EXPECT_FALSE(port.hangup_started);
    ring_timeout(37);
    EXPECT_TRUE(port.hangup_started);
    EXPECT_EQ(to_std(port.hangup_reason), "timeout");

    call_port& unanswered = fresh_port(39, "noack@pbx");
    hangup_on_timeout(4000);
    hangup_on_timeout(39);
    EXPECT_TRUE(unanswered.is_free());
    EXPECT_EQ(call_port_map.count(str("noack@pbx")), 0u);
}

TEST_F(port_dialog_test, user_agent_text)
{
    EXPECT_EQ(to_std(get_user_agent()), std::string("Tarvu-PBX/") + pbx_version);
    srv_store_setting(setting::app_ua, str("MyPBX"));
    EXPECT_EQ(to_std(get_user_agent()), std::string("MyPBX/") + pbx_version);
}

TEST_F(port_dialog_test, the_bye_of_an_answered_incoming_call_follows_the_callers_record_route)
{
    call_port& port = fresh_port(50, "uas@pbx");
    const sip_message invite =
        received("INVITE sip:200@pbx.example.com SIP/2.0\r\n"
                 "Via: SIP/2.0/UDP 192.0.2.31;branch=z9hG4bK-p1\r\n"
                 "Via: SIP/2.0/UDP 192.0.2.7:5070;branch=z9hG4bK-c1\r\n"
                 "Record-Route: <sip:192.0.2.31;lr>, <sip:192.0.2.32;lr>\r\n"
                 "From: \"Caller\" <sip:300@example.net>;tag=caller\r\n"
                 "To: <sip:200@pbx.example.com>\r\n"
                 "Contact: <sip:300@192.0.2.7:5070>\r\n"
                 "Call-ID: uas@pbx\r\nCSeq: 7 INVITE\r\nContent-Length: 0\r\n\r\n",
                 ipv4("192.0.2.31", 5060));
    port.remote_party = invite.from;
    port.local_party = invite.to;
    port.local_party.set_tag(str("ours"));
    port.incoming = true;
    learn_route_set(port, invite);
    port.answer_time = monotonic_now();
    send_hangup(port, str("bye"));
    const std::vector<sip_message> sent = take_sent();
    ASSERT_EQ(sent.size(), 1u);
    const sip_message& bye = sent[0];
    EXPECT_EQ(start_line_of(str(to_std(bye.text).c_str())), "BYE sip:300@192.0.2.7:5070 SIP/2.0");
    // RFC 3261 12.1.1: the callee keeps the Record-Route order.
    EXPECT_EQ(route_texts(bye), (strings{"sip:192.0.2.31;lr", "sip:192.0.2.32;lr"}));
    EXPECT_EQ(to_std(bye.remote.to_string()), "192.0.2.31:5060");
    EXPECT_EQ(to_std(bye.from.get_tag()), "ours");
    EXPECT_EQ(to_std(bye.to.get_tag()), "caller");
    EXPECT_EQ(to_std(bye.to.get_uri().to_text()), "sip:300@example.net");
}
