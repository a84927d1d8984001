// A fax sent over REST through the whole program: the user's POST of page
// rasters places a call to a registered sipp phone, GET follows it by its
// Call-ID, DELETE ends it (the ringing phone gets the CANCEL); another
// account finds nothing under that Call-ID, and a destination that is no
// dial string places no call.
#include <memory>
#include <string>

#include "core/codec.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/accounts.h"
#include "system/program_runner.h"
#include "rest_program.h"
#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "support/missing_tool.h"
#include "support/sipp_run.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

class fax_rest_program : public sipp_road_test {
protected:
    std::string curl(const std::string& credentials, const std::string& method, const std::string& path,
                     const std::string& body = "")
    {
        return rest_curl(http_port,
                         {.credentials = credentials, .method = method, .path = "rest/user/" + path, .body = body});
    }
    int http_port = 0;
};

TEST_F(fax_rest_program, a_fax_call_is_placed_followed_and_ended_by_its_owner_only)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_GT(prepare_call_tables("example.com", {{"41", "secret-41", ""}, {"42", "secret-42", ""},
                                                  {"43", "secret-43", ""}},
                                  {}, {}),
              0);
    ctrl_run_mutex.lock("fax_rest_program", 1);
    const int domain = find_domain_alias(str("example.com"));
    for (const char* name : {"41", "43"})
        tbl_extensions.set(tbl_users.get(find_account(domain, str(name)), col::users::id).to_int(),
                           col::extensions::web_pass, str(("Web-" + std::string(name) + "-pass-x").c_str()), save::now);
    ctrl_run_mutex.unlock("fax_rest_program", 2);
    served_pbx server([] {});
    http_port = free_tcp_port();
    ASSERT_NO_FATAL_FAILURE(start(server, "<ip_http_port>127.0.0.1:" + std::to_string(http_port) + "</ip_http_port>"));
    const int phone_port = free_udp_port();
    register_phone("42", phone_port);
    auto phone42 = phone("phone_cancelled.xml", phone_port, free_udp_port(), "phone-42.log",
                         " -trace_msg -message_file phone-42-messages.log");

    const std::string raster(216 * 1100, '\x55');
    const std::string page = to_std(base64_encode(str(raster.data(), int(raster.size())), 0));
    const std::string u41 = "41:Web-41-pass-x", u43 = "43:Web-43-pass-x";
    EXPECT_EQ(curl(u41, "POST", "41@example.com/fax", "{\"to\":\"42>\",\"pages\":[\"" + page + "\"]}"), "404");
    EXPECT_EQ(curl(u41, "POST", "41@example.com/fax", "{\"to\":\"42\",\"pages\":[]}"), "404");
    EXPECT_EQ(server.row_count("cobjs"), 0);
    ASSERT_EQ(curl(u41, "POST", "41@example.com/fax", "{\"to\":\"42\",\"pages\":[\"" + page + "\",\"" + page + "\"]}"),
              "200");
    const std::string answer = read_whole("body.txt");
    ASSERT_EQ(answer.rfind("{\"callid\":\"", 0), 0u) << answer;
    const std::string call_id = answer.substr(11, answer.size() - 13);
    // The phone rings before the fax is ended (a CANCEL needs the ringing).
    ASSERT_TRUE(wait_until([] { return read_whole("phone-42-messages.log").find("180 Ringing") != std::string::npos; },
                           60000))
        << read_whole("phone-42-messages.log");
    EXPECT_NE(read_whole("phone-42-messages.log").find("INVITE sip:42@"), std::string::npos)
        << read_whole("phone-42-messages.log");
    EXPECT_EQ(curl(u41, "GET", "41@example.com/fax?callid=" + call_id), "200");
    EXPECT_EQ(read_whole("body.txt").rfind("{\"callid\":\"" + call_id + "\",\"state\":\"", 0), 0u)
        << read_whole("body.txt");
    // Another account finds nothing under that Call-ID and cannot end it.
    EXPECT_EQ(curl(u43, "GET", "43@example.com/fax?callid=" + call_id), "200");
    EXPECT_EQ(read_whole("body.txt"), "{\"callid\":\"" + call_id + "\"}");
    EXPECT_EQ(curl(u43, "DELETE", "43@example.com/fax?callid=" + call_id), "404");
    EXPECT_EQ(curl(u43, "GET", "41@example.com/fax?callid=" + call_id), "403");

    EXPECT_EQ(curl(u41, "DELETE", "41@example.com/fax?callid=" + call_id), "200");
    EXPECT_EQ(read_whole("body.txt"), "true");
    phone42->join();
    EXPECT_NE(phone42->output.find("exit=0"), std::string::npos) << phone42->output;
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0; }, 60000));
    EXPECT_EQ(curl(u41, "GET", "41@example.com/fax?callid=" + call_id), "200");
    EXPECT_EQ(read_whole("body.txt"), "{\"callid\":\"" + call_id + "\"}");
}

}  // namespace
