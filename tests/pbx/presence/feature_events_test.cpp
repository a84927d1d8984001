// Forwarding, do-not-disturb and agent state asked for by a phone in its
// feature-event subscription.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/large_table.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/acd/acd.h"
#include "pbx/presence/feature_events.h"
#include "support/control_standin.h"
#include "system/threads.h"

namespace {

constexpr int alice = 10;  // extension 1 of domain 2
constexpr int phone = 5;   // alice's subscription row

class feature_events : public ::testing::Test {
protected:
    static void SetUpTestSuite() { init_tables(); }
    void SetUp() override
    {
        ctrl_run_mutex.lock("feature_events_test", 1);
        clear();
        tbl_users.set(alice, col::users::type, str("extensions"), save::later);
        tbl_users.set(alice, col::users::id, str("1"), save::later);
        tbl_users.set(alice, col::users::domain, str("2"), save::later);
        tbl_extensions.set(1, col::extensions::cfa, str("old"), save::later);
        tbl_registrations.set(phone, "fuser", str(alice, 0), save::later);
        tbl_registrations.set(phone, "adr", str("udp:192.0.2.5:5060"), save::later);
        tbl_registrations.set(phone, "event", str("as-feature-event"), save::later);
    }
    void TearDown() override
    {
        clear();
        ctrl_run_mutex.unlock("feature_events_test", 2);
        take_posted_commands();
    }
    static void clear()
    {
        for (table* t : {(table*)&tbl_users, (table*)&tbl_extensions, (table*)&tbl_registrations})
            t->clear();
        tbl_extlog.clear();
    }
    static std::string setting(const char* column)
    {
        const str v = tbl_extensions.get(1, column);
        return std::string(v.data(), size_t(v.length()));
    }
    // The change-log texts, each with the address it came from.
    static std::vector<std::string> changes()
    {
        std::vector<std::string> out;
        for (int row : tbl_extlog.find_all("u", str(alice, 0))) {
            const str m = tbl_extlog.get(row, "m");
            const str a = tbl_extlog.get(row, "a");
            out.push_back(std::string(m.data(), size_t(m.length())) + " | " + std::string(a.data(), size_t(a.length())));
        }
        return out;
    }
    static void request(const char* body) { handle_feature_event_request(alice, phone, str(body)); }
};

const char* forwarding(const char* type, const char* activate, const char* number, const char* extra = "")
{
    static std::string body;
    body = std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
                       "<x:SetForwarding xmlns:x=\"http://www.ecma-international.org/standards/ecma-323/csta/ed3\">"
                       "<device>alice</device><forwardingType>") +
           type + "</forwardingType><activateForward>" + activate + "</activateForward><forwardDN>" + number +
           "</forwardDN>" + extra + "</x:SetForwarding>";
    return body.c_str();
}

TEST_F(feature_events, forwarding_by_type)
{
    const std::string from = " | udp:192.0.2.5:5060";
    request(forwarding("forwardImmediate", "true", "201"));
    EXPECT_EQ(setting("cfa"), "201");
    request(forwarding("forwardBusy", "TRUE", "202"));
    EXPECT_EQ(setting("cfb"), "202");
    request(forwarding("forwardNoAns", "true", "200", "<ringCount>4</ringCount>"));
    EXPECT_EQ(setting("cfn"), "200");
    EXPECT_EQ(setting("cfn_timeout"), "20");
    request(forwarding("forwardNoAns", "true", "203"));
    EXPECT_EQ(setting("cfn"), "203");
    EXPECT_EQ(setting("cfn_timeout"), "20");
    // Clearing ignores whatever number comes with it.
    request(forwarding("forwardImmediate", "false", "999"));
    EXPECT_EQ(setting("cfa"), "");
    request(forwarding("forwardNoAns", "no", "999"));
    EXPECT_EQ(setting("cfn"), "");
    request(forwarding("forwardSometimes", "true", "999"));
    EXPECT_EQ(changes(), (std::vector<std::string>{
                             "Call forward to 201 set from phone" + from,
                             "Call forward on busy to 202 set from phone" + from,
                             "Call forward on no answer to 200 after 20 seconds set from phone" + from,
                             "Call forward on no answer to 203 set from phone" + from,
                             "Call forward cleared from phone" + from,
                             "Call forward on no answer cleared from phone" + from,
                         }));
}

TEST_F(feature_events, do_not_disturb_and_precedence)
{
    request("<SetDoNotDisturb><doNotDisturbOn>TRUE</doNotDisturbOn></SetDoNotDisturb>");
    EXPECT_EQ(setting("dnd"), "true");
    request("<setdonotdisturb><donotdisturbon>false</donotdisturbon></setdonotdisturb>");
    EXPECT_EQ(setting("dnd"), "false");
    // Forwarding wins over do-not-disturb in the same body.
    request((std::string("<SetDoNotDisturb><doNotDisturbOn>true</doNotDisturbOn></SetDoNotDisturb>") +
             forwarding("forwardImmediate", "true", "a&amp;b"))
                .c_str());
    EXPECT_EQ(setting("dnd"), "false");
    EXPECT_EQ(setting("cfa"), "a&b");
    EXPECT_EQ(changes(), (std::vector<std::string>{
                             "DND set to true set from phone | udp:192.0.2.5:5060",
                             "DND set to false set from phone | udp:192.0.2.5:5060",
                             "Call forward to a&b set from phone | udp:192.0.2.5:5060",
                         }));
}

TEST_F(feature_events, agent_state_and_bodies_that_ask_nothing)
{
    // Account 11: a queue of domain 2 whose agents are every extension.
    tbl_users.set(11, col::users::type, str("acds"), save::later);
    tbl_users.set(11, col::users::id, str("1"), save::later);
    tbl_users.set(11, col::users::domain, str("2"), save::later);
    tbl_acds.clear();
    tbl_acds.set(1, col::acds::all_agents, str("*"), save::later);
    acd_containers().user_logged_into.clear();
    request("<SetAgentState><requestedAgentState>ready</requestedAgentState></SetAgentState>");
    EXPECT_TRUE(acd_agent_logged_in(alice, 11));
    request("<SetAgentState><requestedAgentState>loggedOff</requestedAgentState></SetAgentState>");
    EXPECT_FALSE(acd_agent_logged_in(alice, 11));
    EXPECT_EQ(setting("loggedout"), "11");
    request("<SetAgentState><requestedAgentState>LoggedOn</requestedAgentState></SetAgentState>");
    EXPECT_TRUE(acd_agent_logged_in(alice, 11));
    EXPECT_EQ(setting("loggedout"), "");
    tbl_acds.clear();
    acd_containers().user_logged_into.clear();
    for (const char* body : {"", "<other><forwardDN>1</forwardDN></other>", "<SetForwarding", "plain text",
                             "</SetForwarding>", "<a><b><c>"})
        request(body);
    EXPECT_EQ(setting("cfa"), "old");
    EXPECT_TRUE(changes().empty());
}

}  // namespace
