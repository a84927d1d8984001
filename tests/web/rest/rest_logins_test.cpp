// The app login, the login history and its listings, and the ACD report
// route, through the HTTP request handler over real loopback clients.
#include <regex>
#include <string>

#include "core/clock.h"
#include "core/format.h"
#include "crypto/hash.h"
#include "db/large_table.h"
#include "script/acd_stat_email.h"
#include "rest_test_stand.h"
#include "support/script_probe.h"
#include "web/rest/acd_report.h"
#include "web/rest/app_login.h"
#include "web/rest/identity_sign_in.h"
#include "net/http_headers.h"
#include "web/rest/web_logins.h"

namespace {

std::string md5(const char* text)
{
    const str h = md5_hex(str(text));
    return std::string(h.data(), size_t(h.length()));
}

class rest_logins_test : public rest_stand {
protected:
    void SetUp() override
    {
        rest_stand::SetUp();
        tbl_weblogin.clear();
        tbl_extensions.set(tbl_users.get(extension, col::users::id).to_int(), str("app_pass"), str("app-pw"),
                           save::later);
        tbl_extensions.set(tbl_users.get(other_extension, col::users::id).to_int(), str("app_pass"), str("app-41"),
                           save::later);
    }
    std::string app_login(const std::string& login, const std::string& hash, const std::string& session,
                          const std::string& headers = "")
    {
        return body_of(request("POST", "/rest/system/session",
                               "{\"name\":\"auth\",\"value\":\"" + login + " " + hash + "\",\"session\":\"" + session +
                                   "\"}",
                               headers));
    }
    static std::string member(const std::string& json, const std::string& name)
    {
        std::smatch m;
        if (std::regex_search(json, m, std::regex("\"" + name + "\":(\"[^\"]*\"|[^,}]*)")))
            return m[1];
        return std::string();
    }
    // A session whose login and host the history records.
    web_session session_for(const std::string& login_name, const std::string& login_domain)
    {
        web_session s;
        s.value(str("login_name")) = str(login_name.c_str());
        s.value(str("login_domain")) = str(login_domain.c_str());
        s.value(str("ip")) = str("127.0.0.1:5000");
        return s;
    }
};

TEST_F(rest_logins_test, the_app_gets_its_start_up_data_and_keeps_its_own_session)
{
    const std::string first = app_login("40@example.com", "app-pw", "");
    const std::string id = member(first, "session");
    ASSERT_TRUE(std::regex_match(id, std::regex("\"[0-9a-z]{20}\""))) << first;
    EXPECT_EQ(member(first, "number"), "\"40\"");
    EXPECT_EQ(member(first, "missedspan"), "86400");
    EXPECT_EQ(member(first, "duration"), "3600");
    EXPECT_EQ(member(first, "sms"), "false");
    EXPECT_TRUE(std::regex_match(member(first, "build"), std::regex("\"[0-9a-f]{8}\""))) << first;
    EXPECT_EQ(first.find("branding"), std::string::npos);

    // The same app with its session id and cookie: the same session, no
    // new cookie.
    const std::string cookie = "Cookie: session=" + id.substr(1, 20) + "\r\n";
    std::string answer = request("POST", "/rest/system/session",
                                 "{\"name\":\"auth\",\"value\":\"40@example.com app-pw\",\"session\":\"" +
                                     id.substr(1, 20) + "\"}",
                                 cookie);
    EXPECT_EQ(member(body_of(answer), "session"), id);
    EXPECT_EQ(answer.find("Set-Cookie"), std::string::npos) << answer;

    // Another account's app never takes over that session.
    const std::string other = app_login("41@example.com", "app-41", id.substr(1, 20));
    EXPECT_NE(member(other, "session"), id) << other;
    EXPECT_EQ(member(other, "number"), "\"41\"");

    struct row {
        const char* login;
        std::string hash;
        const char* log;
    } refusals[] = {
        {"40", "app-pw", "Expecting username@domain in 40"},
        {"40@example.com@x", "app-pw", "Expecting username@domain in 40@example.com@x"},
        {"40@nosuch.com", "app-pw", "Tenant nosuch.com not found"},
        {"50@example.com", "app-pw", "Account 50 is not an extension"},
        {"40@example.com", md5("app-pw"), "Password does not match for extension 40"},
    };
    for (const row& r : refusals) {
        EXPECT_EQ(app_login(r.login, r.hash, ""), "false") << r.login;
        EXPECT_TRUE(log_has(r.log)) << r.log;
    }
    // The web password as its MD5 hex; with the second factor on only an
    // exempt one.
    EXPECT_NE(app_login("40@example.com", md5("web-pw-40"), ""), "false");
    ctrl_write_registry(setting::two_step_auth, str("email"), false);
    EXPECT_EQ(app_login("40@example.com", md5("web-pw-40"), ""), "false");
    EXPECT_NE(app_login("40@example.com", "app-pw", ""), "false") << "the app password needs no code";
}

TEST_F(rest_logins_test, missed_calls_within_the_span)
{
    const int64_t now = int64_t(time_ms::now().seconds());
    // Ages near the end of the span keep a margin: the count reads the
    // clock again, a second or more later on a loaded machine.
    struct row {
        int64_t age;
        const char* rd;
        const char* dl;
        const char* ct;
    } rows[] = {{10, "", "", "m"}, {86390, "", "", "m"}, {86410, "", "", "m"}, {10, "true", "", "m"},
                {10, "", "true", "m"}, {10, "", "", "i"}};
    for (const row& r : rows) {
        const int cdr = tbl_cdre.new_row(false);
        tbl_cdre.set(cdr, col::cdre::u, str(extension, 0), false);
        tbl_cdre.set(cdr, col::cdre::s, format("%d.250", format_arg_int64(now - r.age)), false);
        tbl_cdre.set(cdr, col::cdre::rd, str(r.rd), false);
        tbl_cdre.set(cdr, col::cdre::dl, str(r.dl), false);
        tbl_cdre.set(cdr, col::cdre::ct, str(r.ct), false);
    }
    EXPECT_EQ(count_missed_calls(extension, domain, 86400), 2);
}

TEST_F(rest_logins_test, the_history_folds_repeated_logins)
{
    web_session s = session_for("40@example.com", "1");
    record_web_login(c, s, true);
    record_web_login(c, s, true);
    EXPECT_EQ(tbl_weblogin.size(), 1);
    int row = tbl_weblogin.last();
    EXPECT_EQ(tbl_weblogin.get(row, col::weblogin::failures), str("2"));
    EXPECT_EQ(tbl_weblogin.get(row, col::weblogin::url), str("http:///"));
    // A success older than a day stands alone.
    tbl_weblogin.set(row, col::weblogin::stamp, format("%d.000", format_arg_int64(time_ms::now().seconds() - 90000)),
                     false);
    record_web_login(c, s, true);
    EXPECT_EQ(tbl_weblogin.size(), 2);
    // Failures after a success start a record of their own and fold.
    record_web_login(c, s, false);
    record_web_login(c, s, false);
    record_web_login(c, s, false);
    EXPECT_EQ(tbl_weblogin.size(), 3);
    row = tbl_weblogin.last();
    EXPECT_EQ(tbl_weblogin.get(row, col::weblogin::failures), str("3"));
    EXPECT_EQ(tbl_weblogin.get(row, col::weblogin::success), str());

    // System-level records, and the switch that turns recording off.
    web_session admin = session_for("admin", "");
    record_web_login(c, admin, false);
    EXPECT_EQ(tbl_weblogin.size(), 4);
    ctrl_write_registry(setting::login_storage_duration, str("0"), false);
    record_web_login(c, admin, true);
    EXPECT_EQ(tbl_weblogin.size(), 4);
}

TEST_F(rest_logins_test, old_records_are_pruned_oldest_first)
{
    const int64_t now_ms = int64_t(time_ms::now().value);
    const int64_t ages[] = {5000, 4000, 10, 3000};
    for (int64_t age : ages) {
        const int row = tbl_weblogin.new_row(false);
        tbl_weblogin.set(row, col::weblogin::domain, str("1"), false);
        tbl_weblogin.set(row, col::weblogin::stamp, format("%d.000", format_arg_int64(now_ms / 1000 - age)), false);
    }
    const int row = tbl_weblogin.new_row(false);
    tbl_weblogin.set(row, col::weblogin::domain, str("2"), false);
    tbl_weblogin.set(row, col::weblogin::stamp, str("garbage"), false);
    prune_web_logins(str("1"), 3600, now_ms);
    EXPECT_EQ(tbl_weblogin.size(), 3) << "up to the first younger record";
    prune_web_logins(str("2"), 3600, now_ms);
    EXPECT_EQ(tbl_weblogin.size(), 2) << "an unreadable stamp is older than any age";
}

TEST_F(rest_logins_test, the_listings_page_newest_first)
{
    for (int i = 0; i < 30; i++) {
        web_session s = session_for("user" + std::to_string(i), "");
        record_web_login(c, s, false);
    }
    web_session d = session_for("40@example.com", std::to_string(domain));
    record_web_login(c, d, true);
    make_session("adm", web_level_administrator, 0, 0);
    const std::string cookie = "Cookie: session=adm\r\n";
    EXPECT_EQ(body_of(request("GET", "/rest/system/weblogin", "", cookie)), "30");
    std::string page = body_of(request("GET", "/rest/system/weblogin?page=1", "", cookie));
    EXPECT_EQ(std::count(page.begin(), page.end(), '{'), 25);
    EXPECT_EQ(page.find("{\"account\":\"user29\",\"domain\":\"\","), 1u) << page;
    page = body_of(request("GET", "/rest/system/weblogin?page=3&size=10", "", cookie));
    EXPECT_EQ(std::count(page.begin(), page.end(), '{'), 10);
    EXPECT_EQ(page.find("\"account\":\"user9\""), 2u) << page;
    page = body_of(request("GET", "/rest/domain/example.com/weblogin?page=1", "", cookie));
    EXPECT_NE(page.find("\"account\":\"40@example.com\",\"url\""), std::string::npos) << page;
    EXPECT_NE(page.find("\"failures\":1,\"success\":\"true\""), std::string::npos) << page;

    // The listings are the administrators'.
    make_session("usr", web_level_user, domain, extension);
    EXPECT_EQ(status_of(request("GET", "/rest/system/weblogin", "", "Cookie: session=usr\r\n")),
              "HTTP/1.1 403 Permission Denied");
    EXPECT_EQ(status_of(request("GET", "/rest/domain/example.com/weblogin", "", "Cookie: session=usr\r\n")),
              "HTTP/1.1 403 Permission Denied");
    EXPECT_EQ(status_of(request("POST", "/rest/system/weblogin", "", cookie)), "HTTP/1.1 404 Not Found");
    EXPECT_TRUE(log_has("REST: Unsupported call for domain admins"));
}

TEST_F(rest_logins_test, acd_reports_by_days)
{
    struct row {
        const char* path;
        const char* sent;  // "" when nothing is sent
    } rows[] = {
        {"/rest/acd/50@example.com/email/a@x.com;b@x.com/30", "a@x.com;b@x.com 30 month"},
        {"/rest/acd/50@example.com/email/a@x.com/61", "a@x.com 61 quarter"},
        {"/rest/acd/50@example.com/email/a@x.com/20", "a@x.com 20 week"},
        {"/rest/acd/50@example.com/email/a@x.com/2", "a@x.com 2 day"},
        {"/rest/acd/50@example.com/email/a@x.com", "a@x.com 1 day"},
        {"/rest/acd/50@example.com/email/a@x.com/0", "a@x.com 1 day"},
        {"/rest/acd/50@example.com/email/a@x.com/abc", "a@x.com 1 day"},
        {"/rest/acd/50@example.com/email", ""},
    };
    // The chart form goes to the script with the addresses, days and period.
    tbl_domains.set(domain, col::domains::cdr_as_att, str("charts"), save::later);
    make_session("adm", web_level_domain, domain, 0);
    record_email_scripts();
    for (const row& r : rows) {
        const std::string answer = request("GET", r.path, "", "Cookie: session=adm\r\n");
        EXPECT_EQ(body_of(answer), "true") << r.path;
        const std::vector<std::string> sent = script_records();
        if (*r.sent == 0) {
            EXPECT_TRUE(sent.empty()) << r.path;
            continue;
        }
        ASSERT_EQ(sent.size(), 1u) << r.path;
        EXPECT_EQ(sent[0], "acdstat example.com 50 " + std::string(r.sent)) << r.path;
    }
    // Somebody who is not the domain's administrator gets "true" too.
    EXPECT_EQ(body_of(request("GET", "/rest/acd/50@example.com/email/a@x.com/3")), "true");
    EXPECT_TRUE(script_records().empty());
    tbl_webpages.clear();
    // Another format: the statistics fill the queue template, mailed to the
    // address.
    tbl_domains.set(domain, col::domains::cdr_as_att, str("html"), save::later);
    EXPECT_EQ(body_of(request("GET", "/rest/acd/50@example.com/email/a@x.com/2", "", "Cookie: session=adm\r\n")),
              "true");
    EXPECT_TRUE(log_has("Get ACD statistics for ", true));
    EXPECT_TRUE(log_has("Sending queue email to <a@x.com>"));
}

TEST_F(rest_logins_test, a_provider_answer_for_a_closed_connection_makes_nothing)
{
    const std::string body = "{\"email\":\"boss@example.com\",\"aud\":\"client-1\",\"email_verified\":\"true\","
                             "\"exp\":\"9999999999\"}";
    complete_identity_sign_in(str("987654 1"), str("oauth2.googleapis.com"), str("/"), 200,
                              str(body.data(), int(body.size())), http_headers());
    EXPECT_TRUE(web_sessions.empty());
}

} // namespace
