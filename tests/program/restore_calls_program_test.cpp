// A configuration restore on a running system while two sipp phones talk:
// the restart that loads the restored configuration ends the call, and both
// phones are told so with a BYE instead of being left in a call that the
// program no longer knows.
#include <memory>
#include <regex>
#include <string>

#include "system/program_runner.h"
#include "rest_program.h"
#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "support/missing_tool.h"
#include "support/sipp_run.h"

namespace {

class restore_calls_program : public sipp_road_test {
protected:
    std::string curl(const std::string& credentials, const std::string& method, const std::string& path,
                     const std::string& body)
    {
        return rest_curl(http_port, {.credentials = credentials, .method = method, .path = path, .body = body});
    }
    std::string answer() { return rest_answer(); }

    void add_extension(const std::string& name)
    {
        ASSERT_EQ(curl("admin:", "POST", "rest/domain/example.com/addacc",
                       "{\"type\":\"extensions\",\"account_ext\":\"" + name + "\",\"password\":\"secret-" + name +
                           "\",\"web_pass\":\"Web-" + name + "-pass-x\"}"),
                  "200")
            << answer();
    }
    static std::string user(const std::string& name) { return name + ":Web-" + name + "-pass-x"; }


    int http_port = 0;
};

TEST_F(restore_calls_program, a_restore_sends_bye_to_the_phones_of_a_running_call)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NE(prepare_call_tables("example.com", {{"40", "secret-40", ""}}, {}, {}), 0);
    served_pbx server([] {});
    http_port = free_tcp_port();
    // Registrations are kept over a restart, so the backup holds them.
    ASSERT_NO_FATAL_FAILURE(start(server, "<ip_http_port>127.0.0.1:" + std::to_string(http_port) +
                                              "</ip_http_port><save_registration>true</save_registration>"));
    ASSERT_TRUE(wait_until([&] { return curl("admin:", "GET", "rest/system/config", "") != "000"; }, 60000));
    for (const char* name : {"41", "42"})
        add_extension(name);
    const std::string cookie = admin_session_cookie(http_port);
    ASSERT_FALSE(cookie.empty()) << output();

    const int phone_41 = free_udp_port(), phone_42 = free_udp_port();
    register_phone("41", phone_41);
    register_phone("42", phone_42);
    // The backup, taken with both phones registered.
    ASSERT_EQ(run_command("curl -s --max-time 60 -o pbx.tar -w '%{http_code}' -H 'Cookie: " + cookie +
                          "' 'http://127.0.0.1:" + std::to_string(http_port) + "/pbx.tar'"),
              "200");

    auto callee = this->callee("phone_answer.xml", phone_42, "phone-42.log");
    auto caller = std::make_unique<sipp_run>(
        "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data +
        "phone_call_until_bye.xml -s 42 -key to_user 42 -key from 41 -key from_host example.com -key to_host "
        "example.com -key extra 'Subject: call' -au 41 -ap secret-41 -auth_uri 42@example.com -m 1 -t u1 -i "
        "127.0.0.1 -p " + std::to_string(phone_41) + " -mi 127.0.0.1 -mp " + std::to_string(free_udp_port()) +
        " -recv_timeout 90000 -timeout 120s -nostdin -trace_logs -log_file phone-41.log");
    ASSERT_TRUE(wait_until(
        [&] {
            curl(user("41"), "GET", "rest/user/41@example.com/calls", "");
            return answer().find("\"state\":\"connected\"") != std::string::npos;
        },
        90000))
        << answer() << output();

    // The restore through the administrator's form.
    EXPECT_EQ(run_command("curl -s --max-time 120 -o answer.txt -w '%{http_code}' -H 'Cookie: " + cookie +
                          "' -F savetar=1 -F 'tar=@pbx.tar;type=application/x-tar' 'http://127.0.0.1:" +
                          std::to_string(http_port) + "/system.htm'"),
              "404")
        << read_whole("answer.txt");
    ASSERT_NE(output().find("Configuration: Successfully loaded configuration"), std::string::npos) << output();

    // Both phones are sent BYE, and the program keeps no call.
    caller->join();
    callee->join();
    EXPECT_TRUE(caller->passed()) << caller->output << read_whole("phone-41.log");
    EXPECT_NE(read_whole("phone-41.log").find("ended by the server"), std::string::npos);
    EXPECT_TRUE(callee->passed()) << callee->output << read_whole("phone-42.log");
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000));

    // The registrations the backup holds still reach the phones: 41 calls
    // 42 again without registering anew, and 42 rings.
    auto callee2 = this->callee("phone_answer.xml", phone_42, "phone-42b.log");
    auto caller2 = std::make_unique<sipp_run>(
        "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data +
        "phone_call_until_bye.xml -s 42 -key to_user 42 -key from 41 -key from_host example.com -key to_host "
        "example.com -key extra 'Subject: call' -au 41 -ap secret-41 -auth_uri 42@example.com -m 1 -t u1 -i "
        "127.0.0.1 -p " + std::to_string(phone_41) + " -mi 127.0.0.1 -mp " + std::to_string(free_udp_port()) +
        " -recv_timeout 90000 -timeout 120s -nostdin -trace_logs -log_file phone-41b.log");
    std::string list;
    ASSERT_TRUE(wait_until(
        [&] {
            curl(user("41"), "GET", "rest/user/41@example.com/calls", "");
            list = answer();
            return list.find("\"state\":\"connected\"") != std::string::npos;
        },
        90000))
        << list << output() << read_whole("phone-41b.log");
    std::smatch id;
    ASSERT_TRUE(std::regex_search(list, id, std::regex("\"id\":\"([^\"]+)\""))) << list;
    EXPECT_EQ(curl(user("41"), "DELETE", "rest/user/41@example.com/calls?id=" + id[1].str(), ""), "200");
    caller2->join();
    callee2->join();
    EXPECT_TRUE(caller2->passed()) << caller2->output << read_whole("phone-41b.log");
    EXPECT_TRUE(callee2->passed()) << callee2->output << read_whole("phone-42b.log");
}

} // namespace
