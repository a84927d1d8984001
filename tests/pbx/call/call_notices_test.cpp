// What browser clients, CRM links, scripts and trunks learn of calls.
#include <memory>

#include "pbx/call_test_fixture.h"
#include "core/json.h"
#include "pbx/account/account_settings.h"
#include "pbx/call/call_notices.h"
#include "pbx/call/call_phases.h"
#include "system/bridge/srv_catalogue.h"
#include "net/sip/name_addr.h"
#include "pbx/outside/crm_links.h"
#include "support/browser_client.h"

namespace {

class call_notices_test : public call_test {
protected:
    void SetUp() override
    {
        call_test::SetUp();
        alice_client = std::make_unique<browser_client>(alice);
        bob_client = std::make_unique<browser_client>(bob);
        ASSERT_TRUE(alice_client->is_open() && bob_client->is_open());
        crm_links.clear();
    }
    // The calls handed to CRM links: a link of the kind "generic" has no
    // interface and says so for each call.
    static int crm_notices()
    {
        int n = 0;
        for (const std::string& t : captured_log())
            n += t.rfind("CRM: Kind generic of ", 0) == 0;
        return n;
    }
    void crm_settings(int account)
    {
        set_account_setting(account, str("crm_username"), str("user"));
        set_account_setting(account, str("crm_password"), str("secret"));
        set_account_setting(account, str("crm_address"), str("https://crm.example.com"));
        set_account_setting(account, str("crm_type"), str("generic"));
    }
    // The call events the scripts received since the last look.
    std::vector<std::string> script_events()
    {
        return script_records_of("call-");
    }
    static time_ms at(int64_t ms) { return time_ms(uint64_t(1700000000000 + ms)); }
    void TearDown() override
    {
        // The connections leave the map while the lock is still held.
        alice_client.reset();
        bob_client.reset();
        call_test::TearDown();
    }
    std::unique_ptr<browser_client> alice_client, bob_client;
};

TEST_F(call_notices_test, an_outbound_trunk_call_pops_up_then_is_logged_and_dialed)
{
    crm_settings(alice);
    const int call = new_call("extcall", "<sip:40@calls.example.com>", "<sip:+12125550100@calls.example.com>");
    set_call_phase_at(call, str("dr"), at(0));
    ASSERT_EQ(alice_client->frames().size(), 1u);
    EXPECT_TRUE(bob_client->frames().empty());
    EXPECT_EQ(alice_client->frames()[0],
              "{ \"action\": \"crmcall\", \"direction\":\"Outbound\", \"number\":\"+12125550100\" }");
    EXPECT_EQ(crm_notices(), 1);  // the ringing notice reaches the CRM too
    const std::string key = std::to_string(domain) + ":" + std::to_string(alice);
    ASSERT_EQ(crm_links.size(), 1u);
    EXPECT_FALSE(crm_links[str(key.c_str())].final);

    set_call_phase_at(call, str("dt"), at(4000));
    set_call_phase_at(call, str(), at(64000));
    EXPECT_EQ(alice_client->frames().size(), 1u);
    EXPECT_EQ(crm_notices(), 2);
    ASSERT_EQ(crm_links.size(), 1u);
    const crm_object& end = crm_links[str(key.c_str())];
    EXPECT_TRUE(end.final);
    EXPECT_EQ(text(end.key), key);
    EXPECT_EQ(text(end.user), "user");
    EXPECT_EQ(text(end.address), "https://crm.example.com");
    EXPECT_EQ(text(end.direction), "Outbound");
    EXPECT_EQ(text(end.subject), "+12125550100");
    EXPECT_EQ(text(end.duration), "60");  // 60,000 ms of talk
    EXPECT_EQ(text(end.kind), "generic");
    EXPECT_EQ(script_events(), std::vector<std::string>{"call-dialed " + std::to_string(call) + " 0 " +
                                                        std::to_string(alice)});
}

TEST_F(call_notices_test, inbound_calls_notify_the_agent_and_hang_up_only_after_talk)
{
    crm_settings(bob);
    struct inbound_case {
        const char* what;
        const char* type;
        const char* agent;
        const char* result;
        bool talked;
        int crm_logins;
        bool hungup;
    };
    const std::string b = std::to_string(bob);
    const inbound_case cases[] = {
        {"answered by the agent", "hunt", b.c_str(), "", true, 2, true},
        {"never answered", "hunt", b.c_str(), "missed", false, 1, false},
        {"missed with talk", "hunt", b.c_str(), "missed", true, 2, false},
        {"ended in a mailbox", "mailbox", "", "", true, 0, false},
    };
    for (const inbound_case& c : cases) {
        SCOPED_TRACE(c.what);
        crm_links.clear();
        const int before = crm_notices();
        script_records();
        const int call = new_call(c.type, "<sip:+12125550100@calls.example.com>", "<sip:41@calls.example.com>");
        tbl_cobjs.set(call, col::cobjs::ia, str(c.agent), save::later);
        tbl_cobjs.set(call, col::cobjs::tr, str(c.result), save::later);
        set_call_phase_at(call, str("dr"), at(0));
        if (c.talked)
            set_call_phase_at(call, str("dt"), at(1000));
        set_call_phase_at(call, str(), at(5000));
        EXPECT_EQ(crm_notices() - before, c.crm_logins);
        if (c.crm_logins > 0) {
            ASSERT_EQ(crm_links.size(), 1u);
            EXPECT_EQ(text(crm_links.begin()->second.direction), "Inbound");
        }
        const std::vector<std::string> events = script_events();
        EXPECT_EQ(!events.empty(), c.hungup);
        if (c.hungup && !events.empty()) {
            EXPECT_EQ(events[0], "call-hungup " + std::to_string(call) + " 0 " + b);
        }
    }
}

TEST_F(call_notices_test, an_outside_number_is_escaped_in_the_browser_frame)
{
    const char* to = "<sip:a\"b\\c@calls.example.com>";
    const str number = name_addr(str(to)).get_uri().get_user_or_number();
    ASSERT_NE(text(number).find('"'), std::string::npos);  // the quote reaches the notice
    const int call = new_call("extcall", "<sip:40@calls.example.com>", to);
    set_call_phase_at(call, str("dr"), at(0));
    ASSERT_EQ(alice_client->frames().size(), 1u);
    const json_value frame(str(alice_client->frames()[0].c_str()));
    ASSERT_EQ(frame.kind, json_object) << alice_client->frames()[0];
    EXPECT_EQ(text(json_get_string(frame, str("number"))), text(number));
    EXPECT_EQ(text(json_get_string(frame, str("action"))), "crmcall");
}

TEST_F(call_notices_test, calls_between_accounts_and_half_set_crm_settings_send_nothing)
{
    crm_settings(alice);
    const int internal = new_call("attendant", "<sip:40@calls.example.com>", "<sip:41@calls.example.com>");
    set_call_phase_at(internal, str("dr"), at(0));
    EXPECT_TRUE(alice_client->frames().empty() && bob_client->frames().empty());
    EXPECT_EQ(crm_notices(), 0);

    set_account_setting(alice, str("crm_password"), str());
    const int outbound = new_call("extcall");
    set_call_phase_at(outbound, str("dr"), at(0));
    EXPECT_EQ(alice_client->frames().size(), 1u);
    EXPECT_EQ(crm_notices(), 0);
}

TEST_F(call_notices_test, trunks_that_ask_learn_the_agent_once)
{
    const int asking = tbl_trunks.new_row(false);
    tbl_trunks.set(asking, col::trunks::info_agent, str("true"), save::later);
    const int silent = tbl_trunks.new_row(false);
    const int call = new_call("hunt", "<sip:+12125550100@calls.example.com>");
    const int in = new_leg(call, true, "1");
    tbl_legs.set(in, col::legs::trunk, str(asking, 0), save::later);
    const int other = new_leg(call, false, "2");
    tbl_legs.set(other, col::legs::trunk, str(silent, 0), save::later);
    new_leg(call, false, "3", bob);
    take_posted_commands();

    const auto infos = [&] {
        std::vector<std::string> bodies;
        for (const recorded_message& m : take_posted_commands())
            if (m.tag == cmd_send_info)
                bodies.push_back(text(m.value));
        return bodies;
    };
    send_agent_connect(call, bob);
    const std::vector<std::string> sent = infos();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("{\"event\":\"agent-connect\",\"account\":\"41\",\"name\":\"41\"}"), std::string::npos);
    tbl_cobjs.set(call, col::cobjs::ia, str(bob, 0), save::later);  // the caller writes "ia"
    send_agent_connect(call, bob);
    EXPECT_TRUE(infos().empty());
}

}  // namespace
