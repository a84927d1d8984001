// rest/system/session through the HTTP request handler over real loopback
// clients: the password logins of the administrators and extensions, the
// second factor, temporary passwords, the session information, switching
// the view, the language, logout, and the login tokens.
#include <regex>
#include <string>

#include "core/clock.h"
#include "core/format.h"
#include "crypto/hash.h"
#include "net/blacklist.h"
#include "pbx/account/account_mail.h"
#include "pbx/account/account_settings.h"
#include "rest_test_stand.h"
#include "pbx/mail/email_messages.h"
#include "pbx/mail/email_templates.h"
#include "support/queued_mails.h"
#include "support/web_file_rows.h"
#include "web/rest/login_tokens.h"
#include "web/rest/rest_access.h"
#include "web/rest/rest_session.h"
#include "web/rest/second_factor.h"

namespace {

std::string md5(const char* text)
{
    const str h = md5_hex(str(text));
    return std::string(h.data(), size_t(h.length()));
}

// "<code> <issued> 2nd" for a code issued seconds_ago.
str code_entry(const char* code, int64_t seconds_ago)
{
    const int64_t issued = int64_t(time_ms::now().value) - seconds_ago * 1000;
    return format("%s %d.%03d 2nd", format_arg_str(str(code)), format_arg_int64(issued / 1000),
                  format_arg_int(int(issued % 1000)));
}

class rest_session_test : public rest_stand {
protected:
    std::string post(const std::string& body, const std::string& headers = "")
    {
        return request("POST", "/rest/system/session", body, headers);
    }
    std::string auth(const std::string& value, const std::string& extra = "")
    {
        return post("{\"name\":\"auth\",\"value\":\"" + value + "\"" + extra + "}");
    }
    static std::string cookie_of(const std::string& answer)
    {
        const size_t at = answer.find("Set-Cookie: ");
        return at == std::string::npos ? std::string() : answer.substr(at + 12, answer.find("\r\n", at) - at - 12);
    }
    void set_extension(int account, const char* column, const str& value)
    {
        tbl_extensions.set(tbl_users.get(account, col::users::id).to_int(), str(column), value, save::later);
    }
};

// The session cookie stays with its own site (Lax), is never readable by
// scripts, and is Secure over HTTPS; only a login from a page of another
// site over HTTPS, which needs it cross-site, gets None.
TEST(session_cookie, attributes_by_scheme_and_origin)
{
    struct cookie_case {
        bool tls;
        const char* origin;
        const char* attributes;
    };
    const cookie_case cases[] = {
        {false, "", "; Path=/; HttpOnly; SameSite=Lax"},
        {true, "", "; Path=/; HttpOnly; SameSite=Lax; Secure"},
        {true, "https://PBX.example.com", "; Path=/; HttpOnly; SameSite=Lax; Secure"},
        {true, "https://pbx.example.com:8443", "; Path=/; HttpOnly; SameSite=Lax; Secure"},
        {true, "https://app.other.test", "; Path=/; HttpOnly; SameSite=None; Secure"},
        {true, "null", "; Path=/; HttpOnly; SameSite=None; Secure"},
        {false, "http://app.other.test", "; Path=/; HttpOnly; SameSite=Lax"},
    };
    for (const cookie_case& k : cases) {
        tcp_connection c;
        c.is_tls = k.tls;
        c.host = str("pbx.example.com");
        c.headers = std::string(k.origin).empty() ? str("Host: pbx.example.com\r\n")
                                                  : str("Host: pbx.example.com\r\nOrigin: ") + str(k.origin) + str("\r\n");
        const str cookie = session_cookie(c, str("abc"));
        EXPECT_EQ(std::string(cookie.data(), size_t(cookie.length())), std::string("session=abc") + k.attributes)
            << k.tls << " " << k.origin;
    }
}

TEST_F(rest_session_test, the_first_administrator_logs_in_from_this_machine_only)
{
    const std::string answer = auth("admin ");
    const std::string id = body_of(answer);
    EXPECT_TRUE(std::regex_match(id, std::regex("\"[0-9a-z]{20}\""))) << answer;
    EXPECT_EQ(cookie_of(answer), "session=" + id.substr(1, 20) + "; Path=/; HttpOnly; SameSite=Lax");
    EXPECT_EQ(web_sessions[str(id.substr(1, 20).c_str())].level, web_level_administrator);

    tcp_connection other;
    connection_peer from_other;
    ASSERT_TRUE(from_other.connect_from(other, "127.0.0.2"));
    const std::string refused = request(other, from_other, "POST", "/rest/system/session",
                                        "{\"name\":\"auth\",\"value\":\"admin \"}");
    EXPECT_EQ(body_of(refused), "\"\"") << refused;
    EXPECT_EQ(cookie_of(refused), "");
    EXPECT_TRUE(log_has("Login failed for admin"));
    EXPECT_GE(auth_failure_count(), 1);
}

TEST_F(rest_session_test, with_a_password_set_only_its_hash_opens)
{
    ctrl_write_registry(setting::pw_pass, md5_hex(str("root-pw")), false);
    tcp_connection other;
    connection_peer from_other;
    ASSERT_TRUE(from_other.connect_from(other, "127.0.0.2"));
    std::string answer = request(other, from_other, "POST", "/rest/system/session",
                                 "{\"name\":\"auth\",\"value\":\"admin " + md5("root-pw") + "\"}");
    EXPECT_EQ(body_of(answer).size(), 22u) << answer;
    EXPECT_EQ(body_of(auth("admin ")), "\"\"") << "the empty password nowhere";

    // The session: its information, then logout.
    const std::string cookie = "Cookie: " + cookie_of(answer).substr(0, 28) + "\r\n";
    answer = request(other, from_other, "GET", "/rest/system/session", "", cookie);
    EXPECT_NE(body_of(answer).find("\"type\":\"admin\""), std::string::npos) << answer;
    EXPECT_NE(body_of(answer).find("\"superadmin\":true"), std::string::npos) << answer;
    answer = request(other, from_other, "DELETE", "/rest/system/session", "", cookie);
    EXPECT_EQ(body_of(answer), "{}");
    answer = request(other, from_other, "GET", "/rest/system/session", "", cookie);
    EXPECT_EQ(body_of(answer).find("\"type\""), std::string::npos) << "the cookie no longer works: " << answer;
    EXPECT_NE(body_of(answer).find("\"app_store_link\""), std::string::npos) << answer;
}

TEST_F(rest_session_test, administrators_of_admins)
{
    int row = tbl_admins.new_row(false);
    tbl_admins.set(row, col::admins::name, str("sysadm"), save::later);
    tbl_admins.set(row, col::admins::password, str("sys-pw"), save::later);
    row = tbl_admins.new_row(false);
    tbl_admins.set(row, col::admins::name, str("domadm"), save::later);
    tbl_admins.set(row, col::admins::domain, str(domain, 0), save::later);
    tbl_admins.set(row, col::admins::password, str("dom-pw"), save::later);
    row = tbl_admins.new_row(false);
    tbl_admins.set(row, col::admins::name, str("nopass"), save::later);

    std::string id = body_of(auth("sysadm " + md5("sys-pw")));
    ASSERT_EQ(id.size(), 22u);
    EXPECT_EQ(web_sessions[str(id.substr(1, 20).c_str())].level, web_level_admin);
    id = body_of(auth("domadm@example.com " + md5("dom-pw")));
    ASSERT_EQ(id.size(), 22u);
    web_session& s = web_sessions[str(id.substr(1, 20).c_str())];
    EXPECT_EQ(s.level, web_level_domain);
    EXPECT_EQ(s.value(str("login_name")), str("[domadm@example.com]"));
    // The host stands in for a missing domain.
    EXPECT_EQ(body_of(auth("domadm " + md5("dom-pw"))).size(), 22u);
    EXPECT_EQ(body_of(auth("nopass ")), "\"\"");
    EXPECT_EQ(body_of(auth("nopass " + md5(""))), "\"\"");
}

TEST_F(rest_session_test, extensions_and_their_passwords)
{
    struct row {
        const char* value;
        bool success;
    } rows[] = {
        {"40@example.com HASH", true},
        {"40 HASH", true},
        {"40@example.com " "0123456789abcdef0123456789abcdef", false},
        {"41@example.com HASH", false},  // no web password
        {"40@example.com", false},
    };
    for (const row& r : rows) {
        const std::string value = std::regex_replace(r.value, std::regex("HASH"), md5("web-pw-40"));
        const std::string answer = auth(value);
        EXPECT_EQ(body_of(answer).size() == 22u, r.success) << value << ": " << answer;
    }
    EXPECT_EQ(body_of(post("{\"name\":\"auth\",\"value\":\"40@example.com\"}")), "false");
    EXPECT_EQ(body_of(post("not json")), "false");

    // A login that names no account but an extension's e-mail address.
    set_account_setting(extension, str("email_address"), str("Forty <forty@mail.example.net>"));
    EXPECT_EQ(body_of(auth("forty@mail.example.net " + md5("web-pw-40"))).size(), 22u);
    // Switched off, it logs in by neither its address nor its name.
    tbl_users.set(extension, col::users::disabled, str("true"), save::later);
    EXPECT_EQ(find_account_by_email(str("forty@mail.example.net")), 0);
    EXPECT_EQ(body_of(auth("forty@mail.example.net " + md5("web-pw-40"))), "\"\"");
    EXPECT_EQ(body_of(auth("40@example.com " + md5("web-pw-40"))), "\"\"");
    tbl_users.set(extension, col::users::disabled, str(), save::later);
    set_account_setting(extension, str("email_address"), str());

    // The app password, as sent and as its MD5 hex.
    set_extension(extension, "app_pass", str("app-pw"));
    EXPECT_EQ(body_of(auth("40@example.com app-pw")).size(), 22u);
    EXPECT_EQ(body_of(auth("40@example.com " + md5("app-pw"))).size(), 22u);

    // A stored login: the MD5 of login, web password, nonce, start and
    // lifetime, until start + lifetime.
    const std::string now = std::to_string(time_ms::now().seconds());
    const std::string digest = md5(("40@example.comweb-pw-40nonce1" + now + "600").c_str());
    std::string upper = digest;
    for (char& ch : upper)
        ch = char(toupper(ch));
    EXPECT_EQ(body_of(auth("40@example.com " + upper + " true nonce1 " + now + " 600")).size(), 22u);
    EXPECT_EQ(body_of(auth("40@example.com " + digest + " true nonce1 " + now + " -5")), "\"\"");
}

TEST_F(rest_session_test, the_second_factor)
{
    ctrl_write_registry(setting::two_step_auth, str("email sms"), false);
    ctrl_write_registry(setting::email_smtp, str("smtp.example.com"), false);
    set_extension(extension, "email_address", str("forty@example.com"));
    std::string answer = auth("40@example.com " + md5("web-pw-40"));
    EXPECT_EQ(body_of(answer), "{\"2fac\":\"email\"}");
    EXPECT_EQ(cookie_of(answer), "");

    // A code is mailed (its template shows it as "secret") and stored.
    const int page = put_web_file(str("email_twofactor.htm"), str("<title>Your code</title> {ssi variable secret}\n"));
    hold_queued_mails();
    answer = post("{\"name\":\"2fac\",\"value\":\"40@example.com\",\"method\":\"email\",\"hash\":\"" +
                  md5("web-pw-40") + "\"}");
    EXPECT_EQ(body_of(answer), "true");
    ASSERT_EQ(queued_mails().size(), 1u);
    EXPECT_EQ(queued_mails()[0].recipients, std::vector<std::string>{"<forty@example.com>"});
    const str body = queued_mails()[0].body;
    EXPECT_TRUE(std::regex_match(std::string(body.data(), size_t(body.length())),
                                 std::regex("<title>Your code</title> [0-9]{6}")))
        << std::string(body.data(), size_t(body.length()));
    EXPECT_EQ(queued_mails()[0].subject, str("Your code"));
    tbl_webpages.delete_row(page);
    // By SMS without a sender number: refused.
    EXPECT_EQ(body_of(post("{\"name\":\"2fac\",\"value\":\"40@example.com\",\"method\":\"sms\",\"hash\":\"" +
                           md5("web-pw-40") + "\"}")),
              "false");
    EXPECT_EQ(body_of(post("{\"name\":\"2fac\",\"value\":\"40@example.com\",\"method\":\"fax\",\"hash\":\"" +
                           md5("web-pw-40") + "\"}")),
              "false");
    EXPECT_EQ(body_of(post("{\"name\":\"2fac\",\"value\":\"40@example.com\",\"method\":\"email\",\"hash\":\"x\"}")),
              "false");
    // Nor without a sender address: nothing can be queued, nothing stored.
    const str pending = get_account_setting(extension, str("web_recover"));
    ctrl_write_setting(setting::email_from, str());
    EXPECT_EQ(body_of(post("{\"name\":\"2fac\",\"value\":\"40@example.com\",\"method\":\"email\",\"hash\":\"" +
                           md5("web-pw-40") + "\"}")),
              "false");
    EXPECT_EQ(get_account_setting(extension, str("web_recover")), pending);
    EXPECT_EQ(queued_mails().size(), 1u);

    // A code ten seconds old logs in once.
    set_extension(extension, "web_recover", code_entry("123456", 10));
    answer = auth("40@example.com " + md5("web-pw-40"), ",\"secret\":\"123456\"");
    EXPECT_EQ(body_of(answer).size(), 22u) << answer;
    answer = auth("40@example.com " + md5("web-pw-40"), ",\"secret\":\"123456\"");
    EXPECT_EQ(body_of(answer), "{\"2fac\":\"email\"}") << "a code passes once";
}

TEST_F(rest_session_test, codes_by_their_age_and_their_wrong_entries)
{
    ctrl_write_registry(setting::two_step_auth, str("email"), false);
    struct row {
        int64_t age;
        bool passes;
    } rows[] = {{3, false}, {10, true}, {599, true}, {601, false}};
    for (const row& r : rows) {
        set_extension(extension, "web_recover", code_entry("654321", r.age));
        EXPECT_EQ(check_second_factor(extension, str("654321")), r.passes) << r.age;
    }
    // Five wrong entries kill the code.
    set_extension(extension, "web_recover", code_entry("654321", 10));
    for (int i = 0; i < 4; i++)
        EXPECT_FALSE(check_second_factor(extension, str("000000")));
    EXPECT_TRUE(check_second_factor(extension, str("654321"))) << "four wrong entries leave it";
    set_extension(extension, "web_recover", code_entry("654321", 10));
    for (int i = 0; i < 5; i++)
        EXPECT_FALSE(check_second_factor(extension, str("000000")));
    EXPECT_FALSE(check_second_factor(extension, str("654321"))) << "the fifth wrong entry killed it";
    // A new code starts from no wrong entries.
    set_extension(extension, "web_recover", code_entry("111111", 10));
    for (int i = 0; i < 3; i++)
        EXPECT_FALSE(check_second_factor(extension, str("000000")));
    set_extension(extension, "web_recover", code_entry("222222", 10));
    for (int i = 0; i < 4; i++)
        EXPECT_FALSE(check_second_factor(extension, str("000000")));
    EXPECT_TRUE(check_second_factor(extension, str("222222")));

    // A strong web password needs no code: 16 characters of the token
    // alphabet with more than 8 distinct ones.
    struct strong_row {
        const char* password;
        bool exempt;
    } strong[] = {{"abcdefghi1234567", true}, {"aabbccddeeffgghh", false}, {"abcdefgh12345678", true},
                  {"abcdabcdabcdabcd", false}, {"abcdefghi123456", false}, {"abcdefghi12345 7", false}};
    for (const strong_row& r : strong) {
        set_extension(extension, "web_pass", str(r.password));
        EXPECT_EQ(check_second_factor(extension, str()), r.exempt) << r.password;
    }
}

TEST_F(rest_session_test, a_temporary_password_logs_in_once)
{
    ctrl_write_registry(setting::email_smtp, str("smtp.example.com"), false);
    set_extension(extension, "email_address", str("forty@example.com"));
    const int page =
        put_web_file(str("email_pwreset.htm"), str("{ssi variable minutes} minutes: {ssi variable password}"));
    hold_queued_mails();
    EXPECT_EQ(body_of(post("{\"name\":\"reset\",\"value\":\"40@example.com\"}")), "true");
    tbl_webpages.delete_row(page);
    ASSERT_EQ(queued_mails().size(), 1u);
    const str body = queued_mails()[0].body;
    ASSERT_EQ(body.substr(0, 12), str("60 minutes: ")) << std::string(body.data(), size_t(body.length()));
    const str sent = body.substr_from(12);
    const std::string password(sent.data(), size_t(sent.length()));
    EXPECT_EQ(password.size(), 16u);
    EXPECT_EQ(body_of(auth("40@example.com " + md5(password.c_str()))).size(), 22u);
    EXPECT_TRUE(log_has("User 40 logged in with temporary password"));
    EXPECT_EQ(get_account_setting(extension, str("web_recover")), str("true"));
    EXPECT_EQ(body_of(auth("40@example.com " + md5(password.c_str()))), "\"\"") << "only once";
    EXPECT_EQ(body_of(auth("40@example.com " + md5("web-pw-40"))).size(), 22u) << "the old password still works";

    ctrl_write_registry(setting::recovery_duration, str("0"), false);
    EXPECT_EQ(body_of(post("{\"name\":\"reset\",\"value\":\"40@example.com\"}")), "false");
    ctrl_write_registry(setting::recovery_duration, str("3600"), false);
    set_extension(extension, "email_address", str());  // no address: no mail, no reset
    EXPECT_EQ(body_of(post("{\"name\":\"reset\",\"value\":\"40@example.com\"}")), "false");
    // No sender address: the mail cannot be queued, so no reset either.
    set_extension(extension, "email_address", str("forty@example.com"));
    set_extension(extension, "web_recover", str());
    ctrl_write_setting(setting::email_from, str());
    EXPECT_EQ(body_of(post("{\"name\":\"reset\",\"value\":\"40@example.com\"}")), "false");
    EXPECT_EQ(get_account_setting(extension, str("web_recover")), str());
    EXPECT_EQ(queued_mails().size(), 1u);
}

TEST_F(rest_session_test, switching_the_view_and_the_language)
{
    create_domain({str("other.com")});
    const int other = find_domain_alias(str("other.com"));
    make_session("s1", web_level_admin, domain, 0);
    const std::string cookie = "Cookie: session=s1\r\n";
    EXPECT_EQ(body_of(post("{\"name\":\"domain\",\"value\":\"example.com\"}", cookie)), "false") << "already viewed";
    EXPECT_EQ(body_of(post("{\"name\":\"domain\",\"value\":\"other.com\"}", cookie)), "true");
    EXPECT_EQ(web_sessions[str("s1")].value(str("domain")), str(other, 0));
    EXPECT_EQ(body_of(post("{\"name\":\"domain\",\"value\":\"example.com\"}", cookie)), "true");
    EXPECT_EQ(body_of(post("{\"name\":\"id\",\"value\":\"40\"}", cookie)), "true");
    EXPECT_EQ(web_sessions[str("s1")].value(str("id")), str(extension, 0));
    EXPECT_EQ(body_of(post("{\"name\":\"id\",\"value\":\"nobody\"}", cookie)), "false");
    EXPECT_EQ(body_of(post("{\"name\":\"domain\",\"value\":\"\"}", cookie)), "true");
    EXPECT_EQ(web_sessions[str("s1")].value(str("domain")), str());

    EXPECT_EQ(body_of(post("{\"name\":\"lang\",\"value\":\"de\"}", cookie)), "true");
    EXPECT_EQ(body_of(post("{\"name\":\"lang\",\"value\":\"../x\"}", cookie)), "false");
    EXPECT_EQ(body_of(post("{\"name\":\"lang\",\"value\":\"abcdefghijklmnopq\"}", cookie)), "false");
    EXPECT_EQ(body_of(post("{\"name\":\"lang\",\"value\":\"de\"}")), "false") << "no session";

    // A user may not switch the domain.
    make_session("s2", web_level_user, domain, extension);
    EXPECT_EQ(body_of(post("{\"name\":\"domain\",\"value\":\"other.com\"}", "Cookie: session=s2\r\n")), "false");
    EXPECT_EQ(body_of(post("{\"name\":\"nosuch\"}")), "false");
    EXPECT_EQ(body_of(request("DELETE", "/rest/system/session")), "{}") << "logout without a session";
    EXPECT_EQ(status_of(request("PATCH", "/rest/system/session")), "HTTP/1.1 404 Not Found");
}

TEST_F(rest_session_test, login_tokens_are_redeemed_once)
{
    make_session("adm", web_level_administrator, 0, 0);
    const std::string cookie = "Cookie: session=adm\r\n";
    std::string token = body_of(post("{\"name\":\"3rd\",\"domain\":\"example.com\",\"username\":\"40\"}", cookie));
    ASSERT_TRUE(std::regex_match(token, std::regex("\"[0-9a-z]{20}\""))) << token;
    token = token.substr(1, 20);
    const auto entry = authorized_tokens.find(str(token.c_str()));
    ASSERT_NE(entry, authorized_tokens.end());
    EXPECT_GT(entry->second.expiry.ms_left(), 29000);
    EXPECT_LE(entry->second.expiry.ms_left(), 30000);

    tcp_connection browser;
    connection_peer from_browser;
    ASSERT_TRUE(from_browser.connect(browser));
    std::string answer = request(browser, from_browser, "POST", "/rest/system/session",
                                 "{\"name\":\"session\",\"value\":\"" + token + "\"}");
    EXPECT_EQ(body_of(answer), "true");
    const std::string id = cookie_of(answer).substr(8, 20);
    EXPECT_EQ(web_sessions[str(id.c_str())].level, web_level_user);
    EXPECT_TRUE(web_sessions[str(id.c_str())].expiry_timer.is_armed()) << "the session expires at once";
    answer = request(browser, from_browser, "POST", "/rest/system/session",
                     "{\"name\":\"session\",\"value\":\"" + token + "\"}");
    EXPECT_EQ(body_of(answer), "false") << "used";

    // A token whose 30 seconds passed: the timer's work removes it.
    token = body_of(post("{\"name\":\"3rd\",\"domain\":\"example.com\"}", cookie)).substr(1, 20);
    EXPECT_EQ(web_sessions.size(), 2u);
    expire_login_token(str(token.c_str()));
    EXPECT_EQ(body_of(post("{\"name\":\"session\",\"value\":\"" + token + "\"}")), "false");

    EXPECT_EQ(status_of(post("{\"name\":\"3rd\",\"domain\":\"example.com\",\"username\":\"nobody\"}", cookie)),
              "HTTP/1.1 404 Not Found");
    EXPECT_EQ(body_of(post("{\"name\":\"3rd\",\"admin\":true}", cookie)).size(), 22u);
    // A system-level administrator cannot have a main administrator's
    // token, nor can anybody without a session.
    make_session("lvl1", web_level_admin, 0, 0);
    EXPECT_EQ(body_of(post("{\"name\":\"3rd\",\"admin\":true}", "Cookie: session=lvl1\r\n")), "false");
    EXPECT_EQ(body_of(post("{\"name\":\"3rd\",\"domain\":\"example.com\"}")), "false");
}

TEST_F(rest_session_test, the_session_information)
{
    // Without a session: the login page's members, and nothing stored.
    std::string body = body_of(request("GET", "/rest/system/session"));
    EXPECT_TRUE(std::regex_match(body, std::regex("\\{\"lang\":\"[a-z]*\",\"secure\":\"\",\"app_store_link\":\"[^\"]*\","
                                                   "\"app_store_link2\":\"[^\"]*\",\"pwreset\":false,\"twostep\":\"\"\\}")))
        << body;
    EXPECT_TRUE(web_sessions.empty());

    // A user's session: its role, its account and domain, the defaults.
    tbl_domains.set(domain, col::domains::country_code, str("49"), save::later);
    tbl_domains.set(domain, col::domains::mb_pinsize, str("0"), save::later);
    web_session& s = make_session("u1", web_level_user, domain, extension);
    s.value(str("login_id")) = str(extension, 0);
    s.value(str("login_domain")) = str(domain, 0);
    s.value(str("editmode")) = str("true");
    body = body_of(request("GET", "/rest/system/session", "", "Cookie: session=u1\r\n"));
    for (const char* member : {"\"type\":\"user\"", "\"superadmin\":false", "\"edit\":true", "\"cuser\":\"40\"",
                               "\"cdomain\":\"example.com\"", "\"luser\":\"40\"", "\"ldomain\":\"example.com\"",
                               "\"country\":\"49\"", "\"pinlength\":4", "\"recording\":", "\"teams\":true",
                               "\"hosted\":true", "\"standby\":false", "\"cdav_redirect\":\"urn:ietf:wg:oauth:2.0:oob\"",
                               "\"duration\":3600", "\"pwreset\":false", "\"twostep\":\"\""})
        EXPECT_NE(body.find(member), std::string::npos) << member << " in " << body;
    EXPECT_EQ(body.rfind("{\"lang\":", 0), 0u) << body;
    EXPECT_FALSE(web_sessions[str("u1")].value(str("lang")).is_empty()) << "the host domain's language is kept";

    // Recovery is on once mail goes out and an account has an address.
    ctrl_write_registry(setting::email_global, str("cloud"), false);
    set_account_setting(extension, str("email_address"), str("forty@example.com"));
    body = body_of(request("GET", "/rest/system/session"));
    EXPECT_NE(body.find("\"pwreset\":true"), std::string::npos) << body;
    set_account_setting(extension, str("email_address"), str());
}

} // namespace
