// Call-object callbacks: scheduling replaces by name, surviving entries,
// firing through the job queue, and the time-out dispatch.
#include "app/memory_report.h"
#include "pbx/call_test_fixture.h"
#include "pbx/billing/call_charging.h"

namespace {

class call_callbacks : public call_test {};

}  // namespace

TEST_F(call_callbacks, a_callback_of_the_same_name_replaces_the_pending_one_even_of_a_leg)
{
    const int call = new_call("attendant");
    const int leg = new_leg(call, true, "1");
    schedule_leg_callback(call, leg, 60000, str("timeout"), str("a"), false);
    schedule_call_callback(call, 60000, str("timeout"), str("b"), false);
    EXPECT_EQ(call_callback_count(), 1);
    EXPECT_TRUE(has_call_callback(call, str("timeout")));
    // A leg callback replaces only its own leg's entry of that name.
    schedule_leg_callback(call, leg, 60000, str("timeout"), str("c"), false);
    EXPECT_EQ(call_callback_count(), 2);
    schedule_leg_callback(call, leg, 60000, str("timeout"), str("d"), false);
    EXPECT_EQ(call_callback_count(), 2);
    cancel_call_callback(call, str("timeout"));
    EXPECT_EQ(call_callback_count(), 0);
    EXPECT_FALSE(has_call_callback(call, str("timeout")));
}

TEST_F(call_callbacks, surviving_charge_ticks_go_only_with_the_whole_call)
{
    const int call = new_call("extcall");
    const int leg = new_leg(call, true, "1");
    const int other = new_leg(call, false, "2");
    schedule_leg_callback(call, leg, 60000, str("tocrg"), str("true"), true);
    schedule_call_callback(call, 60000, str("hang-up"), str(), false);
    cancel_call_callback(call, str("tocrg"));
    EXPECT_EQ(call_callback_count(), 2);
    // Scheduled again for the same leg: the one entry is re-armed, now due.
    schedule_leg_callback(call, leg, 0, str("tocrg"), str("false"), true);
    EXPECT_EQ(call_callback_count(), 2);
    // Another leg has its own.
    schedule_leg_callback(call, other, 60000, str("tocrg"), str("false"), true);
    EXPECT_EQ(call_callback_count(), 3);
    cancel_call_callbacks(call, false);
    EXPECT_EQ(call_callback_count(), 2);
    EXPECT_EQ(text(get_call_timer_stats()), "{\"hangup_timeouts\":0,\"obj_callbacks\":2}");

    // The due tick fires, stays listed and still counts.
    run_due_jobs();
    const std::vector<std::string> lines = captured_log();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), text(format("Call %d: Charge tick", format_arg_int(call)))), 1);
    EXPECT_TRUE(has_call_callback(call, str("tocrg")));
    EXPECT_EQ(call_callback_count(), 2);
    cancel_call_callbacks(call, true);
    EXPECT_EQ(call_callback_count(), 0);
}

TEST_F(call_callbacks, a_fired_callback_reaches_the_class_of_its_call_once)
{
    const int call = new_call("attendant");
    const int leg = new_leg(call, true, "1");
    schedule_leg_callback(call, leg, 0, str("next_hunt"), str("2"), false);
    run_due_jobs();
    EXPECT_EQ(standin_call_log(),
              std::vector<str>{format("attendant timeout_expired %d %d", format_arg_int(call), format_arg_int(leg))});
    EXPECT_TRUE(log_has(text(format("Call %d: Timeout type=attendant arg1=next_hunt arg2=2", format_arg_int(call)))));
    EXPECT_EQ(call_callback_count(), 0);
    run_due_jobs();
    EXPECT_EQ(standin_call_log().size(), 1u);
}

TEST_F(call_callbacks, a_callback_whose_call_is_gone_is_only_logged)
{
    const int call = new_call("attendant");
    new_leg(call, true, "1");
    schedule_call_callback(call, 0, str("timeout"), str(), false);
    tbl_cobjs.delete_row(call);
    run_due_jobs();
    EXPECT_TRUE(standin_call_log().empty());
    EXPECT_TRUE(log_has("Call object callback ", true));
    EXPECT_EQ(call_callback_count(), 0);
}

TEST_F(call_callbacks, a_star_code_call_ignores_its_time_outs)
{
    const int call = new_call("starcode");
    handle_call_timeout(call, 0, str("timeout"), str("x"));
    EXPECT_TRUE(standin_call_log().empty());
    EXPECT_TRUE(log_has(text(format("Call %d: Timeout type=starcode arg1=timeout arg2=x", format_arg_int(call)))));
}

TEST_F(call_callbacks, the_callbacks_of_many_calls_are_found_and_removed_per_call)
{
    // 1024 busy ports: each call's look-ups and removals touch its own
    // entries only, so the whole run stays linear.
    std::vector<int> calls;
    for (int i = 0; i < 1024; i++) {
        const int call = new_call("acd");
        calls.push_back(call);
        schedule_call_callback(call, 600000, str("next_stage"), str(), false);
        schedule_call_callback(call, 600000, str("prompt"), str(), false);
        schedule_call_callback(call, 600000, str("waittimeout"), str(), false);
    }
    EXPECT_EQ(call_callback_count(), 3 * 1024);
    for (int call : calls) {
        EXPECT_TRUE(has_call_callback(call, str("prompt")));
        schedule_call_callback(call, 600000, str("prompt"), str("again"), false);
        cancel_call_callback(call, str("next_stage"));
    }
    EXPECT_EQ(call_callback_count(), 2 * 1024);
    for (int call : calls)
        cancel_call_callbacks(call, true);
    EXPECT_EQ(call_callback_count(), 0);
}

TEST_F(call_callbacks, clearing_drops_the_callbacks_and_the_pending_hangups)
{
    const int call = new_call("attendant");
    new_leg(call, true, "1");
    schedule_call_callback(call, 60000, str("timeout"), str(), false);
    hangup_call(call, 486, str("Busy Here"), false);
    EXPECT_EQ(call_callback_count(), 0);  // the hang-up drops them all
    schedule_call_callback(call, 60000, str("timeout"), str(), false);
    EXPECT_EQ(hangup_timeout_count(), 1);
    // The memory report shows both.
    const std::string report = text(get_meminfo());
    EXPECT_NE(report.find("\"dialog\":{\"hangup_timeouts\":1,\"obj_callbacks\":1}"), std::string::npos) << report;
    clear_call_callbacks();
    EXPECT_EQ(call_callback_count(), 0);
    EXPECT_EQ(hangup_timeout_count(), 0);
}
