// The dialog of a call port as the control half steers it: state codes,
// trunk binding and the port's Contact.
#include "media/codec_table.h"
#include "port_dialog_fixture.h"
#include "server/settings.h"
#include "server/srv_trunks.h"
#include "sip/port_dialog.h"
#include "sip/port_sip_state.h"
#include "sip/user_agent.h"
#include "support/log_capture.h"
#include "system/settings_table.h"

TEST_F(port_dialog_test, state_codes_never_fall_back)
{
    struct {
        std::vector<int> codes;
        int final_code;
        bool elsewhere;
    } cases[] = {
        {{180, 200, 183}, 200, false},
        {{486, 200}, 486, false},
        {{180, 486, 180, 200, 603}, 486, false},
        {{1200}, 200, true},
        {{200, 1180}, 200, false},  // 1000 added does not reopen ringing
        {{183, 1487}, 487, true},
    };
    for (const auto& c : cases) {
        call_port& port = fresh_port(40, "codes@pbx");
        port.incoming = true;
        port.offer_codecs = {0};
        for (int code : c.codes)
            set_state_code(port, code, str("why"));
        EXPECT_EQ(port.state_code, c.final_code) << c.codes.back();
        EXPECT_EQ(port.completed_elsewhere, c.elsewhere) << c.codes.back();
    }
    EXPECT_TRUE(log_has("Port 40: state code from 183 to 1487"));
}

TEST_F(port_dialog_test, codes_of_300_and_more_hang_up_and_2xx_is_not_ours_to_send_outgoing)
{
    call_port& out = fresh_port(41, "out@pbx");
    set_state_code(out, 200, str("OK"));
    EXPECT_EQ(out.state_code, 200);
    EXPECT_FALSE(out.hangup_started);
    set_state_code(out, 486, str("Busy Here"));
    EXPECT_TRUE(out.hangup_started);
    EXPECT_EQ(to_std(out.hangup_reason), "bye");

    call_port& in = fresh_port(42, "in@pbx");
    in.incoming = true;
    set_state_code(in, 603, str("Decline"));
    EXPECT_TRUE(in.hangup_started);
    EXPECT_EQ(in.state_code, 603);
    EXPECT_EQ(to_std(in.state_reason), "Decline");
}

TEST_F(port_dialog_test, an_empty_codec_list_ends_an_incoming_call_with_415)
{
    struct {
        int code;
        bool remote_formats;
        bool ends;
    } cases[] = {{200, false, true}, {200, true, true}, {180, false, false}, {180, true, true}};
    for (const auto& c : cases) {
        call_port& port = fresh_port(43, "codecs@pbx");
        port.incoming = true;
        // The port has no codec of its own to offer, whatever the caller's.
        port.codec_preference.clear();
        port.offer_codecs.clear();
        if (c.remote_formats) {
            sdp_media audio;
            audio.media_type = str("audio");
            audio.formats.push_back(str("18"));
            port.remote_sdp.media.push_back(audio);
        }
        set_state_code(port, c.code, str("x"));
        EXPECT_EQ(port.hangup_started, c.ends) << c.code << " " << c.remote_formats;
        EXPECT_EQ(port.state_code, c.ends ? 415 : c.code);
        if (c.ends) {
            EXPECT_EQ(to_std(port.state_reason), "Unsupported Media Type");
            EXPECT_TRUE(log_has("Port 43: Available codec list is empty"));
        }
        clear_log();
    }
}

TEST_F(port_dialog_test, queued_requests_run_when_the_state_is_set)
{
    call_port& port = fresh_port(44, "queue@pbx");
    port.incoming = true;
    port.offer_codecs = {0};
    const sip_message info = received("INFO sip:200@pbx.example.com SIP/2.0\r\n"
                                      "Via: SIP/2.0/UDP 192.0.2.7:5060;branch=z9hG4bK-5\r\n"
                                      "From: <sip:300@example.net>;tag=peer\r\n"
                                      "To: <sip:200@pbx.example.com>;tag=ours\r\n"
                                      "Call-ID: queue@pbx\r\nCSeq: 2 INFO\r\nContent-Length: 0\r\n\r\n",
                                      ipv4("192.0.2.7", 5060));
    sip_state(port).state_queue.assign(3, info);
    set_state_code(port, 180, str("Ringing"));
    EXPECT_TRUE(sip_state(port).state_queue.empty());
    // The same code again only re-runs what was queued since.
    sip_state(port).state_queue.assign(1, info);
    set_state_code(port, 180, str("Ringing"));
    EXPECT_TRUE(sip_state(port).state_queue.empty());
    EXPECT_EQ(port.state_code, 180);
    EXPECT_FALSE(port.hangup_started);
}

TEST_F(port_dialog_test, an_outgoing_leg_sends_its_invite_below_200)
{
    call_port& port = fresh_port(45, "invite@pbx");
    port.route_sets[str()].routes = {name_addr(str("<sip:300@192.0.2.45>"))};
    ASSERT_TRUE(take_sent().empty());
    set_state_code(port, 100, str("Trying"));
    const std::vector<sip_message> sent = take_sent();
    ASSERT_EQ(sent.size(), 1u);
    const sip_message& invite = sent[0];
    EXPECT_EQ(to_std(invite.method), "INVITE");
    EXPECT_EQ(to_std(invite.cseq_method), "INVITE");
    EXPECT_EQ(to_std(invite.call_id), "invite@pbx");
    EXPECT_EQ(to_std(invite.from.get_tag()), "ours");
    EXPECT_TRUE(invite.to.get_tag().is_empty());
    EXPECT_EQ(to_std(invite.request_uri.to_text()), "sip:300@192.0.2.45");
    // It carries the port's offer, and the port keeps it for the answer.
    ASSERT_FALSE(invite.bodies.empty());
    ASSERT_FALSE(invite.bodies.front().sdp.empty());
    EXPECT_FALSE(invite.bodies.front().sdp.front().media.empty());
    EXPECT_EQ(invite.cseq, sip_state(port).last_invite_sent->cseq);
    EXPECT_FALSE(port.invite_time.is_zero());
    EXPECT_EQ(to_std(port.setup_answer_state), "NR");

    // An incoming leg below 200 answers its caller instead of calling.
    call_port& in = fresh_port(46, "incoming@pbx");
    in.incoming = true;
    in.offer_codecs = {0};
    set_state_code(in, 100, str("Trying"));
    for (const sip_message& m : take_sent())
        EXPECT_NE(to_std(m.method), "INVITE");
    EXPECT_TRUE(in.invite_time.is_zero());
}

TEST_F(port_dialog_test, trunk_binding)
{
    srv_trunk& t = srvtrunks[str("5")];
    t.rfcrtp = true;
    t.behind_nat = true;
    t.rtcpxr = false;
    t.use_sdes = str("true");
    t.rtp_begin = 0;
    t.rtp_end = 30000;
    t.analog = true;
    t.dtmf = true;
    srv_trunk& with_contact = srvtrunks[str("6")];
    with_contact.contact_hdr = str("sip:line1@192.0.2.90:5070");

    call_port& port = fresh_port(46, "trunk@pbx");
    port.contact_text = str("udp:1");
    set_trunk(port, str());
    EXPECT_EQ(port.invite_time_limit, 92);
    EXPECT_EQ(port.rtp_port_begin, 49152u);
    EXPECT_EQ(port.rtp_port_end, 64512u);
    EXPECT_TRUE(port.offer_rtcp_xr);
    EXPECT_TRUE(port.symmetric_rtp);
    EXPECT_EQ(to_std(port.contact.to_text()), "sip:{x-pre-adr}:{x-pre-port}");

    set_trunk(port, str("5"));
    EXPECT_EQ(to_std(port.trunk), "5");
    EXPECT_FALSE(port.symmetric_rtp);
    EXPECT_TRUE(port.use_outbound_proxy);
    EXPECT_FALSE(port.offer_rtcp_xr);
    EXPECT_EQ(to_std(port.srtp_mode), "true");
    EXPECT_EQ(port.rtp_port_begin, 49152u);  // 0 in the trunk: the setting
    EXPECT_EQ(port.rtp_port_end, 30000u);
    EXPECT_TRUE(port.detect_tones);
    EXPECT_TRUE(port.detect_inband_dtmf);
    EXPECT_EQ(port.invite_time_limit, 92);

    set_trunk(port, str("6"));
    EXPECT_EQ(to_std(port.contact.to_text()), "sip:line1@192.0.2.90:5070");
    // An unknown trunk keeps what the port had.
    set_trunk(port, str("77"));
    EXPECT_EQ(to_std(port.trunk), "77");
    EXPECT_EQ(to_std(port.contact.to_text()), "sip:line1@192.0.2.90:5070");
    // "lo" needs no record and only resets the Contact.
    port.contact_text = str("tcp:3");
    port.rtp_port_end = 1234;
    set_trunk(port, str("lo"));
    EXPECT_EQ(to_std(port.contact.to_text()), "sip:{x-pre-adr}:{x-pre-port};transport={x-pre-trans}");
    EXPECT_EQ(port.rtp_port_end, 1234u);

    // The number form binds the port that number names.
    set_trunk(46, str());
    EXPECT_TRUE(port.trunk.is_empty());
    EXPECT_TRUE(port.symmetric_rtp);
    set_trunk(5000, str("5"));
}

// Ports set up one after another, on one connection or another, each get
// the default contact of their own connection; what the messages of one
// port write into its contact stays that port's.
TEST_F(port_dialog_test, each_port_gets_the_default_contact_of_its_connection)
{
    struct {
        int index;
        const char* connection;
        const char* contact;
    } cases[] = {
        {48, "udp:1", "sip:{x-pre-adr}:{x-pre-port}"},
        {49, "udp:1", "sip:{x-pre-adr}:{x-pre-port}"},
        {50, "tls:4", "sip:{x-pre-adr}:{x-pre-port};transport={x-pre-trans}"},
        {51, "udp:1", "sip:{x-pre-adr}:{x-pre-port}"},
        {52, "", "sip:{x-pre-adr}:{x-pre-port};transport={x-pre-trans}"},
    };
    for (const auto& c : cases) {
        const std::string call_id = "memo-" + std::to_string(c.index) + "@pbx";
        call_port& port = fresh_port(c.index, call_id.c_str());
        port.contact_text = str(c.connection);
        set_default_contact(port);
        EXPECT_EQ(to_std(port.contact.to_text()), c.contact) << c.index;
        sip_message bye = sip_message::make_request(str("BYE"), port.local_party, port.remote_party, port.call_id,
                                                    str("BYE"));
        const std::string user = "user" + std::to_string(c.index);
        set_message_contact(port, bye, str(user.c_str()));
        ASSERT_EQ(bye.contact.size(), 1u);
        EXPECT_EQ(to_std(bye.contact[0].get_uri().get_user()), user) << c.index;
    }
}

// Ports that take the users of their messages one after another, on the
// default contacts or on a contact text given as a trunk's (one that reads
// as a default contact, one in capitals): each port's Contact is the one
// its own URI gives with the user set, whether another port took the same
// user from the same text before it or not, and a port that changes its
// user later changes no other port's Contact.
TEST_F(port_dialog_test, a_contact_takes_its_user_as_its_own_uri_gives_it)
{
    struct {
        int index;
        const char* connection;
        const char* given;  // a contact text set as a trunk's, or nullptr
        const char* user;
    } cases[] = {
        {53, "udp:1", nullptr, "1000"},
        {54, "udp:1", nullptr, "1000"},
        {55, "udp:1", nullptr, "1001"},
        {56, "tls:4", nullptr, "1000"},
        {57, "udp:1", "sip:{x-pre-adr}:{x-pre-port}", "1000"},
        {58, "udp:1", "SIP:{x-pre-adr}:{x-pre-port}", "1000"},
        {59, "udp:1", "SIP:{x-pre-adr}:{x-pre-port}", "1000"},
        {60, "udp:1", nullptr, "1000"},
    };
    for (const auto& c : cases) {
        const std::string call_id = "user-" + std::to_string(c.index) + "@pbx";
        call_port& port = fresh_port(c.index, call_id.c_str());
        port.contact_text = str(c.connection);
        set_default_contact(port);
        if (c.given)
            port.contact.assign(str(c.given));
        sip_uri expected = port.contact;
        expected.set_user(str(c.user));
        const std::string expected_text = to_std(expected.to_text());
        for (int message = 0; message < 2; message++) {
            sip_message bye = sip_message::make_request(str("BYE"), port.local_party, port.remote_party,
                                                        port.call_id, str("BYE"));
            set_message_contact(port, bye, str(c.user));
            ASSERT_EQ(bye.contact.size(), 1u) << c.index;
            EXPECT_EQ(to_std(bye.contact[0].get_uri().to_text()), expected_text) << c.index;
            EXPECT_EQ(to_std(bye.contact[0].get_uri().get_user()), c.user) << c.index;
            EXPECT_EQ(to_std(port.contact.to_text()), expected_text) << c.index;
        }
    }
    // A port that then takes another user keeps it to itself.
    call_port& first = *get_call_port(53);
    sip_message bye = sip_message::make_request(str("BYE"), first.local_party, first.remote_party, first.call_id,
                                                str("BYE"));
    set_message_contact(first, bye, str("2000"));
    EXPECT_EQ(to_std(first.contact.to_text()), "sip:2000@{x-pre-adr}:{x-pre-port}");
    EXPECT_EQ(to_std(get_call_port(54)->contact.to_text()), "sip:1000@{x-pre-adr}:{x-pre-port}");
    call_port& next = fresh_port(61, "user-61@pbx");
    next.contact_text = str("udp:1");
    set_default_contact(next);
    sip_message other = sip_message::make_request(str("BYE"), next.local_party, next.remote_party, next.call_id,
                                                  str("BYE"));
    set_message_contact(next, other, str("1000"));
    EXPECT_EQ(to_std(next.contact.to_text()), "sip:1000@{x-pre-adr}:{x-pre-port}");
}

TEST_F(port_dialog_test, the_contact_of_messages)
{
    call_port& port = fresh_port(47, "contact@pbx");
    port.contact_text = str();
    set_default_contact(port);
    EXPECT_EQ(to_std(port.contact.to_text()), "sip:{x-pre-adr}:{x-pre-port};transport={x-pre-trans}");
    sip_message bye = sip_message::make_request(str("BYE"), port.local_party, port.remote_party, port.call_id,
                                                str("BYE"));
    bye.contact.push_back(name_addr(str("<sip:old@192.0.2.1>")));
    bye.contact.push_back(name_addr(str("<sip:older@192.0.2.1>")));
    set_message_contact(port, bye, str("alice"));
    ASSERT_EQ(bye.contact.size(), 1u);
    EXPECT_EQ(to_std(bye.contact[0].get_uri().to_text()), "sip:alice@{x-pre-adr}:{x-pre-port};transport={x-pre-trans}");
    sip_message cancel = sip_message::make_request(str("CANCEL"), port.local_party, port.remote_party, port.call_id,
                                                   str("CANCEL"));
    cancel.contact.push_back(name_addr(str("<sip:old@192.0.2.1>")));
    set_message_contact(port, cancel, str("alice"));
    EXPECT_TRUE(cancel.contact.empty());
}
