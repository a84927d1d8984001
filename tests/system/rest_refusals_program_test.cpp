// Refused and empty REST requests through the started program (curl, the
// default log level): each keeps the REST conventions in its answer
// (a command's true or false, a settings change's {}, 403 with an empty
// body), changes nothing, and its reason reaches the log with the
// request's method and path.
#include <memory>
#include <string>

#include "program_runner.h"
#include "rest_program.h"
#include "served_pbx.h"
#include "system/system_fixture.h"

namespace {

class rest_refusals_program : public system_test {
protected:
    void start_fresh()
    {
        server = std::make_unique<served_pbx>([] {});
        const int sip_port = free_udp_port();
        http_port = free_tcp_port();
        write_call_settings(sip_port, "<ip_http_port>127.0.0.1:" + std::to_string(http_port) + "</ip_http_port>");
        std::string why;
        ASSERT_TRUE(server->start({"--no-daemon", "--dir", ".", "--ignore-corrupt"}, sip_port, why)) << why;
        ASSERT_TRUE(wait_until([&] { return rest_curl(http_port, {.path = "rest/system/config"}) != "000"; }, 60000));
        ASSERT_EQ(ask("", "POST", "rest/system/config", "{\"pw_pass\":\"Secret-1\"}"), "200");
        ASSERT_EQ(ask(admin, "POST", "rest/system/domains", "[\"example.test\"]"), "200");
        ASSERT_EQ(ask(admin, "POST", "rest/domain/example.test/addacc",
                      "{\"type\":\"extensions\",\"account_ext\":\"200\",\"password\":\"Sip-200\","
                      "\"web_pass\":\"Web-200-x\"}"),
                  "200");
    }
    // The status; the body in rest_answer().
    std::string ask(const std::string& credentials, const std::string& method, const std::string& path,
                    const std::string& body)
    {
        return rest_curl(http_port, {.credentials = credentials.empty() ? "admin:" : credentials,
                                     .method = method,
                                     .path = path,
                                     .body = body});
    }
    // The value of a member "name":"value" in the last answer, "?" when none.
    static std::string member(const std::string& name)
    {
        const std::string all = rest_answer();
        const std::string key = "\"" + name + "\":\"";
        const size_t at = all.find(key);
        return at == std::string::npos ? "?" : all.substr(at + key.size(), all.find('"', at + key.size()) - at - key.size());
    }

    void TearDown() override
    {
        server.reset();
        system_test::TearDown();
    }

    std::unique_ptr<served_pbx> server;
    int http_port = 0;
    const std::string admin = "admin:Secret-1";
};

TEST_F(rest_refusals_program, refusals_change_nothing_and_say_why_in_the_log)
{
    ASSERT_NO_FATAL_FAILURE(start_fresh());
    struct refusal {
        const char* who;  // credentials; empty: the administrator
        const char* method;
        const char* path;
        const char* body;
        const char* status;
        const char* answer;
        const char* logged;  // after "REST: <method> <path>: "
    } cases[] = {
        {"", "POST", "rest/domain/example.test/addacc", "garbage", "400", "",
         "the body is no JSON object with the members of a new account; nothing created"},
        {"", "POST", "rest/domain/example.test/addacc", "[\"extensions\",\"202\"]", "400", "",
         "the body is no JSON object with the members of a new account; nothing created"},
        {"", "POST", "rest/domain/example.test/addacc",
         "{\"type\":\"extensions\",\"account_ext\":\"202\",\"password\":\"1\"}", "400", "",
         "the SIP password (\"password\") does not meet the password policy \"medium\""},
        {"", "POST", "rest/domain/example.test/addacc",
         "{\"type\":\"extensions\",\"account_ext\":\"202\",\"web_pass\":\"abc\"}", "400", "",
         "the web password (\"web_pass\") does not meet the password policy \"medium\""},
        {"", "POST", "rest/domain/example.test/addacc", "{\"type\":\"nosuch\",\"account\":\"202\"}", "400", "",
         "\"nosuch\" is no account type; nothing created"},
        {"", "POST", "rest/domain/example.test/addacc", "{\"type\":\"extensions\",\"account_ext\":\"200\"}", "400",
         "", "a name is in use or not valid"},
        {"", "DELETE", "rest/domain/example.test/addacc/299", "", "200", "false",
         "no enabled account \"299\" in the domain; nothing deleted"},
        {"", "POST", "rest/system/config", "garbage", "200", "{}",
         "the body is no JSON object of settings; nothing changed"},
        {"", "POST", "rest/system/config", "{\"no_such_setting\":\"1\"}", "200", "{}",
         "\"no_such_setting\" is no system setting; ignored"},
        {"", "POST", "rest/system/config", "{\"max_regs\":7}", "200", "{}",
         "\"max_regs\": the value is no JSON string; this setting is not changed"},
        {"", "POST", "rest/domain/example.test/config", "garbage", "200", "\"ok\"",
         "the body is no JSON object of configuration keys; nothing changed"},
        {"", "POST", "rest/domain/example.test/config", "{\"mb_timeout\":\"20\",\"max_regs\":\"3\"}", "200",
         "\"invalid\"",
         "\"mb_timeout\" is a domain setting, not a configuration key: post it to "
         "rest/domain/example.test/settings; nothing changed"},
        {"", "POST", "rest/domain/example.test/settings", "garbage", "200", "{}",
         "the body is no JSON object of domain settings; nothing changed"},
        {"", "POST", "rest/domain/example.test/settings", "{\"no_such_column\":\"1\"}", "200", "{}",
         "\"no_such_column\" is no domain setting; ignored"},
        {"200@example.test:Web-200-x", "POST", "rest/domain/example.test/account/200/user_settings",
         "{\"table\":\"users\",\"settings\":[{\"name\":\"credit\",\"value\":\"99\"}]}", "200", "{}",
         "\"credit\" not changed: a user may not change this setting"},
        {"200@example.test:Web-200-x", "POST", "rest/domain/example.test/account/200/user_settings",
         "{\"table\":\"users\",\"settings\":[{\"name\":\"web_pass\",\"value\":\"1\"}]}", "200", "{}",
         "\"web_pass\" not changed: the password does not meet the password policy \"medium\""},
        {"", "POST", "rest/domain/example.test/account/200/user_settings", "garbage", "200", "{}",
         "the body is no object {\"table\":\"users\""},
        {"", "DELETE", "rest/system/domains/nosuch.test", "", "200", "false",
         "\"nosuch.test\" names no domain; not deleted"},
        {"", "POST", "rest/system/domains", "[\"bad domain\"]", "200", "\"name\"",
         "\"name\": a name is not a valid domain name"},
        {"", "POST", "rest/system/domains", "[\"example.test\"]", "200", "\"exists\"",
         "\"exists\": a name is already a name or alias of a domain"},
        {"200@example.test:wrong", "GET", "rest/user/200@example.test/registration", "", "403", "",
         "403 Permission Denied: the credentials of 200@example.test do not allow it"},
        {"200@example.test:Web-200-x", "GET", "rest/domain/example.test/extensions", "", "403", "",
         "403 Permission Denied: the credentials of 200@example.test do not allow it"},
    };
    for (const refusal& r : cases) {
        SCOPED_TRACE(std::string(r.method) + " " + r.path + " " + r.body);
        EXPECT_EQ(ask(*r.who ? r.who : admin, r.method, r.path, r.body), r.status);
        EXPECT_EQ(rest_answer(), r.answer);
        EXPECT_TRUE(served_pbx::output_has(std::string("REST: ") + r.method + " " + r.path + ": " + r.logged, 30000))
            << read_whole("output.txt");
    }

    // Nothing of it took effect.
    ASSERT_EQ(ask(admin, "GET", "rest/domain/example.test/extensions", ""), "200");
    EXPECT_EQ(rest_answer().find("\"name\":\"202\""), std::string::npos) << rest_answer();
    ASSERT_EQ(ask(admin, "GET", "rest/system/config", ""), "200");
    EXPECT_EQ(member("max_regs"), "5");
    ASSERT_EQ(ask(admin, "GET", "rest/domain/example.test/config", ""), "200");
    EXPECT_EQ(member("max_regs"), "");
    ASSERT_EQ(ask(admin, "GET", "rest/domain/example.test/settings", ""), "200");
    EXPECT_EQ(member("mb_timeout"), "30");
    EXPECT_EQ(member("no_such_column"), "?");
    ASSERT_EQ(ask(admin, "GET", "rest/domain/example.test/account/200/user_settings?name=credit", ""), "200");
    EXPECT_EQ(rest_answer().find("99"), std::string::npos) << rest_answer();
    // The web password is still the one that logs in.
    EXPECT_EQ(ask("200@example.test:Web-200-x", "GET", "rest/user/200@example.test/registration", ""), "200");
    // A domain that exists is deleted, and the command says so.
    ASSERT_EQ(ask(admin, "POST", "rest/system/domains", "[\"other.test\"]"), "200");
    EXPECT_EQ(ask(admin, "DELETE", "rest/system/domains/other.test", ""), "200");
    EXPECT_EQ(rest_answer(), "true");
}

}  // namespace
