// The INVITE of a call port, the responses it sends to an INVITE, the
// ring-tone header and what the port learns of the peer: each message built
// is written out and read back as the peer reads it.
#include <gtest/gtest.h>

#include <algorithm>

#include <memory>
#include <set>

#include "media/codec_table.h"
#include "port_fixture.h"
#include "server/settings.h"
#include "server/srv_trunks.h"
#include "sip/port_dialog.h"
#include "sip/port_invite.h"
#include "sip/port_sip_state.h"
#include "sip/user_agent.h"
#include "support/log_capture.h"
#include "system/settings_table.h"

namespace {

class port_invite_test : public port_test {
protected:
    void SetUp() override
    {
        port_test::SetUp();
        srv_store_setting(setting::max_ring_duration, str("60"));
        ringtone_table().clear();
    }
    void TearDown() override
    {
        ringtone_table().clear();
        port_test::TearDown();
    }
    // A trunk of the server half's table under key "7", named "carrier".
    srv_trunk& add_trunk()
    {
        srv_trunk& t = srvtrunks[str("7")];
        t.key = str("7");
        t.name = str("carrier");
        return t;
    }
};

const std::string pcmu_offer = sdp_text("192.0.2.10", 30000, "RTP/AVP", "0 101",
                                        {"a=rtpmap:0 PCMU/8000", "a=rtpmap:101 telephone-event/8000",
                                         "a=fmtp:101 0-15", "a=sendrecv"});

}  // namespace

TEST_F(port_invite_test, invite_headers_come_in_their_order)
{
    call_port& p = outgoing_port(3);
    add_trunk().use_history = 0;
    srvtrunks[str("7")].ignore_18x_sdp = true;
    p.trunk = str("7");
    p.diversion = str("<sip:100@pbx.example.com>;reason=unconditional");
    p.spam_score = str("7");  // a trunk call never carries it
    p.history_info = {str("<sip:100@pbx.example.com>;index=1"), str("<sip:200@pbx.example.com>;index=1.1")};
    p.in_reply_to = str("other-leg@pbx");
    p.geolocation = str("<cid:loc@pbx>");
    p.ringtone = str("office");
    ringtone_table()[str("office")] = {{str(""), str("alert-info"), str("<{http-adr}/ring.wav>")}};
    p.web_addresses = str("http://192.0.2.200 https://192.0.2.200");

    const sip_message invite = wire_copy(build_invite(p));
    EXPECT_EQ(to_std(invite.method), "INVITE");
    EXPECT_EQ(header_names(invite),
              (std::vector<std::string>{"Allow-Events", "Supported", "Allow", "Accept", "User-Agent", "Alert-Info",
                                        "Diversion", "P-Early-Media", "In-Reply-To", "Geolocation",
                                        "Geolocation-Routing"}));
    EXPECT_EQ(header_value(invite, "Allow-Events"), "refer");
    EXPECT_EQ(header_value(invite, "Supported"), "100rel, replaces, norefersub");
    EXPECT_EQ(header_value(invite, "Allow"), "INVITE, ACK, CANCEL, BYE, REFER, PRACK, INFO, UPDATE");
    EXPECT_EQ(header_value(invite, "Accept"), "application/sdp");
    EXPECT_EQ(header_value(invite, "Alert-Info"), "<http://192.0.2.200/ring.wav>");
    EXPECT_EQ(header_value(invite, "P-Early-Media"), "supported");
    EXPECT_EQ(header_value(invite, "Geolocation-Routing"), "no");
    ASSERT_EQ(invite.history_info.size(), 2u);
    EXPECT_EQ(to_std(invite.history_info[1].to_text()), "<sip:200@pbx.example.com>;index=1.1");
    const sdp_record offer = first_sdp(invite);
    ASSERT_EQ(offer.media.size(), 1u);
    EXPECT_EQ(to_std(offer.media[0].media_type), "audio");

    EXPECT_EQ(p.offer_state, 3u);
    EXPECT_EQ(to_std(p.local_sdp.type), "offer");
    EXPECT_TRUE(p.invite_pending);
    EXPECT_TRUE(p.invite_done);
    EXPECT_TRUE(p.ring_timer.is_armed());
    EXPECT_EQ(p.invite_time_limit, 0u);
}

TEST_F(port_invite_test, the_first_invite_carries_the_long_lifetime_and_the_ring_timer)
{
    call_port& p = outgoing_port(4);
    const sip_message first = build_invite(p);
    EXPECT_EQ(first.transaction_timeout, 92);  // max_ring_duration 60 + 32
    EXPECT_TRUE(p.ring_timer.is_armed());
    EXPECT_EQ(p.ring_timer.seconds_left(), 60);
    p.ring_timer.clear();

    const sip_message again = build_invite(p);
    EXPECT_EQ(again.transaction_timeout, 32);
    EXPECT_FALSE(p.ring_timer.is_armed());

    call_port& q = outgoing_port(5);
    srv_store_setting(setting::max_ring_duration, str("0"));
    build_invite(q);
    EXPECT_FALSE(q.ring_timer.is_armed());
}

TEST_F(port_invite_test, history_info_follows_the_trunk_threshold_on_first_invites_only)
{
    struct row {
        int threshold;
        size_t entries;
        bool reinvite;
        bool expected;
    } rows[] = {
        {0, 1, false, true},     {0, 0, false, false},  {2, 1, false, false}, {2, 2, false, true},
        {1000, 3, false, false}, {0, 2, true, false},
    };
    for (const row& r : rows) {
        call_port& p = outgoing_port(6);
        srv_trunk& t = add_trunk();
        t.use_history = r.threshold;
        t.ignore_18x_sdp = true;
        p.trunk = str("carrier");  // by name as well as by key
        for (size_t i = 0; i < r.entries; i++)
            p.history_info.push_back(str(("<sip:" + std::to_string(100 + i) + "@pbx>;index=1").c_str()));
        p.invite_done = r.reinvite;
        const sip_message invite = wire_copy(build_invite(p));
        EXPECT_EQ(!invite.history_info.empty(), r.expected) << r.threshold << " " << r.entries;
        EXPECT_EQ(invite.history_info.size(), r.expected ? r.entries : 0u);
        EXPECT_EQ(header_value(invite, "P-Early-Media").empty(), r.reinvite);
        EXPECT_EQ(p.ring_timer.is_armed(), !r.reinvite);
        p.ring_timer.clear();
        p.clear();
    }
}

TEST_F(port_invite_test, supported_and_allow_follow_the_trunk_prack_column)
{
    struct row {
        const char* trunk;
        bool prack;
        const char* supported;
        const char* allow;
    } rows[] = {
        {"", true, "100rel, replaces, norefersub", "INVITE, ACK, CANCEL, BYE, REFER, PRACK, INFO, UPDATE"},
        {"7", true, "100rel, replaces, norefersub", "INVITE, ACK, CANCEL, BYE, REFER, PRACK, INFO, UPDATE"},
        {"7", false, "replaces, norefersub", "INVITE, ACK, CANCEL, BYE, REFER, INFO, UPDATE"},
        // A trunk the table does not hold counts as none.
        {"gone", false, "100rel, replaces, norefersub", "INVITE, ACK, CANCEL, BYE, REFER, PRACK, INFO, UPDATE"},
    };
    for (const row& r : rows) {
        call_port& p = outgoing_port(8);
        add_trunk().prack = r.prack;
        p.trunk = str(r.trunk);
        sip_message m = sip_message::make_request(str("INVITE"), p.local_party, p.remote_party, p.call_id, str());
        supported_list(p, m);
        EXPECT_EQ(header_value(m, "Supported"), r.supported) << r.trunk << r.prack;
        EXPECT_EQ(header_value(m, "Allow"), r.allow) << r.trunk << r.prack;
        p.clear();
    }
}

TEST_F(port_invite_test, spam_score_reaches_extensions_only)
{
    call_port& p = outgoing_port(9);
    p.spam_score = str("5.5");
    EXPECT_EQ(header_value(wire_copy(build_invite(p)), "X-SPAM-Score"), "5.5");
    add_trunk();
    p.trunk = str("7");
    EXPECT_EQ(header_value(wire_copy(build_invite(p)), "X-SPAM-Score"), "");
}

TEST_F(port_invite_test, srtp_ports_need_a_secure_transport_and_recordings_a_second_body)
{
    call_port& p = outgoing_port(10);
    p.force_srtp = true;
    auto record = std::make_shared<recording_metadata>();
    record->session.session_id = str("leg@h");
    p.siprec = record;
    const sip_message built = build_invite(p);
    EXPECT_TRUE(built.secure_only);
    const sip_message invite = wire_copy(built);
    ASSERT_EQ(invite.bodies.size(), 2u);
    EXPECT_EQ(to_std(invite.bodies[0].content_type), "application/sdp");
    EXPECT_EQ(to_std(invite.bodies[1].content_type), "application/rs-metadata+xml");
    ASSERT_EQ(invite.bodies[1].texts.size(), 1u);
    // The document as written (the message writer puts its own line ends
    // on a part it built).
    std::string wire = to_std(invite.bodies[1].texts[0]);
    wire.erase(std::remove(wire.begin(), wire.end(), '\r'), wire.end());
    EXPECT_EQ(wire, to_std(siprec_metadata(*p.siprec)));
    // A port without a recording session sends the SDP alone.
    call_port& plain = outgoing_port(11);
    EXPECT_EQ(wire_copy(build_invite(plain)).bodies.size(), 1u);
}

TEST_F(port_invite_test, ringtone_entries_are_chosen_by_user_agent)
{
    ringtone_table()[str("vip")] = {
        {str("Yealink"), str("Call-Info"), str("<{http-adr}/vip.wav>;answer-after=0")},
        {str("snom"), str("answer-mode"), str("{ domain } {from-uri} {to-uri} {unknown} {https-adr}")},
        {str(""), str("alert-info"), str("<http://fallback>")},
    };
    ringtone_table()[str("first-any")] = {
        {str(""), str("alert-info"), str("<first>")},
        {str("snom"), str("alert-info"), str("<never>")},
    };
    ringtone_table()[str("silent")] = {{str(""), str("alert-info"), str("")}};
    struct row {
        const char* tone;
        const char* agent;
        bool applied;
        const char* header;
        const char* value;
    } rows[] = {
        {"vip", "snomD785/10.1", true, "Answer-Mode",
         "example.net sip:alice@pbx.example.com sip:bob@example.net  https://h"},
        {"vip", "yealink SIP-T46S", true, "Call-Info", "<http://h/vip.wav>;answer-after=0"},
        {"vip", "Grandstream", true, "Alert-Info", "<http://fallback>"},
        {"first-any", "snomD785", true, "Alert-Info", "<first>"},
        {"silent", "x", true, "", ""},
        {"missing", "x", false, "", ""},
    };
    for (const row& r : rows) {
        clear_log();
        sip_message m = sip_message::make_request(str("INVITE"), name_addr(str("<sip:alice@pbx.example.com>")),
                                                  name_addr(str("<sip:bob@example.net>")), str("c@h"), str());
        EXPECT_EQ(add_ringtone_header(m, str(r.tone), str(r.agent), str("http://h https://h")), r.applied) << r.tone;
        if (*r.header) {
            EXPECT_EQ(header_names(m), std::vector<std::string>{r.header}) << r.agent;
            EXPECT_EQ(header_value(m, r.header), r.value) << r.agent;
        } else {
            EXPECT_TRUE(m.headers.empty()) << r.tone;
        }
        EXPECT_EQ(log_has(std::string("Could not find ringtone in ringtones.xml ") + r.tone), !r.applied);
    }
}

TEST_F(port_invite_test, a_browser_callee_gets_the_webrtc_ringtone_entry)
{
    ringtone_table()[str("office")] = {
        {str("Tarvu-WebRTC"), str("alert-info"), str("<browser>")},
        {str(""), str("alert-info"), str("<phone>")},
    };
    call_port& p = outgoing_port(11);
    p.ringtone = str("office");
    p.peer_user_agent = str("snom");
    EXPECT_EQ(header_value(wire_copy(build_invite(p)), "Alert-Info"), "<phone>");
    p.webrtc = true;
    EXPECT_EQ(header_value(wire_copy(build_invite(p)), "Alert-Info"), "<browser>");
}

TEST_F(port_invite_test, reliable_provisional_responses_count_up_from_a_random_rseq)
{
    call_port& p = incoming_port(12, "");
    p.prack_supported = true;
    send_invite_response(p, 183, str("Session Progress"));
    send_invite_response(p, 180, str("Ringing"));
    send_invite_response(p, 200, str("OK"));
    std::vector<sip_message> sent = take_sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].status, 183);
    EXPECT_EQ(header_value(sent[0], "Require"), "100rel");
    const std::string first = header_value(sent[0], "RSeq");
    ASSERT_FALSE(first.empty());
    const long long rseq = std::stoll(first);
    EXPECT_GE(rseq, 1);
    EXPECT_LE(rseq, 0x7fffffffLL);
    EXPECT_EQ(header_value(sent[1], "RSeq"), std::to_string(rseq == 0x7fffffffLL ? 1 : rseq + 1));
    EXPECT_EQ(p.last_rseq, uint32_t(std::stoll(header_value(sent[1], "RSeq"))));
    EXPECT_EQ(header_value(sent[2], "Require"), "");
    EXPECT_EQ(header_value(sent[2], "RSeq"), "");
    // Every response but 100 carries the port's tag.
    for (const sip_message& m : sent)
        EXPECT_EQ(to_std(m.to.get_tag()), "ltag12");

    // A new INVITE draws a new start; over many INVITEs the starts differ.
    std::set<std::string> starts{first};
    for (uint32_t cseq = 2; cseq < 10; cseq++) {
        sip_state(p).last_invite_received.made().cseq = cseq;
        send_invite_response(p, 183, str("Session Progress"));
        sent = take_sent();
        ASSERT_EQ(sent.size(), 1u);
        starts.insert(header_value(sent[0], "RSeq"));
    }
    EXPECT_GT(starts.size(), 5u);
}

TEST_F(port_invite_test, no_100rel_without_the_peer_or_with_the_trunk_refusing_it)
{
    struct row {
        bool peer;
        bool trunk_prack;
        int code;
        bool reliable;
    } rows[] = {
        {true, true, 183, true}, {false, true, 183, false}, {true, false, 183, false},
        {true, true, 100, false}, {true, true, 200, false},
    };
    for (const row& r : rows) {
        call_port& p = incoming_port(13, "");
        add_trunk().prack = r.trunk_prack;
        p.trunk = str("7");
        p.prack_supported = r.peer;
        send_invite_response(p, r.code, str("X"));
        const std::vector<sip_message> sent = take_sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(header_value(sent[0], "Require") == "100rel", r.reliable) << r.peer << r.trunk_prack << r.code;
        EXPECT_EQ(!header_value(sent[0], "RSeq").empty(), r.reliable);
        EXPECT_EQ(header_value(sent[0], "Supported"),
                  r.trunk_prack ? "100rel, replaces, norefersub" : "replaces, norefersub");
        p.clear();
    }
}

// A response names the port as the place for the dialog's requests, but a
// 3xx, which passes on a redirect that was not followed, names no place:
// the port's own address there would send the caller back here.
TEST_F(port_invite_test, every_answer_but_a_redirect_carries_the_ports_contact)
{
    const struct {
        int code;
        bool contact;
    } rows[] = {{180, true}, {200, true}, {300, false}, {302, false}, {399, false}, {404, true}, {486, true}};
    for (const auto& r : rows) {
        call_port& p = incoming_port(15, "");
        send_invite_response(p, r.code, str("X"));
        const std::vector<sip_message> sent = take_sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(!sent[0].contact.empty(), r.contact) << r.code;
        p.clear();
    }
}

TEST_F(port_invite_test, the_answer_carries_the_capability_headers_and_the_offered_pcmu)
{
    call_port& p = incoming_port(14, pcmu_offer);
    p.asserted_identity = str("<sip:alice@pbx.example.com>");
    ASSERT_TRUE(process_remote_sdp(p, str(pcmu_offer.c_str()), false));
    p.state_code = 200;
    p.state_reason = str("OK");
    connect_port(p);
    EXPECT_FALSE(p.answer_time.is_zero());
    const std::vector<sip_message> sent = take_sent();
    ASSERT_EQ(sent.size(), 1u);
    const sip_message& ok = sent[0];
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(header_value(ok, "Supported"), "100rel, replaces, norefersub");
    EXPECT_EQ(header_value(ok, "Allow"), "INVITE, ACK, CANCEL, BYE, REFER, PRACK, INFO, UPDATE");
    EXPECT_EQ(header_value(ok, "Allow-Events"), "refer");
    EXPECT_EQ(header_value(ok, "Accept"), "application/sdp");
    EXPECT_EQ(header_value(ok, "P-Asserted-Identity"), "<sip:alice@pbx.example.com>");
    const sdp_record answer = first_sdp(ok);
    ASSERT_FALSE(answer.media.empty());
    EXPECT_EQ(to_std(answer.media[0].media_type), "audio");
    ASSERT_FALSE(answer.media[0].formats.empty());
    EXPECT_EQ(to_std(answer.media[0].formats[0]), "0");
    EXPECT_EQ(to_std(answer.media[0].attribute(str("rtpmap"))), "0 PCMU/8000");
    EXPECT_EQ(to_std(answer.media[0].port), "{x-pre-lport}");  // the sending side's
    EXPECT_EQ(p.offer_state, 5u);
    EXPECT_EQ(p.send_codec, codec_pcmu);
    EXPECT_EQ(to_std(p.local_sdp.type), "answer");
}

TEST_F(port_invite_test, connecting_without_a_common_codec_hangs_up_with_415)
{
    const std::string g729_only = sdp_text("192.0.2.10", 30000, "RTP/AVP", "18", {"a=rtpmap:18 G729/8000"});
    call_port& p = incoming_port(15, g729_only);
    p.codec_preference = {codec_pcmu};
    ASSERT_TRUE(process_remote_sdp(p, str(g729_only.c_str()), false));
    p.state_code = 200;
    p.state_reason = str("OK");
    const int64_t before = hangups_sent;
    connect_port(p);
    EXPECT_EQ(p.state_code, 415);
    EXPECT_EQ(to_std(p.state_reason), "Unsupported Media Type");
    EXPECT_TRUE(log_has("Port 15: Available codec list is empty when trying to connect"));
    EXPECT_EQ(hangups_sent, before + 1);
    EXPECT_EQ(to_std(last_hangup_reason), "bye");
    EXPECT_TRUE(p.answer_time.is_zero());
    // The hang-up answers the INVITE with the 415; no 200 leaves.
    for (const sip_message& m : take_sent())
        EXPECT_NE(m.status, 200);
}

TEST_F(port_invite_test, capabilities_are_learned_from_every_message)
{
    struct row {
        const char* headers;
        bool prack;
        bool info;
        bool update;
        const char* agent;
    } rows[] = {
        {"Supported: timer, 100REL\r\n", true, false, false, "keep"},
        {"k: replaces\r\nk: 100rel\r\n", true, false, false, "keep"},
        {"Supported: 100rel-not\r\n", false, false, false, "keep"},
        {"Allow-Events: talk, Telephone-Event;rate=8000\r\n", false, true, false, "keep"},
        {"u: telephone-event\r\n", false, true, false, "keep"},
        {"Allow: INVITE, update\r\n", false, false, true, "keep"},
        {"Allow: INVITE, UPDATEX\r\n", false, false, false, "keep"},
        {"Supported: 100rel ;x=1, timer\r\n", true, false, false, "keep"},
        {"Supported: 100re, 00rel\r\n", false, false, false, "keep"},
        {"Allow: INVITE,UPDATE;x\r\n", false, false, true, "keep"},
        {"Allow-Events: telephone-events\r\n", false, false, false, "keep"},
        {"User-Agent: Phone/2.0\r\n", false, false, false, "Phone/2.0"},
        // Runs of commas are one separator; a blank item is an item.
        {"Supported: ,,timer,,100rel\r\n", true, false, false, "keep"},
        {"Supported: timer, ,100rel\r\n", true, false, false, "keep"},
        {"Allow: INVITE,\t UPDATE \t,\r\n", false, false, true, "keep"},
        {"Supported: 100rel\r\nAllow-Events: x\r\nu: y, telephone-event\r\n", true, true, false, "keep"},
    };
    for (const row& r : rows) {
        call_port& p = outgoing_port(16);
        p.peer_user_agent = str("keep");
        const std::string text = std::string("SIP/2.0 180 Ringing\r\nVia: SIP/2.0/UDP 192.0.2.200;branch=z9hG4bK-1\r\n"
                                             "From: <sip:a@h>;tag=1\r\nTo: <sip:b@h>;tag=2\r\nCall-ID: c\r\n"
                                             "CSeq: 1 INVITE\r\n") +
                                 r.headers + "Content-Length: 0\r\n\r\n";
        check_remote_capabilities(p, sip_message(str(text.c_str())));
        EXPECT_EQ(p.prack_supported, r.prack) << r.headers;
        EXPECT_EQ(p.dtmf_info, r.info) << r.headers;
        EXPECT_EQ(p.update_supported, r.update) << r.headers;
        EXPECT_EQ(to_std(p.peer_user_agent), r.agent) << r.headers;
        // Flags are never cleared by a later message without them.
        check_remote_capabilities(p, sip_message(str("SIP/2.0 200 OK\r\nCall-ID: c\r\n\r\n")));
        EXPECT_EQ(p.prack_supported, r.prack);
        EXPECT_EQ(p.update_supported, r.update);
        p.clear();
    }
}
