// Joining another extension's call through the whole program: 40 talks to
// 41, and 42, whose group holds the monitoring right, dials the barge or
// listen code followed by 41. The program answers 42's call and joins it to
// 41's; when 41 hangs up, 42's call ends with the watched one.
#include <map>
#include <memory>
#include <string>

#include "core/mutex.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "feature_phones_fixture.h"
#include "pbx/account/accounts.h"
#include "system/program_runner.h"
#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "support/sipp_run.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

bool log_has(const std::string& log, const char* text)
{
    return read_whole(log).find(text) != std::string::npos;
}

class call_monitoring_program : public feature_phones_test {
protected:
    // Extensions 40, 41 and 42 of example.com; 42 is a member of a public
    // group with the right named. Sets their accounts.
    int prepare(const char* right)
    {
        const int domain = prepare_call_tables(
            "example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}, {"42", "secret-42", ""}}, {},
            {{"camp_enabled", "false"}});
        if (domain <= 0)
            return 0;
        ctrl_run_mutex.lock("call_monitoring_program", 1);
        without_mailboxes(domain, {"40", "41", "42"});
        grant_right(domain, "42", right);
        a40 = find_account(domain, str("40"));
        a41 = find_account(domain, str("41"));
        a42 = find_account(domain, str("42"));
        ctrl_run_mutex.unlock("call_monitoring_program", 2);
        return domain;
    }
    // The accounts of 40, 41 and 42.
    int a40 = 0, a41 = 0, a42 = 0;
    // The extension calls the number and stays until the program ends the
    // call ("ended by the server").
    std::unique_ptr<sipp_run> staying_call(const std::string& from, const std::string& number, int port,
                                           const std::string& log)
    {
        return std::make_unique<sipp_run>(
            "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data + "phone_call_watching.xml -s " +
            number + " -key to_user " + number + " -key from " + from +
            " -key from_host example.com -key to_host example.com -key extra 'Subject: watch' -au " + from +
            " -ap secret-" + from + " -auth_uri " + number + "@example.com -m 1 -t u1 -i 127.0.0.1 -p " +
            std::to_string(port) + " -mi 127.0.0.1 -mp " + std::to_string(free_udp_port()) +
            " -recv_timeout 120000 -timeout 240s -nostdin -trace_msg -message_file " + log + ".msg -trace_logs -log_file " + log);
    }
    // Starts the server with the phones of 40, 41 and 42; 40 calls 41, whose
    // phone answers and hangs up when nudged, and 40's phone has the answer
    // and stays until the program ends the call.
    void start_call_41_from_40(served_pbx& server, std::unique_ptr<sipp_run>& a, std::unique_ptr<sipp_run>& b)
    {
        ASSERT_NO_FATAL_FAILURE(start_with_phones(server, {"40", "41", "42"}));
        b = phone("phone_answer_hangs_up.xml", phone_b, free_udp_port(), "b.log");
        a = staying_call("40", "41", phone_a, "a.log");
        ASSERT_TRUE(wait_until([] { return log_has("b.log", "answered"); }, 60000))
            << read_whole("a.log") << read_whole("b.log") << output();
        ASSERT_TRUE(wait_until([] { return log_has("a.log", "final=200"); }, 60000)) << read_whole("a.log");
    }
    void watch(const char* right, const char* code);
    void leave(const char* right, const char* code);
    // The "legs" row of the extension's leg ("ext"), empty when none.
    static std::map<std::string, std::string> leg_of(served_pbx& server, int account)
    {
        for (const auto& row : server.records("legs"))
            if (cell(row, "ext") == std::to_string(account))
                return row;
        return {};
    }
};

}  // namespace

// 42 dials the code and 41 while 40 and 41 talk; then 41 hangs up.
void call_monitoring_program::watch(const char* right, const char* code)
{
    ASSERT_GT(prepare(right), 0);
    served_pbx server([] {});
    std::unique_ptr<sipp_run> b, a;
    ASSERT_NO_FATAL_FAILURE(start_call_41_from_40(server, a, b));

    // 42 dials the code and 41: answered, and its leg records the mode and
    // the watched leg.
    auto watcher = staying_call("42", std::string(code) + "41", phone_c, "c.log");
    ASSERT_TRUE(wait_until([] { return log_has("c.log", "final="); }, 60000)) << read_whole("c.log") << read_whole("c.log.msg") << output();
    EXPECT_TRUE(log_has("c.log", "final=200")) << read_whole("c.log");
    std::map<std::string, std::string> tapper, watched;
    ASSERT_TRUE(wait_until(
        [&] {
            tapper = leg_of(server, a42);
            watched = leg_of(server, a41);
            return cell(tapper, "tap") == right;
        },
        60000))
        << read_whole("c.log") << read_whole("c.log.msg") << output();
    EXPECT_EQ(cell(tapper, "listener"), cell(watched, "row"));
    EXPECT_EQ(cell(tapper, "state"), "connected");
    if (std::string(right) == "barge") {
        // The barging phone is shown whom it joined.
        EXPECT_TRUE(wait_until([] { return log_has("c.log", "shown "); }, 60000)) << read_whole("c.log");
        EXPECT_TRUE(log_has("c.log", "sip:41@example.com")) << read_whole("c.log");
    }

    // 41 hangs up: the program ends 40's call and 42's with it.
    nudge(phone_b, logged_call_id("b.log"));
    b->join();
    EXPECT_TRUE(b->passed()) << b->output << read_whole("b.log");
    a->join();
    EXPECT_TRUE(a->passed()) << a->output << read_whole("a.log");
    watcher->join();
    EXPECT_TRUE(watcher->passed()) << watcher->output << read_whole("c.log") << read_whole("c.log.msg") << output();
    EXPECT_TRUE(log_has("c.log", "ended by the server")) << read_whole("c.log");
    EXPECT_TRUE(calls_cleared(server)) << output();
    EXPECT_TRUE(leg_of(server, a40).empty());
}

TEST_F(call_monitoring_program, a_barging_phone_is_answered_and_ends_with_the_watched_call)
{
    watch("barge", "*81");
}

TEST_F(call_monitoring_program, a_listening_phone_is_answered_and_ends_with_the_watched_call)
{
    watch("listen", "*83");
}

// 42 joins 40's call with 41 by the code, then hangs up: 40 and 41 stay
// connected, until 41 hangs up.
void call_monitoring_program::leave(const char* right, const char* code)
{
    ASSERT_GT(prepare(right), 0);
    served_pbx server([] {});
    std::unique_ptr<sipp_run> b, a;
    ASSERT_NO_FATAL_FAILURE(start_call_41_from_40(server, a, b));

    const std::string watch_call = std::string("leave-") + right + "@test";
    auto watcher = nudged_caller("phone_call_talk.xml", "42", std::string(code) + "41", phone_c, watch_call, "c.log");
    ASSERT_TRUE(wait_until([&] { return cell(leg_of(server, a42), "tap") == right; }, 60000))
        << read_whole("c.log") << output();

    // 42 hangs up: its leg goes, 40's and 41's stay connected.
    nudge(phone_c, watch_call);
    watcher->join();
    EXPECT_TRUE(watcher->passed()) << watcher->output << read_whole("c.log");
    EXPECT_TRUE(log_has("c.log", "hung up")) << read_whole("c.log");
    ASSERT_TRUE(wait_until([&] { return leg_of(server, a42).empty(); }, 60000)) << output();
    EXPECT_EQ(cell(leg_of(server, a40), "state"), "connected") << output();
    EXPECT_EQ(cell(leg_of(server, a41), "state"), "connected") << output();
    EXPECT_EQ(server.row_count("cobjs"), 1) << output();
    EXPECT_FALSE(log_has("a.log", "ended by the server")) << read_whole("a.log");

    // 41 hangs up: 40's call ends.
    nudge(phone_b, logged_call_id("b.log"));
    b->join();
    EXPECT_TRUE(b->passed()) << b->output << read_whole("b.log");
    a->join();
    EXPECT_TRUE(a->passed()) << a->output << read_whole("a.log");
    EXPECT_TRUE(log_has("a.log", "ended by the server")) << read_whole("a.log");
    EXPECT_TRUE(calls_cleared(server)) << output();
}

TEST_F(call_monitoring_program, the_watched_call_goes_on_when_the_barging_phone_hangs_up)
{
    leave("barge", "*81");
}

TEST_F(call_monitoring_program, the_watched_call_goes_on_when_the_listening_phone_hangs_up)
{
    leave("listen", "*83");
}

// 42 holds only the listen right and dials the barge code: nothing is
// joined, the refusal is logged, and the program ends 42's call while 40
// and 41 talk on.
TEST_F(call_monitoring_program, barging_without_the_right_joins_nothing)
{
    ASSERT_GT(prepare("listen"), 0);
    served_pbx server([] {});
    std::unique_ptr<sipp_run> b, a;
    ASSERT_NO_FATAL_FAILURE(start_call_41_from_40(server, a, b));

    auto watcher = staying_call("42", "*8141", phone_c, "c.log");
    watcher->join();
    EXPECT_TRUE(watcher->passed()) << watcher->output << read_whole("c.log");
    EXPECT_TRUE(log_has("c.log", "ended by the server")) << read_whole("c.log");
    EXPECT_TRUE(served_pbx::output_has("Call barge in to 41 failed, permission denied", 60000)) << output();
    EXPECT_TRUE(wait_until([&] { return leg_of(server, a42).empty(); }, 60000)) << output();
    EXPECT_EQ(cell(leg_of(server, a40), "state"), "connected");
    EXPECT_EQ(cell(leg_of(server, a41), "state"), "connected");

    nudge(phone_b, logged_call_id("b.log"));
    b->join();
    a->join();
    EXPECT_TRUE(a->passed()) << a->output << read_whole("a.log");
    EXPECT_TRUE(calls_cleared(server)) << output();
}
