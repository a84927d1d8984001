// The variables of a call for its action URLs: the number forms of each
// party and the facts of a new or connected call.
#include <gtest/gtest.h>

#include "pbx/call_test_fixture.h"
#include "pbx/call/call_variables.h"
#include "pbx/outside/action_urls.h"

namespace {

std::string s(const str& t)
{
    return std::string(t.data(), size_t(t.length()));
}

class call_variables : public call_test {
protected:
    void SetUp() override
    {
        call_test::SetUp();
        tbl_domains.set(domain, col::domains::country_code, str("49"), save::later);
        tbl_domains.set(domain, col::domains::area_code, str("30"), save::later);
        action_url_calls = action_url_record();
    }
    std::string var(const action_url_variables& v, const char* name) const
    {
        const auto found = v.find(str(name));
        return found == v.end() ? std::string("<none>") : s(found->second);
    }
};

TEST_F(call_variables, a_party_gives_its_number_in_every_form)
{
    struct row {
        const char* party;
        const char* raw;
        const char* e164;
        const char* nanpa;
        const char* plus;
        const char* row;
        const char* display;
    };
    const row rows[] = {
        {"\"Berlin\" <sip:+4930123456@calls.example.com>", "+4930123456", "4930123456", "0114930123456", "+4930123456",
         "004930123456", "Berlin"},
        {"<sip:+12125551234@calls.example.com>", "+12125551234", "12125551234", "2125551234", "+12125551234",
         "0012125551234", ""},
        {"<tel:+12125551234>", "+12125551234", "12125551234", "2125551234", "+12125551234", "0012125551234", ""},
        // A short internal number stays as it is: the nanpa and row forms
        // still drop its first character.
        {"<sip:40@calls.example.com>", "40", "40", "0110", "40", "000", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.party);
        action_url_variables v;
        add_party_variables(v, domain, str("from"), str(r.party));
        EXPECT_EQ(var(v, "from"), r.party);
        EXPECT_EQ(var(v, "from-ani-raw"), r.raw);
        EXPECT_EQ(var(v, "from-ani-e164"), r.e164);
        EXPECT_EQ(var(v, "from-ani-nanpa"), r.nanpa);
        EXPECT_EQ(var(v, "from-ani-plus"), r.plus);
        EXPECT_EQ(var(v, "from-ani-row"), r.row);
        EXPECT_EQ(var(v, "from-display"), r.display);
        EXPECT_NE(var(v, "from-ani"), "<none>");
        EXPECT_EQ(v.size(), 8u);
    }
}

TEST_F(call_variables, a_new_call_names_its_parties_trunk_extension_and_target)
{
    const int call = new_call("caller", "\"Alice\" <sip:40@calls.example.com>", "<sip:+4930555@calls.example.com>");
    tbl_cobjs.set(call, col::cobjs::lang, str("de"), save::later);
    tbl_cobjs.set(call, col::cobjs::clip, str("false"), save::later);
    const int leg = new_leg(call, true, "7", alice);
    tbl_legs.set(leg, col::legs::source, str("udp:192.0.2.9:5070"), save::later);

    action_url_variables v = new_call_variables(call, leg, domain, str("+4930555"), false, 0, alice);
    EXPECT_EQ(var(v, "id"), std::to_string(call));
    EXPECT_EQ(var(v, "callid"), s(tbl_cobjs.get(call, col::cobjs::id)));
    EXPECT_EQ(var(v, "domain"), "calls.example.com");
    EXPECT_EQ(var(v, "lang"), "de");
    EXPECT_EQ(var(v, "clip"), "false");
    EXPECT_EQ(var(v, "trunk"), "");
    EXPECT_EQ(var(v, "extension"), "40");
    EXPECT_EQ(var(v, "source"), "udp:192.0.2.9:5070");
    EXPECT_EQ(var(v, "from-display"), "Alice");
    EXPECT_EQ(var(v, "to-ani-raw"), "+4930555");
    EXPECT_EQ(var(v, "target"), "+4930555");
    EXPECT_EQ(var(v, "target-ani-e164"), "4930555");
    EXPECT_EQ(var(v, "target-ani-row"), "004930555");
    // The target has no raw number and no display name.
    EXPECT_EQ(var(v, "target-ani-raw"), "<none>");
    EXPECT_EQ(var(v, "target-display"), "<none>");

    v = new_call_variables(call, leg, domain, str("41"), true, 0, 0);
    EXPECT_EQ(var(v, "trunk"), "lo");
    EXPECT_EQ(var(v, "extension"), "");
    const int trunk = tbl_trunks.new_row(false);
    tbl_trunks.set(trunk, col::trunks::name, str("carrier"), save::later);
    v = new_call_variables(call, leg, domain, str("41"), false, trunk, 0);
    EXPECT_EQ(var(v, "trunk"), "carrier");
}

TEST_F(call_variables, an_empty_url_sends_nothing_and_the_connect_event_tries_agent_then_domain)
{
    const int call = new_call("hunt");
    const int leg = new_leg(call, true, "7", alice);
    send_new_call_action_url(call, leg, domain, str(), str("41"), false, 0, alice);
    EXPECT_EQ(action_url_calls.sent, 0);
    send_new_call_action_url(call, leg, domain, str("http://crm.example.com/new"), str("41"), false, 0, alice);
    EXPECT_EQ(action_url_calls.sent, 1);
    EXPECT_EQ(s(action_url_calls.url), "http://crm.example.com/new");

    // The agent has no URL; the domain's is still sent.
    tbl_domains.set(domain, col::domains::acturl_connect, str("http://crm.example.com/connect"), save::later);
    send_connect_action_url(call, domain, sales, bob);
    EXPECT_EQ(action_url_calls.sent, 2);
    EXPECT_EQ(s(action_url_calls.url), "http://crm.example.com/connect");
    EXPECT_EQ(var(action_url_calls.variables, "group"), "50");
    EXPECT_EQ(var(action_url_calls.variables, "extension"), "41");
    EXPECT_EQ(var(action_url_calls.variables, "orig-from-ani-raw"), "40");
    EXPECT_EQ(var(action_url_calls.variables, "orig-to-ani-plus"), "+12125550100");
    tbl_users.set(bob, col::users::acturl_connect, str("http://agent.example.com/"), save::later);
    send_connect_action_url(call, domain, sales, bob);
    EXPECT_EQ(action_url_calls.sent, 4);
}

}  // namespace
