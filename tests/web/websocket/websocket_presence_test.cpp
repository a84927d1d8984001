// The presence and call-list actions: who may subscribe to which list, and
// what a page is sent back. The subscriptions themselves are kept by
// presence and the queues; here their tables are read.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pbx/presence/web_presence.h"
#include "pbx/call_test_fixture.h"
#include "support/browser_client.h"
#include "net/connection/web_sessions.h"
#include "web/websocket/websocket_commands.h"

namespace {

class websocket_presence_test : public call_test {
protected:
    void SetUp() override
    {
        call_test::SetUp();
        page = std::make_unique<browser_client>(alice, domain);
        ASSERT_TRUE(page->is_open());
        clear_web_presence();
    }
    void TearDown() override
    {
        page.reset();
        clear_web_presence();
        web_sessions.erase(str("ws-presence"));
        call_test::TearDown();
    }
    tcp_connection& connection()
    {
        for (auto& [id, c] : connection_map)
            if (c.account_id == alice)
                return c;
        return connection_map.begin()->second;
    }
    // The page's session at the level (-1: none).
    void session(int level)
    {
        web_sessions.erase(str("ws-presence"));
        connection().session_id.clear();
        if (level < 0)
            return;
        web_session s;
        s.level = level;
        s.value(str("domain")) = str(domain, 0);
        web_sessions[str("ws-presence")] = s;
        connection().session_id = str("ws-presence");
    }
    void command(const char* json) { process_websocket_command(connection(), str(json)); }
    std::unique_ptr<browser_client> page;
};

TEST_F(websocket_presence_test, call_lists_need_their_level)
{
    struct list_case {
        int level;
        const char* json;
        bool domain_watch, system_watch;
    };
    const list_case cases[] = {
        {-1, R"({"action":"domain-calls","subscribe":true})", false, false},
        {web_level_user, R"({"action":"domain-calls","subscribe":true})", false, false},
        {web_level_domain, R"({"action":"domain-calls","subscribe":true})", true, false},
        {web_level_domain, R"({"action":"system-calls","subscribe":true})", false, false},
        {web_level_administrator, R"({"action":"system-calls","subscribe":true})", false, true},
        {web_level_administrator, R"({"action":"system-calls","subscribe":false})", false, false},
    };
    const int64_t id = connection().id;
    for (const list_case& k : cases) {
        SCOPED_TRACE(k.json + std::string(" at level ") + std::to_string(k.level));
        session(k.level);
        clear_web_presence();
        if (k.level == web_level_administrator)
            system_call_subscriptions.insert(id);  // an unsubscription finds it
        command(k.json);
        EXPECT_EQ(domain_call_subscriptions[domain].count(id) == 1, k.domain_watch);
        EXPECT_EQ(system_call_subscriptions.count(id) == 1, k.system_watch);
    }
}

TEST_F(websocket_presence_test, the_page_gets_the_domain_state_only_with_a_user_session)
{
    session(web_level_login);
    command(R"({"action":"get-users"})");
    EXPECT_TRUE(page->frames().empty());
    session(web_level_user);
    command(R"({"action":"get-users"})");
    command(R"({"action":"ringtones"})");
    const std::vector<std::string>& frames = page->frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_NE(frames[0].find("\"domain-state\""), std::string::npos) << frames[0];
    EXPECT_EQ(frames[1], "{\"ringtones\":[]}");
}

TEST_F(websocket_presence_test, busy_lamp_lists_are_removed_then_added_and_nothing_without_them)
{
    command(R"({"action":"blf","sub":["41","50"],"add":["41"]})");
    const size_t watched = blf_sockets.size();
    EXPECT_GE(watched, 1u);
    command(R"({"action":"blf"})");
    EXPECT_EQ(blf_sockets.size(), watched);
}

} // namespace
