// Trunks in the server half: command 61 as the control half writes it and
// as the server half reads it, commands 13, 48 and 41, and command 81's
// device-profile NOTIFY.
#include <functional>

#include "crypto/hash.h"
#include "net/listen_port.h"
#include "server/settings.h"
#include "server/srv_requests.h"
#include "server/srv_trunks.h"
#include "server_fixture.h"
#include "sip/profile_subscriptions.h"
#include "sip/cseq_table.h"
#include "sip/sip_client_table.h"
#include "sip/transaction.h"
#include "sip/trunk_line.h"
#include "sip/trunk_registration.h"
#include "support/control_standin.h"
#include "system/settings_table.h"
#include "system/threads.h"

namespace {

trunk_setup registering_trunk(const char* key)
{
    trunk_setup s;
    s.domain_id = 3;
    s.sip_port = 5080;
    s.key = str(key);
    s.name = str("carrier");
    s.type = str("register");
    s.reg_account = str("4930");
    s.reg_registrar = str("192.0.2.10");
    s.reg_pass = str("secret");
    s.expires = str("600");
    s.fraction = str("50");
    s.minimum = str("20");
    s.domain_names = str("a.example  b.example");
    s.numbers = str("+4930123 +4930124");
    s.rtp_begin = str("20000");
    s.rtp_end = str("");
    return s;
}

// Posts through the control half's builder, then runs the command as the
// SIP timer thread does (holding srv_run_mutex, not ctrl_run_mutex).
void run(const std::function<void()>& build)
{
    ctrl_run_mutex.lock("srv_trunks_test", 1);
    build();
    ctrl_run_mutex.unlock("srv_trunks_test", 2);
    run_posted_commands();
}

class srv_trunks : public server_test {
protected:
    void SetUp() override
    {
        server_test::SetUp();
        srv_store_setting(setting::port_begin, str("40000"));
        srv_store_setting(setting::port_end, str("41000"));
        srv_store_setting(setting::max_ring_duration, str("60"));
        clear_srvtrunks();
    }
    void TearDown() override
    {
        clear_srvtrunks();
        clear_sent_sip_messages();
        profile_subscriptions.clear();
        sip_client_connections.clear();
        server_test::TearDown();
    }
};

}  // namespace

TEST_F(srv_trunks, setup_command_elements_follow_the_table)
{
    trunk_setup s = registering_trunk("7");
    s.type = str("static");   // a trunk that does not register sends no account
    ctrl_run_mutex.lock("srv_trunks_test", 1);
    setup_trunk(s);
    ctrl_run_mutex.unlock("srv_trunks_test", 2);
    const std::vector<recorded_message> commands = take_posted_commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].tag, cmd_setup_trunk);
    std::vector<int> tags;
    for (const recorded_message& m : tlv_elements(commands[0].value))
        tags.push_back(m.tag);
    const std::vector<int> expected = {43, 85, 147, 41, 149, 1, 114, 153, 95, 91, 50, 56, 76, 70, 118, 120, 7,
                                       31, 143, 171, 166, 46, 157, 163, 156, 158, 68, 44, 37, 10, 35, 167, 124,
                                       125, 123, 14, 129, 130, 168, 170};
    EXPECT_EQ(tags, expected);
    EXPECT_EQ(to_std(tlv_element(commands[0].value, 1)), "");
    EXPECT_EQ(to_std(tlv_element(commands[0].value, 129)), "5080");
}

TEST_F(srv_trunks, setup_fills_the_record_with_its_defaults_and_rules)
{
    run([] { setup_trunk(registering_trunk("7")); });
    ASSERT_EQ(srvtrunks.count(str("7")), 1u);
    srv_trunk& t = srvtrunks[str("7")];
    EXPECT_EQ(to_std(t.reg_user), "4930");   // falls back to the account
    EXPECT_EQ(to_std(t.expires), "600");
    EXPECT_TRUE(t.prack);
    EXPECT_TRUE(t.send_instance_id);
    EXPECT_EQ(t.request_timeout, 92);
    EXPECT_EQ(t.use_history, 1000);
    EXPECT_FALSE(t.ignore_18x_sdp);
    EXPECT_FALSE(t.disabled);
    EXPECT_EQ(t.rtp_begin, 20000);
    EXPECT_EQ(t.rtp_end, 0);
    EXPECT_EQ(t.sip_port, 5080);
    EXPECT_EQ(t.domain_id, 3);
    EXPECT_EQ(t.domain_names, (std::set<str>{str("a.example"), str("b.example")}));
    EXPECT_EQ(t.numbers.size(), 2u);
    // Registration keys are made and indexed.
    EXPECT_EQ(t.reg_call_id.length(), 12);
    // The line is keyed: it cannot be worked out from the row id.
    EXPECT_EQ(t.line.length(), 8);
    EXPECT_EQ(to_std(t.line), to_std(trunk_line_key(str("7"))));
    EXPECT_NE(to_std(t.line), to_std(md5_hex(str("7")).left(8)));
    EXPECT_EQ(to_std(trunk_line_index[t.line]), "7");
    EXPECT_EQ(to_std(trunk_callid_index[t.reg_call_id]), "7");

    struct {
        const char* use_uuid;
        const char* request_timeout;
        const char* use_history;
        const char* ignore_18x;
        const char* reg_keep;
        bool instance_id;
        int timeout;
        int history;
        bool ignore;
        int keep;
    } cases[] = {
        {"true", "45", "true", "true", "30", true, 45, 0, false, 30},
        {"false", "", "17", "early", "x", false, 92, 17, true, 0},
        {"", "abc", "maybe", "", "", false, 92, 1000, false, 0},   // unchanged
    };
    for (const auto& c : cases) {
        trunk_setup s = registering_trunk("7");
        s.use_uuid = str(c.use_uuid);
        s.request_timeout = str(c.request_timeout);
        s.use_history = str(c.use_history);
        s.ignore_18x_sdp = str(c.ignore_18x);
        s.reg_keep = str(c.reg_keep);
        run([&] { setup_trunk(s); });
        srv_trunk& r = srvtrunks[str("7")];
        EXPECT_EQ(r.send_instance_id, c.instance_id) << c.use_uuid;
        EXPECT_EQ(r.request_timeout, c.timeout) << c.request_timeout;
        EXPECT_EQ(r.use_history, c.history) << c.use_history;
        EXPECT_EQ(r.ignore_18x_sdp, c.ignore) << c.ignore_18x;
        EXPECT_EQ(r.keepalive_interval, c.keep) << c.reg_keep;
    }
}

TEST_F(srv_trunks, disabled_wrtc_and_discovering_trunks)
{
    trunk_setup disabled = registering_trunk("1");
    disabled.dis = str("true");
    run([&] { setup_trunk(disabled); });
    EXPECT_TRUE(srvtrunks[str("1")].disabled);
    EXPECT_TRUE(log_has("Trunk carrier is disabled. Not sending registration"));

    trunk_setup browser = registering_trunk("2");
    browser.type = str("wrtc");
    browser.uuid = str("6a0c7b52-1d3e-4f6a-8b9c-0d1e2f3a4b5c");
    run([&] { setup_trunk(browser); });
    EXPECT_EQ(to_std(srvtrunks[str("2")].line), to_std(md5_hex(browser.uuid).left(8)));
    EXPECT_TRUE(srvtrunks[str("2")].reg_call_id.is_empty());   // no registration

    trunk_setup plain = registering_trunk("3");
    plain.type = str("static");
    plain.outbound_proxy = str("sip:proxy.example");
    const int64_t discovers = trunk_discovers_sent;
    run([&] { setup_trunk(plain); });
    EXPECT_EQ(trunk_discovers_sent, discovers + 1);
    EXPECT_TRUE(log_has("Trunk 3: sending discover message for 192.0.2.10"));
    EXPECT_EQ(srvtrunks_size(), 3u);
}

TEST_F(srv_trunks, remove_and_reregister)
{
    run([] { setup_trunk(registering_trunk("7")); });
    const str line = srvtrunks[str("7")].line;
    const str call_id = srvtrunks[str("7")].reg_call_id;
    const str from_tag = srvtrunks[str("7")].reg_from_tag;
    EXPECT_EQ(cseq_table.count(cseq_key(call_id, from_tag)), 1u);

    // Command 41 takes up the trunk whose discovery timed out.
    srvtrunks[str("7")].state = reg_discovery_timeout;
    run([] { refresh_trunk_registrations(); });
    EXPECT_TRUE(log_has("Re-Register after timeout on trunk 7"));
    EXPECT_EQ(srvtrunks[str("7")].state, reg_registering);

    // The control half's connection of the trunk is closed by the builder.
    listen_port far;
    ASSERT_TRUE(far.open(0, str("\x7f\x00\x00\x01", 4)));
    ctrl_run_mutex.lock("srv_trunks_test", 3);
    connect_sip_client(ip_address(str("\x7f\x00\x00\x01", 4), far.get_port()), false, str(), str(), str("7"));
    ctrl_run_mutex.unlock("srv_trunks_test", 4);
    ASSERT_EQ(sip_client_connections.size(), 1u);
    run([] { reregister_trunk(str("7")); });
    EXPECT_TRUE(sip_client_connections.empty());
    EXPECT_EQ(srvtrunks.count(str("7")), 1u);

    // Keys without a record change nothing.
    run([] {
        remove_srv_trunk(str("99"));
        reregister_trunk(str("99"));
    });
    EXPECT_EQ(srvtrunks.size(), 1u);

    run([] { remove_srv_trunk(str("7")); });
    EXPECT_TRUE(srvtrunks.empty());
    EXPECT_EQ(trunk_line_index.count(line), 0u);
    EXPECT_EQ(trunk_callid_index.count(call_id), 0u);
    EXPECT_EQ(cseq_table.count(cseq_key(call_id, from_tag)), 0u);
}

TEST_F(srv_trunks, end_subscription_sends_the_profile_notify)
{
    sip_message subscribe(str("SUBSCRIBE sip:MAC000413aabbcc@pbx.example SIP/2.0\r\n"
                              "Via: SIP/2.0/UDP 192.0.2.50:5060;branch=z9hG4bK77\r\n"
                              "From: <sip:MAC000413aabbcc@pbx.example>;tag=f1\r\n"
                              "To: <sip:MAC000413aabbcc@pbx.example>;tag=t1\r\n"
                              "Call-ID: sub-1@192.0.2.50\r\n"
                              "CSeq: 7 SUBSCRIBE\r\n"
                              "Contact: <sip:phone@192.0.2.50:5060>\r\n"
                              "Event: ua-profile;profile-type=\"device\"\r\n"
                              "Content-Length: 0\r\n\r\n"));
    subscribe.remote = ip_address(str("\xc0\x00\x02\x32", 4), 5060);
    subscribe.connection = str("udp:0");
    srv_run_mutex.lock("srv_trunks_test", 5);
    store_profile_subscription(str("000413AABBCC"), subscribe, str("ua-profile;profile-type=\"device\""));
    srv_run_mutex.unlock("srv_trunks_test", 6);
    clear_sent_sip_messages();
    run([] { end_subscription(str("000413AABBCC"), str("http://192.0.2.1/prov/000413AABBCC.cfg"), false); });
    const std::vector<sip_message> sent = sent_sip_messages();
    ASSERT_EQ(sent.size(), 2u);   // the held 200, then the NOTIFY
    EXPECT_EQ(sent[0].status, 200);
    const sip_message& notify = sent[1];
    EXPECT_EQ(to_std(notify.method), "NOTIFY");
    EXPECT_EQ(notify.cseq, 1u);
    EXPECT_EQ(to_std(notify.get_header(str("Subscription-State"), str())), "terminated;reason=timeout");
    ASSERT_EQ(notify.bodies.size(), 1u);
    EXPECT_EQ(to_std(notify.bodies[0].content_type), "application/url");
    ASSERT_EQ(notify.bodies[0].texts.size(), 1u);
    EXPECT_EQ(to_std(notify.bodies[0].texts[0]), "http://192.0.2.1/prov/000413AABBCC.cfg");
    EXPECT_EQ(notify.destination, subscribe.remote);
}
