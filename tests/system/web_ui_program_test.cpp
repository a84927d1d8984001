// The web interface's pages through the started program, fetched with curl
// by a logged-in administrator: a stored template's texts come from the
// "dict.json" the program saved in the user web folder before it started,
// its directives give the build's version and the request's domain (never
// an encrypted column), a self-include stops at its depth and an unknown
// loop shows nothing.
#include <sys/stat.h>

#include <memory>
#include <regex>
#include <string>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "program_runner.h"
#include "served_pbx.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

class web_ui_program : public system_test {
protected:
    void TearDown() override
    {
        server.reset();
        system_test::TearDown();
    }

    void start(const std::map<std::string, std::string>& pages)
    {
        server = std::make_unique<served_pbx>([] {});
        ASSERT_NE(prepare_call_tables("example.com", {{"40", "secret-40", ""}}, {},
                                      {{"email_pass", "mail-secret"}, {"display", "Example <Co>"}}),
                  0);
        ctrl_run_mutex.lock("web_ui_program", 1);
        for (const auto& [name, content] : pages) {
            const int row = tbl_webpages.new_row(true);
            tbl_webpages.set(row, col::webpages::name, str(name.c_str()), true, false);
            tbl_webpages.set(row, col::webpages::content, str(content.c_str()), true, false);
        }
        ctrl_run_mutex.unlock("web_ui_program", 2);
        sip_port = free_udp_port();
        http_port = free_tcp_port();
        write_call_settings(sip_port, "<ip_http_port>127.0.0.1:" + std::to_string(http_port) + "</ip_http_port>");
        std::string why;
        ASSERT_TRUE(server->start({"--no-daemon", "--dir", ".", "--log", "9", "--ignore-corrupt"}, sip_port, why))
            << why;
        ASSERT_TRUE(wait_until([this] { return curl("POST", "/rest/system/session").status != "000"; }, 60000))
            << "the HTTP port never answered";
    }

    struct answer {
        std::string status, head, body;
    };
    answer curl(const std::string& method, const std::string& target, const std::string& body = "",
                const std::string& options = "")
    {
        std::string command = "curl -s --max-time 30 -o body.txt -D head.txt -w '%{http_code}' -X " + method;
        if (!body.empty()) {
            write_whole("request.txt", body);
            command += " --data-binary @request.txt";
        }
        command += " " + options + " 'http://127.0.0.1:" + std::to_string(http_port) + target + "'";
        answer a;
        a.status = run_command(command + " 2>/dev/null");
        a.head = read_whole("head.txt");
        a.body = read_whole("body.txt");
        std::remove("head.txt");
        std::remove("body.txt");
        return a;
    }
    // The first administrator logs in from this machine; the cookie.
    std::string admin_cookie()
    {
        const answer a = curl("POST", "/rest/system/session", "{\"name\":\"auth\",\"value\":\"admin \"}");
        std::smatch m;
        if (std::regex_search(a.head, m, std::regex("Set-Cookie: (session=[0-9a-z]{20})")))
            return m[1];
        return std::string();
    }

    std::unique_ptr<served_pbx> server;
    int sip_port = 0, http_port = 0;
};

TEST_F(web_ui_program, a_stored_template_expands_for_an_administrator)
{
    if (run_command("command -v curl").empty())
        GTEST_SKIP() << "curl is not installed";
    ASSERT_EQ(mkdir("vizori", 0700), 0);
    write_whole("vizori/dict.json",
                "{\n\"de\":{\n \"tmpl\":{\n  \"hello\":\"Hallo\"\n }\n},\n\"en\":{\n \"g\":{\n  \"common\":\"Common & "
                "co\"\n },\n \"tmpl\":{\n  \"hello\":\"Hello\"\n }\n}}");
    start({{"tmpl.htm", "<p>{lng hello}|[[common]]|[[#version x]]|[[#domain name]]|[[#domain display]]|"
                        "[[#domain email_pass]]|{loop start nothing}row{loop end}|[[#file self.htm]]|{lng</p>"},
           {"self.htm", "i[[#file self.htm]]"}});
    const std::string cookie = admin_cookie();
    ASSERT_FALSE(cookie.empty());
    const answer a = curl("GET", "/tmpl.htm", "", "-H 'Cookie: " + cookie + "' -H 'Host: example.com'");
    EXPECT_EQ(a.status, "200") << a.head;
    EXPECT_EQ(a.body, "<p>Hello|Common & co|0.1.0|example.com|Example <Co>||" + std::string("|iiiiiiii|{lng</p>"));
    EXPECT_NE(a.head.find("Content-Type: text/html"), std::string::npos) << a.head;
    EXPECT_TRUE(program_output_has("Unknown loop type nothing", 30000));
}

} // namespace
