// The call-state fragment of an account in presence events and the
// domain-state report: leg states, registration and do-not-disturb of an
// extension, the call objects of groups and queues with their pickup codes,
// and the parked calls of an orbit.
#include "pbx/call/call_state_list.h"

#include <gtest/gtest.h>

#include <string>

#include "db/schema.h"
#include "db/table.h"
#include "system/system_fixture.h"

namespace {

table* const used_tables[] = {&tbl_users, &tbl_extensions, &tbl_legs, &tbl_registrations, &tbl_cobjs, &tbl_domains};

class call_state_list : public system_test {
protected:
    void SetUp() override
    {
        system_test::SetUp();
        declare_tables();
        clear_all();
    }
    void TearDown() override
    {
        clear_all();
        system_test::TearDown();
    }
    static void clear_all()
    {
        for (table* t : used_tables)
            t->clear();
    }
    // Call and leg rows are only made by their owners: made here at once.
    static void put(table& t, int row, const char* column, const char* value)
    {
        t.get_or_create_row(row);
        t.set(row, str(column), str(value), save::later);
    }
    static void account(int row, const char* type)
    {
        put(tbl_users, row, "type", type);
        put(tbl_users, row, "domain", "1");
        put(tbl_users, row, "id", "1");
    }
    static void call_object(int row, int owner, const char* state, const char* in_state, int leg)
    {
        put(tbl_cobjs, row, "iu", std::to_string(owner).c_str());
        put(tbl_cobjs, row, "state", state);
        put(tbl_cobjs, row, "is", in_state);
        put(tbl_cobjs, row, "from", "\"A\" <sip:40@d>");
        put(tbl_cobjs, row, "to", "sip:50@d");
        put(tbl_cobjs, row, "domain", "1");
        put(tbl_cobjs, row, "leg", std::to_string(leg).c_str());
    }
    static std::string list(int account_row, bool json)
    {
        return to_std(build_call_state_list(account_row, json));
    }
};

TEST_F(call_state_list, an_extension_reports_its_strongest_leg)
{
    account(7, "extensions");
    struct leg_case {
        std::vector<const char*> states;
        const char* code;  // nullptr: no code member
    } cases[] = {
        {{}, nullptr},
        {{"terminated"}, nullptr},
        {{"ringback", "connected"}, "connected"},
        {{"onhold", "holding", "ringback"}, "holding"},
        {{"connected", "alerting"}, "alerting"},
        {{"Alerting"}, nullptr},
    };
    for (const leg_case& c : cases) {
        tbl_legs.clear();
        int row = 1;
        for (const char* state : c.states) {
            put(tbl_legs, row, "ext", "7");
            put(tbl_legs, row, "state", state);
            row++;
        }
        const std::string json = list(7, true);
        const std::string xml = list(7, false);
        if (c.code) {
            EXPECT_EQ(json.rfind(std::string(",\"code\":\"") + c.code + "\",", 0), 0u) << json;
            EXPECT_EQ(xml.rfind(std::string("<code>") + c.code + "</code>\r\n", 0), 0u) << xml;
        } else {
            EXPECT_EQ(json.find("code"), std::string::npos) << json;
            EXPECT_EQ(xml.find("code"), std::string::npos) << xml;
        }
    }
}

TEST_F(call_state_list, an_extension_is_registered_only_by_a_registration)
{
    account(7, "extensions");
    EXPECT_EQ(list(7, true), ",\"registered\":false,\"dnd\":false,\"dnd_reason\":\"\",\"dnd_cust_reason\":\"\"");
    // A subscription is no registration.
    put(tbl_registrations, 1, "tuser", "7");
    put(tbl_registrations, 1, "event", "dialog");
    EXPECT_EQ(list(7, false), "<registered>false</registered>\r\n<dnd>false</dnd>\r\n");
    put(tbl_registrations, 2, "tuser", "7");
    EXPECT_EQ(list(7, false), "<registered>true</registered>\r\n<dnd>false</dnd>\r\n");
    EXPECT_EQ(list(7, true).rfind(",\"registered\":true,", 0), 0u);
}

TEST_F(call_state_list, groups_list_their_calls_with_pickup_codes)
{
    put(tbl_domains, 1, "code_connect", "*87");
    account(3, "hunts");
    account(4, "acds");
    account(5, "attendants");
    // Hunt group: empty "is" is left out, anything but connected can be picked up.
    call_object(1, 3, "ringing", "ringing", 11);
    call_object(2, 3, "connected", "connected", 12);
    call_object(3, 3, "ringing", "", 13);
    // Queue: ringing and next can be picked up, connected not, empty left out.
    call_object(4, 4, "ringing", "next", 14);
    call_object(5, 4, "connected", "connected", 15);
    call_object(6, 4, "ringing", "", 16);
    // Auto attendant: no test, no pickup; unlogged calls are left out.
    call_object(7, 5, "connected", "", 17);
    call_object(8, 5, "connected", "", 18);
    put(tbl_cobjs, 8, "nolog", "true");

    const std::string party = "{\"from\":\"\\\"A\\\" <sip:40@d>\",\"to\":\"sip:50@d\",";
    EXPECT_EQ(list(3, true), ",\"calls\":[" + party + "\"state\":\"ringing\",\"pickup\":\"*8711\"}," + party +
                                 "\"state\":\"connected\"}]");
    EXPECT_EQ(list(4, true), ",\"calls\":[" + party + "\"state\":\"ringing\",\"pickup\":\"*8714\"}," + party +
                                 "\"state\":\"connected\"}]");
    EXPECT_EQ(list(5, true), ",\"calls\":[" + party + "\"state\":\"connected\"}]");
    EXPECT_EQ(list(4, false),
              "<call>\r\n<from>&quot;A&quot; &lt;sip:40@d&gt;</from>\r\n<to>sip:50@d</to>\r\n<state>ringing</state>\r\n"
              "<pickup>*8714</pickup>\r\n</call>\r\n"
              "<call>\r\n<from>&quot;A&quot; &lt;sip:40@d&gt;</from>\r\n<to>sip:50@d</to>\r\n<state>connected</state>\r\n"
              "</call>\r\n");
    // Without a pickup prefix nothing can be picked up.
    put(tbl_domains, 1, "code_connect", "");
    EXPECT_EQ(list(3, true).find("pickup"), std::string::npos);
}

TEST_F(call_state_list, empty_and_missing_call_lists)
{
    account(3, "hunts");
    account(6, "colines");
    EXPECT_EQ(list(3, true), "");
    EXPECT_EQ(list(3, false), "");
    call_object(1, 3, "", "ringing", 11);
    EXPECT_EQ(list(3, true), ",\"calls\":[]");
    EXPECT_EQ(list(3, false), "");
    call_object(2, 6, "ringing", "ringing", 12);
    EXPECT_EQ(list(6, true), "");
}

TEST_F(call_state_list, an_orbit_lists_its_parked_calls_in_json)
{
    account(9, "orbits");
    EXPECT_EQ(list(9, true), "");
    call_object(1, 9, "", "", 11);
    put(tbl_cobjs, 1, "i3", "701");
    call_object(2, 9, "holding", "", 12);
    put(tbl_cobjs, 2, "i3", "702");
    const std::string party = "{\"from\":\"\\\"A\\\" <sip:40@d>\",\"to\":\"sip:50@d\",";
    EXPECT_EQ(list(9, true), ",\"calls\":[" + party + "\"parked\":\"701\",\"state\":\"\"}," + party +
                                 "\"parked\":\"702\",\"state\":\"holding\"}]");
    EXPECT_EQ(list(9, false), "");
}

}  // namespace
