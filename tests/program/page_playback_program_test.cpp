// Announcements over a paging account through the started program (curl):
// spoken texts in a language and an uploaded recording are passed to the
// paging group and listed among its page messages; anything else is
// refused.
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
#include "support/missing_tool.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

class page_playback_program : public system_test {
protected:
    void TearDown() override
    {
        server.reset();
        system_test::TearDown();
    }

    std::string curl(const std::string& method, const std::string& options = "")
    {
        return run_command("curl -s -o body.txt -w '%{http_code}' --max-time 30 -X " + method + " " + options +
                           " -u 'admin:' 'http://127.0.0.1:" + std::to_string(http_port) +
                           "/rest/page/82@example.com/playback'");
    }
    static std::string body() { return read_whole("body.txt"); }

    std::unique_ptr<served_pbx> server;
    int http_port = 0;
};

TEST_F(page_playback_program, texts_and_recordings_are_paged_and_listed)
{
    if (run_command("command -v curl").empty() || run_command("command -v sox").empty())
        SKIP_FOR_MISSING_TOOL() << "curl or sox is not installed";
    ASSERT_EQ(run_command("sox -n -r 8000 -c 1 -b 16 -e signed-integer good.wav synth 1 sine 440 2>&1; "
                          "sox -n -r 16000 -c 1 -b 16 -e signed-integer wide.wav synth 1 sine 440 2>&1; echo $?"),
              "0\n");
    server = std::make_unique<served_pbx>([] {});
    const int domain = prepare_call_tables("example.com", {{"41", "secret-41", ""}}, {}, {});
    ASSERT_GT(domain, 0);
    ctrl_run_mutex.lock("page_playback_program", 1);
    const str id = create_user(domain, 0, {str("82")}, str("hoots"), true, false);
    const int row = tbl_hoots.new_row(true);
    tbl_users.set(id.to_int(), col::users::id, str(row, 0), save::now);
    // A page message played before, kept.
    run_command("mkdir -p recordings && cp good.wav recordings/msg1.wav");
    const int message = tbl_messages.new_row(false);
    tbl_messages.set(message, col::messages::user, id, save::later);
    tbl_messages.set(message, col::messages::from, str("<sip:82@example.com>"), save::later);
    tbl_messages.set(message, col::messages::to, str("<sip:82@example.com>"), save::later);
    tbl_messages.set(message, col::messages::new_, str("played"), save::later);
    tbl_messages.set(message, col::messages::filename, str("recordings/msg1.wav"), save::later);
    tbl_messages.set(message, col::messages::callid, str("abc@pbx"), save::later);
    tbl_messages.set(message, col::messages::type, str("page"), save::now);
    ctrl_run_mutex.unlock("page_playback_program", 2);
    ASSERT_TRUE(id.is_integer());

    const int sip_port = free_udp_port();
    http_port = free_tcp_port();
    write_call_settings(sip_port, "<ip_http_port>127.0.0.1:" + std::to_string(http_port) + "</ip_http_port>");
    std::string why;
    ASSERT_TRUE(server->start({"--no-daemon", "--dir", ".", "--log", "9", "--ignore-corrupt"}, sip_port, why)) << why;
    ASSERT_TRUE(wait_until([&] { return curl("GET") != "000"; }, 60000));
    EXPECT_EQ(curl("GET"), "200");
    EXPECT_EQ(body(), "[{\"from\":\"<sip:82@example.com>\",\"to\":\"<sip:82@example.com>\",\"new\":\"played\","
                      "\"urgent\":\"\",\"filename\":\"recordings/msg1.wav\",\"callid\":\"abc@pbx\"}]");

    const std::string json = "-H 'Content-Type: application/json' --data-binary ";
    struct request {
        const char* what;
        std::string options, status;
    };
    const request requests[] = {
        {"two texts", json + "'{\"lang\":\"en\",\"text\":[\"Hello\",\"World\"]}'", "200"},
        {"one text", json + "'{\"lang\":\"de\",\"text\":\"Hallo\"}'", "200"},
        {"a blank in the language", json + "'{\"lang\":\"en x\",\"text\":[\"Hello\"]}'", "404"},
        {"a path in the language", json + "'{\"lang\":\"../en\",\"text\":\"Hello\"}'", "404"},
        {"an empty text", json + "'{\"lang\":\"en\",\"text\":\"\"}'", "404"},
        {"a charset", "-H 'Content-Type: application/json; charset=utf-8' --data-binary "
                      "'{\"lang\":\"en\",\"text\":\"Hello\"}'", "404"},
        {"another rate", "-H 'Content-Type: audio/wav' --data-binary @wide.wav", "404"},
        {"a recording", "-H 'Content-Type: audio/wav' --data-binary @good.wav", "200"},
    };
    for (const request& r : requests)
        EXPECT_EQ(curl("POST", r.options), r.status) << r.what << ": " << body();
    EXPECT_EQ(curl("DELETE"), "404");

    // The group plays its queue at once and clears it, so the requests
    // are seen in the paging log: "Hello" and "World" in Base64, one item
    // each, and the recording under the name its message row gives.
    EXPECT_TRUE(served_pbx::output_has("Request received from 82 to play $s/en/SGVsbG8= $s/en/V29ybGQ=", 30000));
    EXPECT_TRUE(served_pbx::output_has("Request received from 82 to play $s/de/SGFsbG8=", 30000));
    EXPECT_TRUE(served_pbx::output_has("Request received from 82 to play recordings/msg", 30000));
    EXPECT_FALSE(served_pbx::output_has("Refusing to play", 1000));
    EXPECT_FALSE(served_pbx::output_has("$s/en x", 1000));
}

} // namespace
