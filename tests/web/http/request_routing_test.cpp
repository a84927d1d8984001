// The request routing, request by request over a real loopback client: the
// version and "Connection" close rules, the cookie session, the host check,
// responses dropped, Origin against the session, accepted encodings, query
// and form parameters, files straight from the store, and the loop answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/access_list.h"
#include "net/blacklist.h"
#include "support/log_capture.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/threads.h"
#include "web/connection/connection_input.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "web/http/later_branches.h"
#include "web/http/request_routing.h"
#include "support/connection_test_peer.h"

namespace {

class request_routing_test : public ::testing::Test {
protected:
    static void SetUpTestSuite() { init_tables(); }
    void SetUp() override
    {
        registry_assign_defaults();
        start_log_capture();
        ctrl_run_mutex.lock("request_routing_test", 1);
        web_sessions.clear();
        ASSERT_TRUE(peer.connect(c));
    }
    void TearDown() override
    {
        for (int row : rows)
            tbl_webpages.delete_row(row);
        web_sessions.clear();
        ctrl_run_mutex.unlock("request_routing_test", 2);
        stop_log_capture();
        registry_assign_defaults();
    }
    std::string ask(const std::string& request)
    {
        http_request_handler(c, str(request.data(), int(request.size())));
        return peer.read_answer();
    }
    void add_page(const char* name, const char* content, const char* stamp)
    {
        const int row = tbl_webpages.new_row(false);
        tbl_webpages.set(row, col::webpages::name, str(name), save::later);
        tbl_webpages.set(row, col::webpages::content, str(content), save::later);
        tbl_webpages.set(row, col::webpages::timestamp, str(stamp), save::later);
        rows.push_back(row);
    }
    std::vector<int> rows;
    tcp_connection c;
    connection_peer peer;
};

TEST_F(request_routing_test, versions_and_connection_items_close)
{
    struct close_case {
        const char* request;
        bool closes;
    };
    const std::vector<close_case> cases = {
        {"GET /img/a.htm HTTP/1.0\r\nHost: x\r\nConnection: keep-alive\r\n\r\n", true},
        {"GET /img/a.htm HTTP/1.1\r\nHost: x\r\n\r\n", false},
        {"GET /img/a.htm HTTP/1.1\r\nHost: x\r\nConnection: keep-alive, Close\r\n\r\n", true},
        {"GET /img/a.htm HTTP/2.0\r\nHost: x\r\n\r\n", false},
    };
    for (const close_case& k : cases) {
        c.close_after_response = false;
        const std::string answer = ask(k.request);
        EXPECT_NE(answer.find(" 404 Not Found\r\n"), std::string::npos) << answer;
        EXPECT_EQ(c.close_after_response, k.closes) << k.request;
    }
    const uint64_t before = http_request_count;
    ask("GET /img/b.htm HTTP/1.1\r\n\r\n");
    EXPECT_EQ(http_request_count, before + 1);
}

TEST_F(request_routing_test, responses_hosts_and_loops)
{
    http_request_handler(c, str("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
    EXPECT_EQ(peer.read_for(200), "");

    ctrl_write_registry(setting::ignore_wrong_domain, str("true"), false);
    ctrl_write_registry(setting::sys_adr, str("PBX.example.com"), false);
    std::string answer = ask("GET /img/a.htm HTTP/1.1\r\nHost: nowhere.example:8080\r\n\r\n");
    EXPECT_NE(answer.find("<b>Please use a valid domain name.</b>"), std::string::npos) << answer;
    answer = ask("GET /img/a.htm HTTP/1.1\r\nHost: pbx.EXAMPLE.com\r\n\r\n");
    EXPECT_EQ(answer.find("valid domain"), std::string::npos) << answer;
    ctrl_write_registry(setting::ignore_wrong_domain, str("false"), false);

    answer = ask("GET /x.cgi?a=1 HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(answer.rfind("HTTP/1.1 500 Loop Detected\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("<b>Request would create a loop</b>"), std::string::npos);

    answer = ask("GET /.well-known/acme-challenge/tok HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 Ok\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("Content-Type: application/octet-stream\r\n"), std::string::npos);
}

TEST_F(request_routing_test, the_cookie_session_and_its_origin)
{
    web_session& login = web_sessions[str("abc")];
    login.level = web_level_login;
    // A login session adopts an Origin only on the session endpoint.
    std::string answer = ask("GET /img/a.htm HTTP/1.1\r\nHost: x\r\nCookie: lang=en; session=abc-123\r\nOrigin: https://o.example\r\n\r\n");
    EXPECT_EQ(answer, "HTTP/1.1 403 Forbidden\r\nContent-Type: \r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(c.session_id, str("abc"));
    EXPECT_TRUE(log_has("Request from domain https://o.example is not the same like "));

    web_session& user = web_sessions[str("u1")];
    user.level = web_level_user;
    user.value(str("id")) = str("77");
    user.value(str("domain")) = str("4");
    answer = ask("GET /img/a.htm HTTP/1.1\r\nHost: x\r\nCookie: session=u1\r\nOrigin: https://o.example\r\n\r\n");
    EXPECT_NE(answer.find(" 404 Not Found"), std::string::npos) << answer;
    EXPECT_EQ(web_sessions[str("u1")].origin, str("https://o.example"));
    EXPECT_EQ(web_sessions[str("u1")].values[str("scheme")], str("http://"));
    EXPECT_EQ(web_sessions[str("u1")].values[str("filename")], str("img/a.htm"));
    EXPECT_NE(answer.find("Access-Control-Allow-Origin: https://o.example\r\n"), std::string::npos) << answer;
    answer = ask("GET /img/a.htm HTTP/1.1\r\nHost: x\r\nCookie: session=u1\r\nOrigin: https://evil.example\r\n\r\n");
    EXPECT_EQ(answer.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u);
    answer = ask("GET /img/a.htm HTTP/1.1\r\nHost: x\r\nCookie: session=u1\r\n\r\n");
    EXPECT_NE(answer.find(" 404 Not Found"), std::string::npos);
}

TEST_F(request_routing_test, encodings_and_parameters)
{
    struct encoding_case {
        const char* header;
        const char* accepted;
    };
    const std::vector<encoding_case> cases = {
        {"gzip, deflate", "deflate"}, {"gzip", ""}, {"deflate;q=0.5", ""}, {"DEFLATE", ""}, {"br,deflate ", "deflate"}};
    for (const encoding_case& k : cases) {
        ask(std::string("GET /img/a.htm HTTP/1.1\r\nHost: x\r\nAccept-Encoding: ") + k.header + "\r\n\r\n");
        EXPECT_EQ(c.accept_encoding, str(k.accepted)) << k.header;
    }
    ask("POST /img/form.htm?name=query&q=1 HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded; charset=utf-8\r\n"
        "Content-Length: 15\r\n\r\nname=body&f=a+b");
    EXPECT_EQ(c.params[str("name")], str("body"));
    EXPECT_EQ(c.params[str("q")], str("1"));
    EXPECT_EQ(c.params[str("f")], str("a b"));
}

TEST_F(request_routing_test, files_straight_from_the_store)
{
    add_page("css/site.css", "body{}", "Tue, 01 Dec 2026 10:00:00 GMT");
    add_page("robots.txt", "User-agent: *", "");
    std::string answer = ask("GET /css/site.css HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 Ok\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("Content-Type: text/css\r\n\r\nbody{}"), std::string::npos) << answer;
    answer = ask("GET /robots.txt HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_NE(answer.find("Content-Type: text/plain\r\n"), std::string::npos) << answer;
    // Not a safe tftp path, not a public page: the welcome page instead.
    http_request_handler(c, str("GET /tftp/../x HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_TRUE(c.slowed);
    c.slowed = false;
    c.flush();
    answer = peer.read_answer();
    EXPECT_EQ(answer.rfind("HTTP/1.1 302 Moved Temporarily\r\nLocation: /welcome.htm\r\n", 0), 0u) << answer;
}

TEST_F(request_routing_test, the_rest_of_the_chain)
{
    add_page("welcome.htm", "<p>welcome</p>", "");
    add_page("fonts/a.woff", "FONT", "");
    // Without a session: public pages, "/" as the welcome page.
    std::string answer = ask("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_NE(answer.find("\r\n\r\n<p>welcome</p>"), std::string::npos) << answer;
    answer = ask("GET /fonts/a.woff HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_NE(answer.find("\r\n\r\nFONT"), std::string::npos) << answer;
    http_request_handler(c, str("GET /usr_index.htm?auth=digest HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_TRUE(c.slowed) << "redirected";
    c.slowed = false;
    c.flush();
    EXPECT_EQ(peer.read_answer().rfind("HTTP/1.1 302 ", 0), 0u);

    // With a domain administrator's session: downloads of administrators
    // are declined and reach the general handling.
    web_session& domain_admin = web_sessions[str("d2")];
    domain_admin.level = web_level_domain;
    domain_admin.value(str("domain")) = str("3");
    answer = ask("GET /pbx.tar HTTP/1.1\r\nHost: x\r\nCookie: session=d2\r\n\r\n");
    EXPECT_EQ(answer.find("accesslist/"), std::string::npos) << answer;
    EXPECT_NE(answer.find(" 404 Not Found"), std::string::npos) << answer;
    EXPECT_TRUE(c.session_id.is_empty()) << "each answered request ends the binding";
    http_request_handler(c, str("PUT /x.htm HTTP/1.1\r\nHost: x\r\nCookie: session=d2\r\nContent-Length: 0\r\n\r\n"));
    EXPECT_EQ(peer.read_until("</html>\n"), "<html>Unknown request</html>\n");
    // A GET with parameters is a form post: a field of no form kind changes
    // nothing and the page is answered.
    answer = ask("GET /reg_index.htm?x=1 HTTP/1.1\r\nHost: x\r\nCookie: session=d2\r\n\r\n");
    EXPECT_NE(answer.find("File reg_index.htm not found."), std::string::npos) << answer;
    ask("POST /up.htm HTTP/1.1\r\nHost: x\r\nCookie: session=d2\r\nContent-Type: multipart/form-data; boundary=abc\r\n"
        "Content-Length: 0\r\n\r\n");
    EXPECT_TRUE(log_has("multipart/form-data: Could not find end abc in body"));

    // An administrator gets the archive.
    web_sessions[str("a0")].level = web_level_administrator;
    answer = ask("GET /pbx.tar HTTP/1.1\r\nHost: x\r\nCookie: session=a0\r\n\r\n");
    EXPECT_NE(answer.find("\r\n\r\naccesslist/"), std::string::npos) << "the backup's first folder";
    EXPECT_NE(answer.find("Content-Type: application/x-tar\r\n"), std::string::npos) << answer;
}

// Basic credentials that name no extension ("nobody:nothing" here; a
// phone's MAC address and password on every provisioning request) are the
// business of the route that checks them: the prelude, which looks for an
// extension's web password only, counts no failed login for them.
TEST_F(request_routing_test, basic_credentials_of_no_extension_are_left_to_their_route)
{
    const int before = auth_failure_count();
    ask("GET /img/a.png HTTP/1.1\r\nHost: x\r\nAuthorization: Basic bm9ib2R5Om5vdGhpbmc=\r\n\r\n");
    EXPECT_EQ(c.account_id, 0);
    EXPECT_EQ(auth_failure_count(), before);
}

} // namespace
