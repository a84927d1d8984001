// The web login form over a real loopback client: the system
// administrator (with and without a password setting), administrators of
// "admins", domain administrators and users, the failures with their
// counting, slowdown and welcome page, and no secret in the request log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/hash.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/access_list.h"
#include "net/blacklist.h"
#include "pbx/account/accounts.h"
#include "pbx/domain/domains.h"
#include "support/log_capture.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/threads.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "web/http/request_routing.h"
#include "pbx/account/login_failures.h"
#include "web/rest/rest_router.h"
#include "support/connection_test_peer.h"

namespace {

class login_form_test : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        init_tables();
        ctrl_run_mutex.lock("login_form_test", 3);
        create_domain({str("example.com")});
        ctrl_run_mutex.unlock("login_form_test", 4);
    }
    void SetUp() override
    {
        registry_assign_defaults();
        clear_access_lists();
        clear_login_failures();
        start_log_capture();
        ctrl_run_mutex.lock("login_form_test", 1);
        web_sessions.clear();
        domain = find_domain_alias(str("example.com"));
        admin_row = tbl_admins.new_row(false);
        tbl_admins.set(admin_row, col::admins::name, str("boss"), save::later);
        tbl_admins.set(admin_row, col::admins::password, str("boss-pw"), save::later);
        tbl_admins.set(admin_row, col::admins::domain, str(domain, 0), save::later);
        open_row = tbl_admins.new_row(false);
        tbl_admins.set(open_row, col::admins::name, str("nopass"), save::later);
        page_row = tbl_webpages.new_row(false);
        tbl_webpages.set(page_row, col::webpages::name, str("welcome.htm"), save::later);
        tbl_webpages.set(page_row, col::webpages::content, str("<p>welcome</p>"), save::later);
        web_session& s = web_sessions[str("s1")];
        s.level = web_level_login;
        s.value(str("reg_link")) = str("reg_status.htm");
    }
    void TearDown() override
    {
        tbl_admins.delete_row(admin_row);
        tbl_admins.delete_row(open_row);
        tbl_webpages.delete_row(page_row);
        web_sessions.clear();
        ctrl_run_mutex.unlock("login_form_test", 2);
        stop_log_capture();
        clear_access_lists();
        registry_assign_defaults();
    }
    void submit(const std::string& form)
    {
        const std::string request = "POST /login.htm HTTP/1.1\r\nHost: example.com\r\nCookie: session=s1\r\n"
                                    "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                    std::to_string(form.size()) + "\r\n\r\n" + form;
        http_request_handler(c, str(request.data(), int(request.size())));
    }
    // The answer, after the slowdown when there is one.
    std::string answer()
    {
        slowed = c.slowed;
        c.slowed = false;
        c.flush();
        return peer.read_answer();
    }
    web_session& session() { return web_sessions[str("s1")]; }

    int domain = 0, admin_row = 0, open_row = 0, page_row = 0;
    bool slowed = false;
    tcp_connection c;
    connection_peer peer;
};

TEST_F(login_form_test, the_system_administrator)
{
    ASSERT_TRUE(peer.connect(c));
    ctrl_write_registry(setting::pw_pass, md5_hex(str("root-pw")), false);
    submit("login_account=admin&login_password=root-pw&login=1&reg_link=reg_users.htm");
    const std::string a = answer();
    EXPECT_EQ(a.rfind("HTTP/1.1 302 Moved Temporarily\r\nLocation: reg_users.htm\r\n", 0), 0u) << a;
    EXPECT_EQ(session().level, web_level_administrator);
    // The session id is a secret: the log names its fingerprint.
    const str print = secret_fingerprint(str("s1"));
    EXPECT_TRUE(log_has("Administrator logged in from IP address 127.0.0.1, session " +
                        std::string(print.data(), size_t(print.length()))));
    EXPECT_FALSE(log_has("Administrator logged in from IP address 127.0.0.1, session s1"));
    EXPECT_TRUE(c.session_id.is_empty());

    session().level = web_level_login;
    submit("login_account=admin&login_password=wrong");
    EXPECT_NE(answer().find("<p>welcome</p>"), std::string::npos);
    EXPECT_EQ(session().level, web_level_login);
    EXPECT_EQ(session().values[str("wrong_password")], str("true"));
    EXPECT_GE(auth_failure_count(), 1) << "a failure that fell through every step still counts";
}

TEST_F(login_form_test, an_empty_password_setting_opens_only_from_this_machine)
{
    ASSERT_TRUE(peer.connect(c));
    submit("login_account=admin&login_password=");
    EXPECT_EQ(answer().rfind("HTTP/1.1 302 ", 0), 0u);
    EXPECT_EQ(session().level, web_level_administrator);

    tcp_connection other;
    connection_peer second;
    ASSERT_TRUE(second.connect_from(other, "127.0.0.2"));
    session().level = web_level_login;
    const std::string form = "login_account=admin&login_password=";
    const std::string request = "POST /login.htm HTTP/1.1\r\nHost: example.com\r\nCookie: session=s1\r\n"
                                "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                std::to_string(form.size()) + "\r\n\r\n" + form;
    http_request_handler(other, str(request.data(), int(request.size())));
    EXPECT_EQ(session().level, web_level_login);
    EXPECT_EQ(session().values[str("wrong_password")], str("true"));
}

TEST_F(login_form_test, administrators_of_admins_need_a_password)
{
    ASSERT_TRUE(peer.connect(c));
    ctrl_write_registry(setting::pw_pass, md5_hex(str("root-pw")), false);
    submit("login_account=nopass&login_password=");
    answer();
    EXPECT_EQ(session().level, web_level_login) << "an empty stored password matches nothing";
}

TEST_F(login_form_test, domain_administrators)
{
    ASSERT_TRUE(peer.connect(c));
    ctrl_write_registry(setting::pw_pass, md5_hex(str("root-pw")), false);
    submit("login_account=boss@example.com&login_password=guess");
    std::string a = answer();
    EXPECT_TRUE(slowed) << "a wrong password holds the answer back";
    EXPECT_NE(a.find("<p>welcome</p>"), std::string::npos) << a;
    EXPECT_TRUE(log_has("Login attempt with wrong password from IP address 127.0.0.1"));
    EXPECT_EQ(session().values[str("wrong_password")], str("true"));

    session().values[str("dom_link")] = str("dom_users.htm");
    submit("login_account=boss@example.com&login_password=boss-pw&login_cookie=true");
    a = answer();
    EXPECT_EQ(a.rfind("HTTP/1.1 302 Moved Temporarily\r\nLocation: dom_users.htm\r\n", 0), 0u) << a;
    EXPECT_EQ(session().level, web_level_domain);
    EXPECT_EQ(session().values[str("domain")], str(domain, 0));
    EXPECT_EQ(session().values[str("login_name")], str("[boss@example.com]"));
    EXPECT_EQ(session().min_lifetime, 2592000);
}

// The form is one of the routes of the account's count: ten wrong
// passwords lock the domain administrator, whose right one then fails on
// the form too without counting; the lock lifted, it logs in.
TEST_F(login_form_test, wrong_passwords_on_the_form_lock_the_account)
{
    ASSERT_TRUE(peer.connect(c));
    ctrl_write_registry(setting::pw_pass, md5_hex(str("root-pw")), false);
    for (int i = 0; i < 10; i++) {
        submit("login_account=boss@example.com&login_password=guess");
        answer();
    }
    EXPECT_TRUE(log_has("Password logins of boss@example.com locked for 60 seconds after 10 failed logins"));
    submit("login_account=boss@example.com&login_password=boss-pw");
    answer();
    EXPECT_EQ(session().level, web_level_login);
    const std::string locks(login_failures_json().data(), size_t(login_failures_json().length()));
    EXPECT_EQ(locks.rfind("[{\"account\":\"boss@example.com\",\"failures\":10,\"locked\":", 0), 0u) << locks;
    EXPECT_EQ(locks.find("\"locked\":0"), std::string::npos) << locks;
    EXPECT_TRUE(lift_login_lock(str("boss@example.com")));
    submit("login_account=boss@example.com&login_password=boss-pw");
    answer();
    EXPECT_EQ(session().level, web_level_domain);
}

TEST_F(login_form_test, page_files_and_empty_submissions)
{
    ASSERT_TRUE(peer.connect(c));
    http_request_handler(c, str("GET /welcome.htm HTTP/1.1\r\nHost: example.com\r\nCookie: session=s1\r\n\r\n"));
    EXPECT_NE(answer().find("<p>welcome</p>"), std::string::npos);
    submit("lang=en");
    EXPECT_NE(answer().find("<p>welcome</p>"), std::string::npos);
    EXPECT_EQ(session().values.count(str("wrong_password")), 0u);
    EXPECT_EQ(session().values[str("usr_prefix")], str("usr_"));
}

TEST_F(login_form_test, no_secret_reaches_the_request_log)
{
    ASSERT_TRUE(peer.connect(c));
    http_request_handler(c, str("GET /img/a.png?user=x&password=hunter2&token=tok-secret HTTP/1.1\r\nHost: example.com\r\n"
                                "Authorization: Basic c2VjcmV0LXVzZXI6c2VjcmV0LXBhc3M=\r\nCookie: session=cookie-secret\r\n\r\n"));
    answer();
    bool seen = false;
    for (const log_entry& e : global_log.records) {
        const std::string all = text_of(e.text) + text_of(e.extra);
        if (all.find("Request from") != std::string::npos)
            seen = true;
        for (const char* secret : {"hunter2", "tok-secret", "c2VjcmV0LXVzZXI6c2VjcmV0LXBhc3M=", "cookie-secret"})
            EXPECT_EQ(all.find(secret), std::string::npos) << secret << ": " << all;
    }
    EXPECT_TRUE(seen);
}

} // namespace
