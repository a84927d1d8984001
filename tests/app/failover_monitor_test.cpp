// The failover monitor: its settings file and REST form, the judgement of
// each check by the phase it finds, and a standby program that takes over
// when its primary stops answering and the reference host answers.
#include "app/failover_monitor.h"

#include <gtest/gtest.h>

#include <string>

#include "core/format.h"
#include "core/log.h"
#include "core/mutex.h"
#include "system/file_http_peer.h"
#include "system/program_runner.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

class failover_test : public system_test {
protected:
    void SetUp() override
    {
        system_test::SetUp();
        failover_state = failover_monitor();
        ctrl_run_mutex.lock("failover_test", 1);
    }
    void TearDown() override
    {
        failover_state = failover_monitor();
        set_failover_timer();
        ctrl_run_mutex.unlock("failover_test", 2);
        system_test::TearDown();
    }
    static std::string json() { return to_std(get_failover_settings_json()); }
};

TEST_F(failover_test, an_unconfigured_monitor_reports_its_defaults)
{
    EXPECT_EQ(json(), "{\"interval\":0,\"failures\":5,\"primary\":\"\",\"validate\":\"\",\"actionurl\":{},"
                      "\"state\":\"starting\"}");
    EXPECT_FALSE(is_failover_configured());
    EXPECT_TRUE(is_failover_standby());
    // No file: nothing changes and no timer is set.
    load_failover_settings();
    EXPECT_FALSE(log_contains("Check failover every"));
    EXPECT_EQ(failover_state.failures, 5);
}

TEST_F(failover_test, the_rest_form_takes_strings_and_sorts_the_action_url)
{
    set_failover_settings(str("{\"interval\":\"30\",\"failures\":\"3\",\"primary\":\"http://p/<x>\","
                              "\"validate\":\"http://v/\",\"actionurl\":{\"b\":\"2\",\"a\":\"1&\",\"c\":7}}"));
    EXPECT_EQ(json(), "{\"interval\":30,\"failures\":3,\"primary\":\"http://p/<x>\",\"validate\":\"http://v/\","
                      "\"actionurl\":{\"a\":\"1&\",\"b\":\"2\",\"c\":\"\"},\"state\":\"starting\"}");
    EXPECT_TRUE(is_failover_configured());
    EXPECT_TRUE(log_contains("Check failover every 30s"));
    EXPECT_EQ(read_whole("meltrix-failover.xml"),
              "<?xml version=\"1.0\"?>\n<Failover>\n  <Interval>30</Interval>\n  <Failures>3</Failures>\n"
              "  <Primary>http://p/&lt;x&gt;</Primary>\n  <Validate>http://v/</Validate>\n"
              "  <ActionUrl>{&quot;a&quot;:&quot;1&amp;&quot;,&quot;b&quot;:&quot;2&quot;,&quot;c&quot;:&quot;&quot;}"
              "</ActionUrl>\n</Failover>\n");
    // Members of another kind are passed over; the phase stays.
    failover_state.phase = failover_waiting;
    set_failover_settings(str("{\"interval\":60,\"failures\":\"\",\"primary\":1,\"actionurl\":\"x\"}"));
    EXPECT_EQ(failover_state.interval, 30);
    EXPECT_EQ(failover_state.failures, 0);
    EXPECT_EQ(to_std(failover_state.primary), "http://p/<x>");
    EXPECT_EQ(failover_state.phase, failover_waiting);
    // The file written reads back to the same values, the phase restarting.
    const failover_monitor saved = failover_state;
    failover_state = failover_monitor();
    load_failover_settings();
    EXPECT_EQ(failover_state.interval, saved.interval);
    EXPECT_EQ(failover_state.failures, saved.failures);
    EXPECT_EQ(failover_state.primary, saved.primary);
    EXPECT_EQ(failover_state.validate, saved.validate);
    EXPECT_EQ(failover_state.action_url, saved.action_url);
    EXPECT_EQ(failover_state.phase, failover_starting);
    // Interval 0 stops the polling.
    set_failover_settings(str("{\"interval\":\"0\"}"));
    EXPECT_FALSE(is_failover_configured());
    EXPECT_TRUE(log_contains("Clear failover checking"));
}

TEST_F(failover_test, the_file_reader_takes_any_root_and_the_last_duplicate)
{
    failover_state.primary = str("kept");
    write_whole("meltrix-failover.xml", "<Other><Interval>12</Interval><Interval>15</Interval>"
                                        "<interval>99</interval><Validate>a&amp;b</Validate><Extra/></Other>");
    load_failover_settings();
    EXPECT_EQ(failover_state.interval, 15);
    EXPECT_EQ(failover_state.failures, 0);  // missing: no digit
    EXPECT_EQ(to_std(failover_state.primary), "kept");
    EXPECT_EQ(to_std(failover_state.validate), "a&b");
    EXPECT_EQ(to_std(failover_state.action_url), "{}");
}

TEST_F(failover_test, each_check_is_judged_by_the_phase_it_finds)
{
    struct check_case {
        int phase, failures, count, status;
        int phase_after, count_after;
        const char* line;  // logged, or nullptr
    } cases[] = {
        {failover_starting, 5, 2, 200, failover_waiting, 0, "Primary server is available, starting to monitor"},
        // Any code but 408 and 500 is an answer.
        {failover_starting, 5, 0, 503, failover_waiting, 0, "Primary server is available, starting to monitor"},
        {failover_waiting, 5, 3, 404, failover_waiting, 0, nullptr},
        {failover_waiting, 3, 0, 500, failover_waiting, 1, "Primary host check failed 1/3"},
        {failover_waiting, 3, 1, 408, failover_waiting, 2, "Primary host check failed 2/3"},
        {failover_waiting, 3, 2, 500, failover_verifying, 3,
         "Primary host check failed, starting to verify with reference server"},
        {failover_starting, 0, 0, 408, failover_verifying, 1,
         "Primary host check failed, starting to verify with reference server"},
        {failover_starting, 1, 0, 500, failover_verifying, 1,
         "Primary host check failed, starting to verify with reference server"},
        {failover_verifying, 3, 3, 500, failover_waiting, 0, "Reference host check failed, no failover action triggered"},
        {failover_verifying, 3, 3, 408, failover_waiting, 0, "Reference host check failed, no failover action triggered"},
        // A late failure after the take-over counts like any other.
        {failover_active, 1, 0, 500, failover_verifying, 1,
         "Primary host check failed, starting to verify with reference server"},
        {failover_active, 2, 0, 500, failover_active, 1, "Primary host check failed 1/2"},
        {failover_active, 2, 1, 200, failover_active, 0, nullptr},
    };
    int n = 0;
    for (const check_case& c : cases) {
        // A distinct line first: the log folds a message repeating the last.
        clear_log();
        PBX_LOG(fac_general, 1, "case %d", format_arg_int(++n));
        failover_state.phase = c.phase;
        failover_state.failures = c.failures;
        failover_state.failure_count = c.count;
        on_failover_check(c.status);
        EXPECT_EQ(failover_state.phase, c.phase_after) << c.phase << " " << c.status;
        EXPECT_EQ(failover_state.failure_count, c.count_after) << c.phase << " " << c.status;
        if (c.line)
            EXPECT_TRUE(log_contains(c.line)) << c.line;
        else
            EXPECT_EQ(log_texts().size(), 1u) << ::testing::PrintToString(log_texts());
    }
    failover_state.phase = failover_starting;
    EXPECT_TRUE(is_failover_standby());
    failover_state.phase = failover_active;
    EXPECT_FALSE(is_failover_standby());
}

// A standby program whose primary does not answer asks the reference host,
// and takes over only when that one answers.
TEST_F(failover_test, a_standby_program_takes_over_when_the_reference_answers)
{
    ctrl_run_mutex.unlock("failover_test", 3);
    write_whole("www/index.html", "up");
    file_http_peer reference("reference", "www");
    ASSERT_FALSE(reference.port.empty());
    const std::string closed = "http://127.0.0.1:" + std::to_string(free_tcp_port()) + "/";
    struct standby_case {
        std::string validate;
        const char* outcome;
    } cases[] = {
        {reference.url("/index.html"), "Reference host check succeeded, starting failover"},
        {closed, "Reference host check failed, no failover action triggered"},
    };
    for (const standby_case& c : cases) {
        write_whole("meltrix-failover.xml", "<Failover><Interval>1</Interval><Failures>2</Failures><Primary>" + closed +
                                                "</Primary><Validate>" + c.validate + "</Validate></Failover>");
        EXPECT_EQ(run_program({"--no-daemon", "--dir", ".", "--log", "9"}, 120000, c.outcome), -1);
        const std::string output = read_whole("output.txt");
        const size_t first = output.find("Primary host check failed 1/2");
        const size_t verify = output.find("Primary host check failed, starting to verify with reference server");
        const size_t outcome = output.find(c.outcome);
        EXPECT_NE(first, std::string::npos) << output;
        EXPECT_NE(verify, std::string::npos) << output;
        EXPECT_NE(outcome, std::string::npos) << output;
        EXPECT_LT(first, verify);
        EXPECT_LT(verify, outcome);
    }
    ctrl_run_mutex.lock("failover_test", 4);
}

}  // namespace
