// The administrators' small tools against the started program with curl:
// an outbound HTTP request relayed from a local web server, scripts that
// only the main administrator runs, the address and port a client is told,
// what the web interface may show on a single "localhost" tenant, its
// texts without login, and made-up call records for demonstrations.
#include <memory>
#include <string>

#include "system/program_runner.h"
#include "rest_program.h"
#include "served_pbx.h"
#include "support/missing_tool.h"
#include "support/sipp_run.h"
#include "system/system_fixture.h"

namespace {

class admin_web_program : public system_test {
protected:
    void TearDown() override
    {
        server.reset();
        system_test::TearDown();
    }

    void start()
    {
        server = std::make_unique<served_pbx>([] {});
        ASSERT_NE(prepare_call_tables("localhost", {{"40", "secret-40", ""}}, {}, {}), 0);
        std::string why;
        ASSERT_TRUE(start_rest_program(*server, sip_port, http_port, why)) << why;
        // The first password, from this machine.
        ASSERT_EQ(curl("admin:", "POST", "rest/system/config", "{\"pw_pass\":\"Root-pw-1234\"}"), "200");
    }

    // The answer's status code; its body goes to body.txt, its head to
    // head.txt.
    std::string curl(const std::string& credentials, const std::string& method, const std::string& path,
                     const std::string& body)
    {
        return rest_curl(http_port, {.credentials = credentials,
                                     .method = method,
                                     .path = path,
                                     .body = body,
                                     .head_file = "head.txt",
                                     .max_seconds = 60});
    }
    std::string answer() { return rest_answer(); }
    // Whether the body is one JSON value (python's parser says so).
    bool answer_is_json()
    {
        return run_command("/usr/bin/python3 -c 'import json; json.load(open(\"body.txt\")); print(\"ok\")' 2>&1") ==
               "ok\n";
    }

    const std::string root = "admin:Root-pw-1234";
    std::unique_ptr<served_pbx> server;
    int sip_port = 0, http_port = 0;
};

TEST_F(admin_web_program, an_outbound_request_is_relayed_with_code_body_and_headers)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start());
    auto peer = std::make_unique<sipp_run>("/usr/bin/python3 " + std::string(PBX_TEST_DATA) +
                                           "/web/answer_peer.py peer-port peer-stop");
    struct peer_stop {
        ~peer_stop() { write_whole("peer-stop", ""); }
    } stop_peer;
    ASSERT_TRUE(wait_until([&] { return !read_whole("peer-port").empty(); }, 60000)) << peer->output;
    const std::string url = "http://127.0.0.1:" + read_whole("peer-port");

    ASSERT_EQ(curl(root, "POST", "rest/system/http",
                   "{\"url\":\"" + url + "/hook?x=1\",\"method\":\"PUT\",\"body\":\"hello\","
                   "\"header\":\"X-Test: one\\r\\nContent-Type: text/plain\"}"),
              "200");
    const std::string relayed = answer();
    EXPECT_EQ(relayed.rfind("{\"code\":201,\"data\":\"PUT /hook?x=1 one hello\",\"headers\":[", 0), 0u) << relayed;
    EXPECT_NE(relayed.find("{\"name\":\"X-Reply\",\"value\":\"yes\"}"), std::string::npos) << relayed;
    EXPECT_NE(relayed.find("{\"name\":\"Content-Type\",\"value\":\"text/plain\"}"), std::string::npos) << relayed;
    EXPECT_TRUE(answer_is_json()) << relayed;

    // No method is a GET.
    ASSERT_EQ(curl(root, "POST", "rest/system/http", "{\"url\":\"" + url + "/plain\"}"), "200");
    EXPECT_EQ(answer().rfind("{\"code\":201,\"data\":\"GET /plain None \",", 0), 0u) << answer();

    // A request the web client refuses is answered at once; one that
    // fails on the way carries the web client's own status.
    ASSERT_EQ(curl(root, "POST", "rest/system/http", "{\"url\":\"\"}"), "200");
    EXPECT_EQ(answer(), "{\"code\":0,\"data\":\"\",\"headers\":[]}");
    const int closed = free_tcp_port();
    ASSERT_EQ(curl(root, "POST", "rest/system/http",
                   "{\"url\":\"http://127.0.0.1:" + std::to_string(closed) + "/\"}"),
              "200");
    EXPECT_EQ(answer(), "{\"code\":500,\"data\":\"\",\"headers\":[]}");

    EXPECT_EQ(curl("", "POST", "rest/system/http", "{\"url\":\"" + url + "/\"}"), "403");
}

TEST_F(admin_web_program, scripts_addresses_and_what_the_interface_shows)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start());

    // Scripts: the main administrator only.
    ASSERT_EQ(curl(root, "POST", "rest/system/administrators", "[{\"name\":\"ops\",\"password\":\"Ops-pw-1234\"}]"),
              "200");
    const std::string ops = "ops:Ops-pw-1234";
    EXPECT_EQ(curl(ops, "GET", "rest/system/getip", ""), "200");
    EXPECT_EQ(curl(ops, "POST", "rest/system/script", "var a = 1;"), "403");
    EXPECT_NE(read_whole("head.txt").find("403 Permission denied"), std::string::npos) << read_whole("head.txt");
    EXPECT_EQ(answer(), "");
    EXPECT_EQ(curl(root, "POST", "rest/system/script", "var a = 1; a += 1;"), "200");
    EXPECT_EQ(answer(), "true");
    EXPECT_EQ(curl(root, "POST", "rest/system/script", "var = ;"), "200");
    EXPECT_EQ(answer(), "false");
    EXPECT_TRUE(server->output_has("Compilation failed: ", 30000));

    // The address toward this machine and the port of the web server.
    EXPECT_EQ(curl(root, "GET", "rest/system/getip/127.0.0.1", ""), "200");
    EXPECT_EQ(answer(), "{\"ip\":\"127.0.0.1\",\"port\":" + std::to_string(http_port) + "}");

    // A single tenant under "localhost": the CPE classes stay visible.
    EXPECT_EQ(curl("", "GET", "rest/system/css", ""), "200");
    const std::string css = answer();
    EXPECT_EQ(css.rfind(".pbx-router{display:none !important}\n.pbx-iop{display:none !important}\n", 0), 0u) << css;
    EXPECT_NE(css.find(".pbx-sys-admin{"), std::string::npos) << css;
    EXPECT_EQ(css.find(".pbx-cpe{"), std::string::npos) << css;
    EXPECT_NE(read_whole("head.txt").find("Content-Type: text/css"), std::string::npos);
    EXPECT_EQ(curl(root, "GET", "rest/system/css", ""), "200");
    EXPECT_EQ(answer().find(".pbx-super-admin{"), std::string::npos) << answer();
    EXPECT_EQ(curl(ops, "GET", "rest/system/css", ""), "200");
    EXPECT_NE(answer().find(".pbx-super-admin{"), std::string::npos) << answer();
    EXPECT_EQ(answer().find(".pbx-sys-admin{"), std::string::npos) << answer();

    EXPECT_EQ(curl("", "GET", "rest/system/visibility", ""), "200");
    EXPECT_EQ(answer().find("\"lang\""), std::string::npos) << answer();
    EXPECT_NE(answer().find("\"password_policy\":\"medium\"}"), std::string::npos) << answer();
    EXPECT_EQ(curl(root, "GET", "rest/system/visibility?domain=localhost&user=40", ""), "200");
    const std::string seen = answer();
    EXPECT_NE(seen.find("\"pinlength\":"), std::string::npos) << seen;
    EXPECT_NE(seen.find("\"ani_dom_admin\":\"true\""), std::string::npos) << seen;
    EXPECT_NE(seen.find("\"lang\":"), std::string::npos) << seen;
    EXPECT_TRUE(answer_is_json()) << seen;

    // A second tenant hides them.
    ASSERT_EQ(curl(root, "POST", "rest/system/domains", "[\"other.test\"]"), "200");
    EXPECT_EQ(curl("", "GET", "rest/system/css", ""), "200");
    EXPECT_NE(answer().find(".pbx-cpe{"), std::string::npos) << answer();

    // The texts of the login page need no login.
    for (const char* path : {"rest/system/translation/en/g,login.htm", "rest/system/localization",
                             "rest/system/localization/de"}) {
        EXPECT_EQ(curl("", "GET", path, ""), "200") << path;
        EXPECT_TRUE(answer_is_json()) << path << ": " << answer();
    }
    EXPECT_EQ(curl("", "GET", "rest/system/localization", ""), "200");
    EXPECT_EQ(answer().rfind("{\"ivr\":[", 0), 0u) << answer();
    EXPECT_NE(answer().find(",\"zones\":["), std::string::npos) << answer();
}

TEST_F(admin_web_program, demo_call_records_are_made_for_a_domain)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string body =
        "{\"i\":\"demo-call-1\",\"f\":\"40\",\"t\":\"0301234567\",\"t0\":\"1700000000\",\"t1\":\"1700000005\","
        "\"t2\":\"1700000065\",\"ext\":[{\"i\":\"demo-leg\",\"u\":\"40\",\"s\":\"1700000000\"}],"
        "\"trunk\":[{\"i\":\"1\",\"mos\":\"4.2\"}]}";
    EXPECT_EQ(curl("ops:none", "POST", "rest/domain/localhost/demo/cdr", body), "403");
    EXPECT_EQ(curl(root, "POST", "rest/domain/localhost/demo/cdr", body), "200");
    EXPECT_EQ(answer(), "true");
    EXPECT_EQ(curl(root, "POST", "rest/domain/localhost/demo/cdr", "{\"f\":\"40\"}"), "404");

    bool found = false;
    for (const auto& row : server->records("cdr")) {
        auto id = row.find("i");
        if (id == row.end() || id->second != "demo-call-1")
            continue;
        found = true;
        EXPECT_EQ(row.at("t2"), "1700000065");
        EXPECT_EQ(row.at("y").size(), 8u);
    }
    EXPECT_TRUE(found);
}

} // namespace
