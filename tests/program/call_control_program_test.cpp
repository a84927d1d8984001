// A user's application watches and ends the user's call over REST while
// two sipp phones talk: who sees the call by its id, who may park or hang
// it up, and that both phones are sent BYE.
#include <memory>
#include <string>

#include "system/program_runner.h"
#include "rest_program.h"
#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "support/missing_tool.h"
#include "support/sipp_run.h"

namespace {

class call_control_program : public sipp_road_test {
protected:
    std::string curl(const std::string& credentials, const std::string& method, const std::string& path,
                     const std::string& body)
    {
        return rest_curl(http_port, {.credentials = credentials, .method = method, .path = path, .body = body});
    }
    std::string answer() { return rest_answer(); }

    // An extension made by the main administrator, SIP password
    // "secret-<name>", web password "Web-<name>-pass-x".
    void add_extension(const std::string& domain, const std::string& name)
    {
        ASSERT_EQ(curl("admin:", "POST", "rest/domain/" + domain + "/addacc",
                       "{\"type\":\"extensions\",\"account_ext\":\"" + name + "\",\"password\":\"secret-" + name +
                           "\",\"web_pass\":\"Web-" + name + "-pass-x\"}"),
                  "200")
            << answer();
    }
    static std::string user(const std::string& name) { return name + ":Web-" + name + "-pass-x"; }

    int http_port = 0;
};

TEST_F(call_control_program, the_users_call_is_listed_shown_and_hung_up)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NE(prepare_call_tables("example.com", {{"40", "secret-40", ""}}, {}, {}), 0);
    served_pbx server([] {});
    http_port = free_tcp_port();
    ASSERT_NO_FATAL_FAILURE(start(server, "<ip_http_port>127.0.0.1:" + std::to_string(http_port) + "</ip_http_port>"));
    ASSERT_TRUE(wait_until([&] { return curl("admin:", "GET", "rest/system/config", "") != "000"; }, 60000));
    ASSERT_EQ(curl("admin:", "POST", "rest/system/domains", "[\"other.test\"]"), "200");
    for (const char* name : {"41", "42", "43"})
        add_extension("example.com", name);
    add_extension("other.test", "50");

    const int phone_41 = free_udp_port(), phone_42 = free_udp_port();
    register_phone("41", phone_41);
    register_phone("42", phone_42);
    auto callee = this->callee("phone_answer.xml", phone_42, "phone-42.log");
    auto caller = std::make_unique<sipp_run>(
        "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data +
        "phone_call_until_bye.xml -s 42 -key to_user 42 -key from 41 -key from_host example.com -key to_host "
        "example.com -key extra 'Subject: call' -au 41 -ap secret-41 -auth_uri 42@example.com -m 1 -t u1 -i "
        "127.0.0.1 -p " + std::to_string(phone_41) + " -mi 127.0.0.1 -mp " + std::to_string(free_udp_port()) +
        " -recv_timeout 90000 -timeout 120s -nostdin -trace_logs -log_file phone-41.log");

    const std::string calls41 = "rest/user/41@example.com/calls";
    std::string list;
    ASSERT_TRUE(wait_until(
        [&] {
            curl(user("41"), "GET", calls41, "");
            list = answer();
            return list.find("\"state\":\"connected\"") != std::string::npos;
        },
        90000))
        << list << output();
    EXPECT_EQ(server.row_count("cobjs"), 1);
    std::string row;
    for (int r = 1; r < 100 && row.empty(); r++)
        if (curl(user("41"), "GET", calls41 + "?id=" + std::to_string(r), "") == "200" && answer() != "[]")
            row = std::to_string(r);
    ASSERT_FALSE(row.empty()) << output();

    ASSERT_EQ(curl(user("41"), "GET", calls41 + "?id=" + row, ""), "200");
    const std::string shown = answer();
    EXPECT_NE(shown.find("\"permissions\":{"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\"hangup\":true"), std::string::npos) << shown;
    ASSERT_EQ(curl(user("42"), "GET", "rest/user/42@example.com/calls", ""), "200");
    EXPECT_NE(answer().find("\"state\":\"connected\""), std::string::npos) << answer();

    // Others: nothing by id, no hang-up and no park.
    struct other {
        std::string who, path;
    };
    const other others[] = {{user("43"), "rest/user/43@example.com/calls"},
                            {user("50"), "rest/user/50@other.test/calls"}};
    for (const other& o : others) {
        EXPECT_EQ(curl(o.who, "GET", o.path + "?id=" + row, ""), "200");
        EXPECT_EQ(answer(), "[]") << o.who;
        EXPECT_EQ(curl(o.who, "GET", o.path, ""), "200");
        EXPECT_EQ(answer(), "[]") << o.who;
        EXPECT_EQ(curl(o.who, "DELETE", o.path + "?id=" + row, ""), "200");
        EXPECT_EQ(answer(), "false") << o.who;
        EXPECT_EQ(curl(o.who, "POST", o.path, "{\"park\":\"43\",\"id\":\"x\"}"), "200");
        EXPECT_EQ(answer(), "false") << o.who;
        EXPECT_EQ(curl(o.who, "POST", o.path, "{\"cmc\":\"77\",\"id\":" + row + "}"), "404") << o.who;
    }
    EXPECT_EQ(curl(user("43"), "GET", calls41, ""), "403");
    EXPECT_EQ(curl(user("41"), "PUT", calls41, "{}"), "404");
    EXPECT_EQ(curl(user("41"), "POST", calls41, "{\"cmc\":\"1234\",\"id\":" + row + "}"), "200");
    EXPECT_EQ(answer(), "true");
    ASSERT_EQ(curl(user("41"), "GET", calls41, ""), "200");
    EXPECT_NE(answer().find("\"cmc\":\"1234\""), std::string::npos) << answer();

    // 41 ends the call: both phones are sent BYE.
    EXPECT_EQ(curl(user("41"), "DELETE", calls41 + "?id=" + row, ""), "200");
    EXPECT_EQ(answer(), "true");
    caller->join();
    callee->join();
    EXPECT_TRUE(caller->passed()) << caller->output << read_whole("phone-41.log");
    EXPECT_NE(read_whole("phone-41.log").find("ended by the server"), std::string::npos);
    EXPECT_TRUE(callee->passed()) << callee->output << read_whole("phone-42.log");
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0; }, 60000));
}

} // namespace
