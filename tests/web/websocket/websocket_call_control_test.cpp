// The call-control actions of the WebSocket channel on the call and leg
// rows: who may clear a call and with which answer, and the actions that
// need a leg of the connection's account in the call.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pbx/call_test_fixture.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "web/websocket/websocket_actions.h"
#include "web/websocket/websocket_commands.h"

namespace {

class websocket_call_control_test : public call_test {
protected:
    void SetUp() override
    {
        call_test::SetUp();
        call = new_call("attendant");
        alice_leg = new_leg(call, true, "5", alice);
        far_leg = new_leg(call, false, "6");
        take_posted_commands();
    }
    void TearDown() override
    {
        for (int64_t id : ids)
            connection_map.erase(id);
        web_sessions.erase(str("ws-admin"));
        call_test::TearDown();
    }
    // A WebSocket connection without a socket: what it is sent goes nowhere.
    tcp_connection& connection(int account, int level = -1)
    {
        const int64_t id = next_connection_id++;
        ids.push_back(id);
        tcp_connection& c = connection_map[id];
        c.id = id;
        c.kind = connection_websocket;
        c.account_id = account;
        c.domain_id = domain;
        if (level >= 0) {
            web_session s;
            s.level = level;
            s.value(str("login_name")) = str("admin");
            s.value(str("ip")) = str("127.0.0.1");
            web_sessions[str("ws-admin")] = s;
            c.session_id = str("ws-admin");
        }
        return c;
    }
    std::string posted()
    {
        std::string all;
        for (const auto& m : take_posted_commands())
            all += text(m.value) + "\n";
        return all;
    }
    int call = 0, alice_leg = 0, far_leg = 0;
    std::vector<int64_t> ids;
};

TEST_F(websocket_call_control_test, clear_call_needs_a_leg_or_an_administrator)
{
    struct clear_case {
        const char* who;
        int account;
        int level;
        const char* id;
        bool ended;
        const char* reason;
    };
    const clear_case cases[] = {
        {"a user without a leg", bob, -1, "own", false, ""},
        {"the leg's owner by Call-ID", alice, -1, "own", true, "Busy Here"},
        {"the leg's owner by call number", alice, -1, "", true, "Busy Here"},
        {"an administrator", 0, web_level_administrator, "far", true, "Administrative"},
        {"a domain administrator of another domain", 0, web_level_domain, "far", false, ""},
    };
    int port = 10;
    for (const clear_case& k : cases) {
        SCOPED_TRACE(k.who);
        // A call of its own per case: alice's leg "leg-<n>@test" and the far
        // leg "leg-<n+1>@test".
        const int this_call = new_call("attendant");
        const int own = new_leg(this_call, true, std::to_string(port).c_str(), alice);
        new_leg(this_call, false, std::to_string(port + 1).c_str());
        take_posted_commands();
        start_log_capture();
        tcp_connection& c = connection(k.account, k.level);
        if (k.level == web_level_domain)
            c.domain_id = domain + 1;  // of another domain
        std::string id = std::to_string(this_call);
        if (*k.id)
            id = "leg-" + std::to_string(port + (std::string(k.id) == "far" ? 1 : 0)) + "@test";
        process_websocket_command(c, str(("{\"action\":\"clear-call\",\"id\":\"" + id + "\"}").c_str()));
        // Ended: terminated, or at once removed with its row.
        EXPECT_EQ(cell(tbl_legs, own, col::legs::state) == "terminated" || cell(tbl_legs, own, col::legs::cid).empty(),
                  k.ended);
        const std::string commands = posted();
        if (k.ended)
            EXPECT_NE(commands.find(k.reason), std::string::npos) << commands;
        else
            EXPECT_TRUE(log_has("No permission to clear call from user ", true));
        port += 2;
    }
}

TEST_F(websocket_call_control_test, a_terminated_leg_is_not_cleared_again)
{
    tbl_legs.set(alice_leg, col::legs::state, str("terminated"), save::later);
    process_websocket_command(connection(alice), str("{\"action\":\"clear-call\",\"id\":\"leg-5@test\"}"));
    EXPECT_TRUE(log_has("Leg leg-5@test was already terminated"));
    EXPECT_EQ(cell(tbl_legs, far_leg, col::legs::state) == "terminated", false);
}

TEST_F(websocket_call_control_test, the_leg_test_reads_call_domain_and_owner)
{
    EXPECT_TRUE(user_has_leg_in_call(call, alice, domain));
    EXPECT_FALSE(user_has_leg_in_call(call, bob, domain));
    EXPECT_FALSE(user_has_leg_in_call(call, alice, domain + 1));
    EXPECT_FALSE(user_has_leg_in_call(call, alice, 0));
    EXPECT_FALSE(user_has_leg_in_call(0, alice, domain));
    EXPECT_TRUE(call_in_domain(true, call, domain));
    EXPECT_FALSE(call_in_domain(false, call, domain));
}

} // namespace
