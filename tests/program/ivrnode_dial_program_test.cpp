// An administrator's click to node over REST: the IVR node calls the
// destination's sipp phone, presenting the number the request names when
// it is a number, else itself; a destination that would break the request
// URI never reaches the phone unescaped. The extension that answers is the
// node's caller: it hears the node and the node's rules route it.
#include <map>
#include <memory>
#include <string>

#include "core/mutex.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_create.h"
#include "pbx/account/accounts.h"
#include "system/program_runner.h"
#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "support/missing_tool.h"
#include "support/sipp_run.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

class ivrnode_dial_program : public sipp_road_test {};

TEST_F(ivrnode_dial_program, the_node_rings_the_destination_with_the_number_it_may_present)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    const int domain = prepare_call_tables(
        "example.com", {{"42", "secret-42", ""}, {"43", "secret-43", ""}, {"44", "secret-44", ""}}, {}, {});
    ASSERT_GT(domain, 0);
    ctrl_run_mutex.lock("ivrnode_dial_program", 1);
    const str id = create_user(domain, 0, {str("75")}, str("ivrnodes"), true, false);
    ASSERT_TRUE(id.is_integer());
    tbl_users.set(id.to_int(), col::users::id, str(tbl_ivrnodes.new_row(true), 0), save::now);
    ctrl_run_mutex.unlock("ivrnode_dial_program", 2);
    served_pbx server([] {});
    const int http_port = free_tcp_port();
    ASSERT_NO_FATAL_FAILURE(start(server, "<ip_http_port>127.0.0.1:" + std::to_string(http_port) + "</ip_http_port>"));
    struct dial_case {
        const char* user;
        std::string path;
        const char* from_has;
    };
    const dial_case cases[] = {
        {"42", "42?ani=%2B12125550100", "<sip:+12125550100@example.com>"},
        {"43", "43?ani=%2B1212%0D%0AX-Evil:%201", "<sip:75@example.com>"},
    };
    std::map<std::string, std::unique_ptr<sipp_run>> phones;
    for (const dial_case& c : cases) {
        const int port = free_udp_port();
        register_phone(c.user, port);
        phones[c.user] = phone("phone_answer.xml", port, free_udp_port(), std::string("phone-") + c.user + ".log",
                               std::string(" -rtp_echo -trace_msg -message_file phone-") + c.user + ".msg");
    }
    const std::string base = "curl -s -o body.txt -w '%{http_code}' --max-time 30 -u 'admin:' 'http://127.0.0.1:" +
                             std::to_string(http_port) + "/rest/ivrnode/75@example.com/dial/";
    ASSERT_TRUE(wait_until([&] { return run_command(base + "42' -X OPTIONS") != "000"; }, 60000)) << output();
    for (const dial_case& c : cases) {
        EXPECT_EQ(run_command(base + c.path + "'"), "200") << c.path;
        EXPECT_EQ(read_whole("body.txt"), "true");
        const std::string file = std::string("phone-") + c.user + ".msg";
        EXPECT_TRUE(wait_until([&] { return read_whole(file).find("INVITE sip:") != std::string::npos; }, 60000))
            << c.path << output();
        const std::string messages = read_whole(file);
        const size_t from = messages.find("\nFrom:");
        ASSERT_NE(from, std::string::npos) << messages;
        const std::string line = messages.substr(from + 1, messages.find('\n', from + 1) - from - 1);
        EXPECT_NE(line.find(c.from_has), std::string::npos) << line;
        EXPECT_EQ(messages.find("X-Evil"), std::string::npos) << messages;
    }
    // A destination with ">" either reaches no phone or arrives escaped.
    EXPECT_EQ(run_command(base + "44%3E'"), "200");
    EXPECT_TRUE(wait_until([] { return output().find("IVR node: Click to node 44>") != std::string::npos; }, 60000))
        << output();
    EXPECT_EQ(output().find("sip:44>@"), std::string::npos) << output();
    server.stop_with(SIGTERM, 60000);
}

}  // namespace

// The node's click call to an extension: the phone that answers hears the
// node's greeting, and when it has played to its end (E) the node's rule
// sends the call on to 43, whose phone answers; the program then ends the
// call and both phones get its BYE.
TEST_F(ivrnode_dial_program, the_extension_that_answers_hears_the_node_and_is_routed_by_its_rules)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    const int domain = prepare_call_tables("example.com", {{"42", "secret-42", ""}, {"43", "secret-43", ""}}, {}, {});
    ASSERT_GT(domain, 0);
    ctrl_run_mutex.lock("ivrnode_dial_program", 3);
    const str id = create_user(domain, 0, {str("76")}, str("ivrnodes"), true, false);
    ASSERT_TRUE(id.is_integer());
    const int row = tbl_ivrnodes.new_row(true);
    tbl_ivrnodes.set(row, col::ivrnodes::wavfile, str("$a/aa_connect_call.wav"), save::now);
    tbl_ivrnodes.set(row, col::ivrnodes::match, str("/E$/43/"), save::now);
    tbl_users.set(id.to_int(), col::users::id, str(row, 0), save::now);
    for (const char* name : {"42", "43"})
        tbl_extensions.set(tbl_users.get(find_account(domain, str(name)), col::users::id).to_int(), str("mb_enable"),
                           str("false"), save::now);
    ctrl_run_mutex.unlock("ivrnode_dial_program", 4);
    served_pbx server([] { serve_request_files({"node-hangup"}, end_every_call); });
    const int http_port = free_tcp_port();
    ASSERT_NO_FATAL_FAILURE(start(server, "<ip_http_port>127.0.0.1:" + std::to_string(http_port) + "</ip_http_port>"));
    const int port_42 = free_udp_port(), port_43 = free_udp_port();
    register_phone("42", port_42);
    register_phone("43", port_43);
    // 42 is told who it talks to once the call is sent on (an INFO that
    // sipp answers by itself).
    auto phone_42 = phone("phone_answer.xml", port_42, free_udp_port(), "phone-42.log", " -rtp_echo -aa");
    auto phone_43 = phone("phone_answer.xml", port_43, free_udp_port(), "phone-43.log", " -rtp_echo");
    const std::string base = "curl -s -o body.txt -w '%{http_code}' --max-time 30 -u 'admin:' 'http://127.0.0.1:" +
                             std::to_string(http_port) + "/rest/ivrnode/76@example.com/dial/";
    ASSERT_TRUE(wait_until([&] { return run_command(base + "42' -X OPTIONS") != "000"; }, 60000)) << output();
    EXPECT_EQ(run_command(base + "42'"), "200");
    EXPECT_EQ(read_whole("body.txt"), "true");
    EXPECT_TRUE(wait_until([] { return output().find("IVR Node: Received DTMF E") != std::string::npos; }, 60000))
        << output();
    EXPECT_TRUE(wait_until([] { return read_whole("phone-43.log").find("answered") != std::string::npos; }, 60000))
        << read_whole("phone-43.log") << output();
    EXPECT_EQ(output().find("Not setting dialog state of non-existing call port"), std::string::npos) << output();
    write_whole("node-hangup", "");
    phone_42->join();
    EXPECT_TRUE(phone_42->passed()) << phone_42->output << read_whole("phone-42.log");
    phone_43->join();
    EXPECT_TRUE(phone_43->passed()) << phone_43->output << read_whole("phone-43.log");
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000))
        << output();
}
