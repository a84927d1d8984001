// Web sessions: the empty session on a miss, the language kept to the web
// languages, lifetimes and their refresh, access by level and domain, the
// removal by the expiry, and the restore of an app's session, which needs
// an id issued to that account before the restart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/file.h"
#include "core/format.h"
#include "support/log_capture.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/threads.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "web/connection/session_start.h"
#include "support/connection_test_peer.h"

namespace {

class web_sessions_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        registry_assign_defaults();
        start_log_capture();
        ctrl_run_mutex.lock("web_sessions_test", 1);
        web_sessions.clear();
        ASSERT_TRUE(peer.connect(c));
    }
    void TearDown() override
    {
        web_sessions.clear();
        ctrl_run_mutex.unlock("web_sessions_test", 2);
        stop_log_capture();
        registry_assign_defaults();
    }
    tcp_connection c;
    connection_peer peer;
};

TEST_F(web_sessions_test, a_miss_gives_the_empty_session_afresh)
{
    c.session_id = str("nothing-here");
    web_session& empty = find_web_session(c);
    EXPECT_EQ(empty.level, web_level_login);
    empty.level = web_level_administrator;
    empty.value(str("id")) = str("12");
    web_session& again = find_web_session(c);
    EXPECT_EQ(again.level, web_level_login);
    EXPECT_TRUE(again.values.empty());
    EXPECT_FALSE(has_web_session(c));
    EXPECT_FALSE(has_logged_in_session(c, false));
}

TEST_F(web_sessions_test, adding_keeps_the_language_to_the_web_languages)
{
    ctrl_write_registry(setting::languages_web, str("en de"), false);
    struct language_case {
        bool timed;
        const char* given;   // nullptr: no "lang" value
        const char* stored;  // nullptr: still none
    };
    const std::vector<language_case> cases = {
        {false, "fr", "en"}, {false, "de", "de"}, {false, nullptr, nullptr},
        {true, nullptr, "en"}, {true, "", "en"},  {true, "de", "de"},
    };
    int n = 0;
    for (const language_case& k : cases) {
        web_session s;
        s.level = web_level_user;
        s.value(str("id")) = str("41");
        s.value(str("domain")) = str("7");
        if (k.given != nullptr)
            s.value(str("lang")) = str(k.given);
        const str id = str(format("sess-%d", format_arg_int(n++)));
        if (k.timed)
            add_web_session_timed(c, s, id, 120);
        else
            add_web_session(c, s, id);
        ASSERT_TRUE(has_logged_in_session(c, true));
        web_session& stored = find_web_session(c);
        EXPECT_EQ(stored.values.count(str("lang")) != 0, k.stored != nullptr);
        if (k.stored != nullptr) {
            EXPECT_EQ(stored.values[str("lang")], str(k.stored));
        }
        EXPECT_EQ(stored.values[str("ipadr")], str("127.0.0.1"));
        EXPECT_EQ(c.account_id, 41);
        EXPECT_EQ(c.domain_id, 7);
        const int left = stored.expiry_timer.seconds_left();
        EXPECT_NEAR(left, k.timed ? 120 : 3600, 2);
    }
    EXPECT_EQ(web_session_count(), 6);
}

TEST_F(web_sessions_test, a_refresh_uses_the_longer_of_the_lifetimes)
{
    web_session s;
    add_web_session(c, s, str("long"));
    web_sessions[str("long")].min_lifetime = 86400;
    refresh_web_session(c);
    EXPECT_NEAR(web_sessions[str("long")].expiry_timer.seconds_left(), 86400, 2);
    ctrl_write_registry(setting::session_timeout, str("0"), false);
    web_sessions[str("long")].min_lifetime = 0;
    refresh_web_session(c);
    EXPECT_NEAR(web_sessions[str("long")].expiry_timer.seconds_left(), 3600, 2);
}

TEST_F(web_sessions_test, access_by_level_and_domain)
{
    struct access_case {
        int level;
        int domain;
        bool allowed;
    };
    const std::vector<access_case> cases = {
        {web_level_administrator, 13, true}, {web_level_admin, 0, true},  {web_level_domain, 12, true},
        {web_level_domain, 13, false},       {web_level_domain, 0, false}, {web_level_user, 12, false},
        {web_level_login, 12, false},
    };
    for (const access_case& k : cases) {
        web_session s;
        s.level = k.level;
        s.value(str("domain")) = str("12");
        EXPECT_EQ(s.has_domain_access(k.domain), k.allowed) << k.level << " " << k.domain;
    }
    EXPECT_STREQ(web_session_level_name(0), "administrator");
    EXPECT_STREQ(web_session_level_name(4), "login");
    EXPECT_STREQ(web_session_level_name(5), "unknown");
}

TEST_F(web_sessions_test, removal_logs_and_forgets)
{
    web_session s;
    s.value(str("domain")) = str("3");
    add_web_session(c, s, str("gone"));
    remove_web_session(str("gone"));
    EXPECT_FALSE(has_web_session(c));
    EXPECT_TRUE(log_has("Remove http session gone"));
    remove_web_session(str("never-there"));
    EXPECT_TRUE(log_has("Remove http session never-there"));
    EXPECT_EQ(web_session_count(), 0);
}

TEST_F(web_sessions_test, only_an_issued_app_session_can_be_restored)
{
    remember_app_session(str("app-session-1"), 55);
    remember_app_session(str("app-session-2"), 56);
    EXPECT_EQ(issued_app_session_account(str("app-session-1")), 55);
    EXPECT_EQ(issued_app_session_account(str("app-session-2")), 56);
    EXPECT_EQ(issued_app_session_account(str("app-session-3")), 0);
    // The file holds digests only.
    const std::string file = text_of(read_file(str(app_session_file), true));
    EXPECT_EQ(file.find("app-session"), std::string::npos);

    struct restore_case {
        const char* agent;
        const char* id;
    };
    // Each fails: another app, no id, an id never issued, and (for the app
    // and an issued id) no account of that name and no waiting call.
    const std::vector<restore_case> cases = {
        {"TarvuPhone/12 (x)", "app-session-1"},
        {"TarvuPhone/13 (x)", ""},
        {"TarvuPhone/13 (x)", "app-session-3"},
        {"TarvuPhone/13 (x)", "app-session-1"},
    };
    for (const restore_case& k : cases) {
        c.session_id = str(k.id);
        c.headers = str(format("GET /ws HTTP/1.1\r\nUser-Agent: %s\r\n", format_arg_cstr(k.agent)));
        EXPECT_FALSE(restore_web_session(c, str("/ws?domain=example.com&user=55"))) << k.agent << k.id;
    }
    EXPECT_TRUE(log_has("Check if we should restore the session"));
}

TEST(web_session_cookie, the_session_id_is_the_session_value_up_to_a_dash)
{
    const struct {
        const char* cookie;
        const char* id;
    } cases[] = {
        {"session=abc123", "abc123"},
        {"lang=de; session=abc123-7; theme=dark", "abc123"},
        {" session = abc123 ", "abc123"},
        {"session=-7", ""},
        {"lang=de", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(session_id_of_cookie(str(c.cookie)), str(c.id)) << c.cookie;
}

} // namespace
