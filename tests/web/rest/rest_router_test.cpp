// The REST router through the HTTP request handler over a real loopback
// client: which paths reach a handler and which answer 404, the CORS
// preflight, the request log with its long-body rule and its fingerprints,
// and the cross-site cookie rule.
#include <string>
#include <vector>

#include "rest_test_stand.h"
#include "script/guest_login.h"
#include "support/script_probe.h"
#include "web/rest/admin_endpoints.h"
#include "web/rest/domain_objects.h"
#include "web/rest/rest_router.h"
#include "web/rest/rest_statistics.h"

namespace {

std::string text(const str& s)
{
    return std::string(s.data(), size_t(s.length()));
}

TEST(rest_path, splits_at_slashes_and_decodes_each_element)
{
    struct row {
        const char* path;
        std::vector<std::string> elements;
    } rows[] = {
        {"/rest/system/config", {"rest", "system", "config"}},
        {"rest//system///config/", {"rest", "system", "config"}},
        {"/rest/system/abc%2Fdef", {"rest", "system", "abc/def"}},
        {"/rest/a+b/%41%4a%zz%4", {"rest", "a+b", "AJ%zz%4"}},
        {"///", {}},
        {"", {}},
    };
    for (const row& r : rows) {
        std::vector<std::string> got;
        for (const str& e : split_rest_path(str(r.path)))
            got.push_back(text(e));
        EXPECT_EQ(got, r.elements) << r.path;
    }
}

TEST(rest_path, secrets_in_bodies_and_queries_become_fingerprints)
{
    const std::vector<str> session = split_rest_path(str("rest/system/session"));
    const str body("{\"name\":\"auth\",\"value\":\"admin 0123456789abcdef\"}");
    EXPECT_EQ(text(loggable_rest_body(session, body)), text(secret_fingerprint(body)));
    const std::vector<str> other = split_rest_path(str("rest/system/administrators"));
    const std::string masked =
        text(loggable_rest_body(other, str("{\"name\":\"x\",\"password\":\"p4ss\",\"list\":[{\"token\":\"t0k\"}]}")));
    EXPECT_EQ(masked.find("p4ss"), std::string::npos) << masked;
    EXPECT_EQ(masked.find("t0k"), std::string::npos) << masked;
    EXPECT_NE(masked.find("\"name\":\"x\""), std::string::npos) << masked;
    EXPECT_EQ(text(loggable_rest_body(other, str("plain text"))), "plain text");
    // An account CSV's password and PIN columns, by name, whatever their
    // place and quoting.
    const std::vector<str> addacc = split_rest_path(str("rest/domain/example.com/addacc"));
    const std::string csv = text(loggable_rest_body(
        addacc, str("{\"type\":\"\",\"csv\":\"type;alias;password;first_name\\r\\nextensions;41;\\\"Pw;1\\\";Ann\\n"
                    "extensions;42;Pw-2;\\\"Lee; Bo\\\"\\n\"}")));
    EXPECT_EQ(csv.find("Pw"), std::string::npos) << csv;
    EXPECT_NE(csv.find("type;alias;password;first_name\\nextensions;41;sha256:"), std::string::npos) << csv;
    EXPECT_NE(csv.find(";Ann\\nextensions;42;sha256:"), std::string::npos) << csv;
    EXPECT_NE(csv.find(";\\\"Lee; Bo\\\"\""), std::string::npos) << csv;
    const str plain("{\"csv1\":\"type,alias,first_name\\nextensions,41,Ann\"}");
    EXPECT_EQ(text(loggable_rest_body(addacc, plain)), text(plain));
    const std::string query = text(loggable_rest_query(str("a=1&pass=secret1&b=2&Token=xyz")));
    EXPECT_EQ(query.find("secret1"), std::string::npos) << query;
    EXPECT_EQ(query.find("xyz"), std::string::npos) << query;
    EXPECT_EQ(query.rfind("a=1&pass=sha256:", 0), 0u) << query;
}

class rest_router_test : public rest_stand {};

TEST_F(rest_router_test, paths_without_route_answer_404_once)
{
    // Paths that name no domain or account: 404 for anybody.
    const char* paths[] = {"/rest/",
                           "/rest/domain",
                           "/rest/system",
                           "/rest/nosuch/x/y",
                           "/rest/system%2Fweblogin",
                           "/rest/system/translation/en"};
    for (const char* path : paths) {
        const std::string answer = request("GET", path);
        EXPECT_EQ(status_of(answer), "HTTP/1.1 404 Not Found") << path;
        EXPECT_EQ(body_of(answer), "") << path;
        EXPECT_EQ(peer.read_for(50), "") << path << ": one answer only";
    }
    // Paths that name a domain or an account, existing or not, with no
    // route behind them: the 404 goes only to whoever may see what they
    // name; anybody else gets the same 403 as for a path with a route.
    make_session("admin", web_level_administrator, 0, 0);
    const char* named[] = {"/rest/domain/nosuch.com/extensions",
                           "/rest/domain/nosuch.com",
                           "/rest/domain/example.com",
                           "/rest/domain/self/extensions",
                           "/rest/domain/example.com/account/40",
                           "/rest/domain/example.com/account/40/list",
                           "/rest/domain/example.com/account/nobody/user_settings",
                           "/rest/user/50@example.com/messages",
                           "/rest/user/nobody@nosuch.com/registration",
                           "/rest/acd/40@example.com/wallboard",
                           "/rest/acd/nobody@example.com/wallboard",
                           "/rest/account/nobody@example.com/alias"};
    for (const char* path : named) {
        const std::string stranger = request("GET", path);
        EXPECT_EQ(status_of(stranger), "HTTP/1.1 403 Permission Denied") << path;
        EXPECT_EQ(body_of(stranger), "") << path;
        EXPECT_EQ(peer.read_for(50), "") << path << ": one answer only";
        const std::string admin = request("GET", path, "", "Cookie: session=admin\r\n");
        EXPECT_EQ(status_of(admin), "HTTP/1.1 404 Not Found") << path;
        EXPECT_EQ(peer.read_for(50), "") << path << ": one answer only";
    }
}

TEST_F(rest_router_test, each_group_reaches_its_handlers)
{
    // Empty elements are skipped and the domain is found without regard to
    // case: the handlers refuse a caller without rights (a path without
    // route would be 404).
    EXPECT_EQ(status_of(request("GET", "/rest//system///billing/")), "HTTP/1.1 403 Permission Denied");
    EXPECT_EQ(status_of(request("GET", "/rest/domain/EXAMPLE.COM/moh")), "HTTP/1.1 403 Permission Denied");
    // The translation route hands its language and file list on.
    EXPECT_EQ(status_of(request("GET", "/rest/system/translation/en/a,b")), "HTTP/1.1 200 Ok");
    // The account and ACD groups reach their handlers, which refuse a caller
    // without rights (a path without route would be 404).
    EXPECT_EQ(status_of(request("GET", "/rest/account/40@example.com/alias")), "HTTP/1.1 403 Permission Denied");
    EXPECT_EQ(status_of(request("GET", "/rest/acd/50@example.com/wallboard")), "HTTP/1.1 403 Permission Denied");
    // Recordings are routed for any account, even one that does not exist.
    EXPECT_EQ(status_of(request("GET", "/rest/user/50@example.com/recs")), "HTTP/1.1 403 Permission Denied");
    EXPECT_EQ(status_of(request("GET", "/rest/user/nobody@example.com/recs")), "HTTP/1.1 403 Permission Denied");
    // A domain object's handler answers itself: without credentials, its
    // refusal rather than the router's 404.
    EXPECT_EQ(status_of(request("GET", "/rest/domain/example.com/extensions")), "HTTP/1.1 403 Permission Denied");
    // The guest login is the script's to answer: the router sends nothing.
    listen_to_events({{"guest-login", "data"}});
    const std::string guest = "POST /rest/system/guestlogin HTTP/1.1\r\nHost: example.com\r\nContent-Length: 2\r\n\r\n{}";
    http_request_handler(c, str(guest.data(), int(guest.size())));
    EXPECT_EQ(script_records(), std::vector<std::string>{"guest-login {}"});
    EXPECT_EQ(peer.read_for(100), "");
}

TEST_F(rest_router_test, self_names_the_sessions_domain_and_account)
{
    make_session("s1", web_level_user, domain, extension);
    // The user's own domain, refused by the handler (not the router).
    EXPECT_EQ(status_of(request("GET", "/rest/domain/self/extensions", "", "Cookie: session=s1\r\n")),
              "HTTP/1.1 403 Permission Denied");
    // The user's own account: its handler answers (the router would say 404).
    EXPECT_NE(status_of(request("GET", "/rest/user/self/pwhist", "", "Cookie: session=s1\r\n")),
              "HTTP/1.1 404 Not Found");
}

TEST_F(rest_router_test, self_of_another_domain_is_refused)
{
    create_domain({str("other.com")});
    make_session("s1", web_level_user, domain, extension);
    const std::string answer =
        request("GET", "/rest/domain/other.com/account/self/update_cdrs", "", "Cookie: session=s1\r\n");
    EXPECT_EQ(status_of(answer), "HTTP/1.1 403 Permission Denied");
    EXPECT_NE(status_of(request("GET", "/rest/domain/example.com/account/self/update_cdrs", "",
                                "Cookie: session=s1\r\n")),
              "HTTP/1.1 403 Permission Denied");
}

TEST_F(rest_router_test, a_preflight_is_granted_only_to_a_session_with_its_origin)
{
    std::string answer = request("OPTIONS", "/rest/nosuch");
    EXPECT_EQ(answer, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
    web_session& s = make_session("s1", web_level_administrator, 0, 0);
    s.origin = str("https://front.example.com");
    answer = request("OPTIONS", "/rest/system/config", "",
                     "Cookie: session=s1\r\nOrigin: https://front.example.com\r\n");
    EXPECT_EQ(answer, "HTTP/1.1 200 Ok\r\nAccess-Control-Allow-Origin: https://front.example.com\r\n"
                      "Access-Control-Allow-Methods: POST, PUT, DELETE, GET, OPTIONS\r\n"
                      "Access-Control-Allow-Headers: Content-Type\r\nAccess-Control-Allow-Credentials: true\r\n"
                      "Access-Control-Max-Age: 3600\r\nContent-Length: 0\r\n\r\n");
    EXPECT_TRUE(rest_path_counts.empty()) << "a preflight is not counted";
    EXPECT_TRUE(logged("REST: OPTIONS").empty());
}

TEST_F(rest_router_test, the_log_shows_long_bodies_cut_and_secrets_as_fingerprints)
{
    request("POST", "/rest/system/config?a=1", std::string(5000, 'x'));
    auto lines = logged("REST: POST /rest/system/config");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, "REST: POST /rest/system/config?a=1...");
    EXPECT_EQ(lines[0].second, std::string(4096, 'x'));
    request("POST", "/rest/system/usage", std::string(4095, 'y'));
    lines = logged("REST: POST /rest/system/usage");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, "REST: POST /rest/system/usage");
    EXPECT_EQ(lines[0].second, std::string(4095, 'y'));

    const std::string hash = "0123456789abcdef0123456789abcdef";
    request("POST", "/rest/system/session", "{\"name\":\"auth\",\"value\":\"admin " + hash + "\"}");
    for (const auto& line : logged("REST:")) {
        EXPECT_EQ(line.first.find(hash), std::string::npos) << line.first;
        EXPECT_EQ(line.second.find(hash), std::string::npos) << line.second;
    }
}

TEST_F(rest_router_test, a_cross_site_cookie_without_origin_has_no_session)
{
    make_session("s1", web_level_administrator, 0, 0);
    std::string answer = request("GET", "/rest/system/weblogin", "", "Cookie: session=s1\r\n");
    EXPECT_EQ(status_of(answer), "HTTP/1.1 200 Ok");
    answer = request("GET", "/rest/system/weblogin", "", "Cookie: session=s1\r\nSec-Fetch-Site: cross-site\r\n");
    EXPECT_EQ(status_of(answer), "HTTP/1.1 403 Permission Denied");
    answer = request("GET", "/rest/system/weblogin", "",
                     "Cookie: session=s1\r\nSec-Fetch-Site: cross-site\r\nOrigin: https://front.example.com\r\n");
    EXPECT_EQ(status_of(answer), "HTTP/1.1 200 Ok");
}

} // namespace

TEST_F(rest_router_test, extension_secrets_are_logged_as_fingerprints)
{
    // The extension's own encrypted columns count as secrets as much as
    // the generic names do.
    for (const char* name : {"web_pass", "mb_pin", "password", "reg_pass"})
        EXPECT_TRUE(is_secret_name(str(name))) << name;
    for (const char* name : {"first_name", "display_name", "department"})
        EXPECT_FALSE(is_secret_name(str(name))) << name;
    const std::string query = text(loggable_rest_query(str("first_name=Ann&web_pass=pw-123&mb_pin=4711")));
    EXPECT_EQ(query.find("pw-123"), std::string::npos) << query;
    EXPECT_EQ(query.find("4711"), std::string::npos) << query;
    EXPECT_EQ(query.rfind("first_name=Ann&web_pass=sha256:", 0), 0u) << query;
}
