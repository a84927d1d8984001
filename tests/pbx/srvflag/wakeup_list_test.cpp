// The wake-up list: order by due time and insertion, at most ten elements
// fired per run, removal by reference, the wake-up call that clears the
// extension's time, and the wake-up code's dialog that sets it.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <string>

#include "../call_test_fixture.h"
#include "pbx/account/account_delete.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/accounts.h"
#include "pbx/starcode/starcode_call.h"
#include "pbx/locale/timezones.h"
#include "pbx/caller/wakeup.h"
#include "support/zone_at_hour.h"

namespace {

class wakeup_list_test : public call_test {
protected:
    void SetUp() override
    {
        call_test::SetUp();
        clear_wakeup_list();
    }
    void TearDown() override
    {
        clear_wakeup_list();
        reset_timezones();
        call_test::TearDown();
    }
    // Gives alice a zone in which it is now 19:00, hours away from every
    // time the tests set: a time set for the current minute is due at once
    // (and cleared), so a fixed time of day must never meet the wall clock.
    void put_alice_at_seven_in_the_evening()
    {
        const int64_t offset = zone_where_it_is(19, int64_t(time_ms::now().seconds())).offset;
        const std::string zone = "<timezones><zone name=\"Test/Evening\"><gmt_offset>" + std::to_string(offset) +
                                 "</gmt_offset></zone></timezones>";
        read_timezones(str(zone.c_str()));
        set_account_setting(alice, str("tz"), str("Test/Evening"));
        const local_time local = get_localtime3(int64_t(time_ms::now().seconds()), get_account_timezone(alice));
        EXPECT_EQ(local.hours, 19);
    }
    // Waits on the clock (not a fixed sleep) until the moment has passed.
    static void wait_past(time_ms moment)
    {
        while (time_ms::now() <= moment) {
        }
    }
    int count_of(const char* kind)
    {
        int n = 0;
        for (const auto& [due, e] : wakeup_list())
            n += e.kind == kind;
        return n;
    }
};

// Eleven due elements: ten fire in one run, the eleventh in the next.
TEST_F(wakeup_list_test, ten_elements_fire_per_run)
{
    const time_ms due(time_ms::now().value + 300);
    for (int i = 0; i < 11; i++)
        add_wakeup_element(due, alice, str("other"), str(i, 0), str());
    EXPECT_EQ(wakeup_list().size(), 11u);
    wait_past(due);
    process_wakeup_elements();
    ASSERT_EQ(wakeup_list().size(), 1u);
    // Equal due times keep the order they were added in.
    EXPECT_EQ(text(wakeup_list().begin()->second.value1), "10");
    process_wakeup_elements();
    EXPECT_TRUE(wakeup_list().empty());
}

TEST_F(wakeup_list_test, removal_by_reference_or_the_earliest)
{
    const time_ms later(time_ms::now().value + 3600000);
    add_wakeup_element(later, alice, str("conf_join"), str("100"), str("7"));
    add_wakeup_element(later, alice, str("conf_join"), str("101"), str("8"));
    add_wakeup_element(later, alice, str("conf_join"), str("102"), str("7"));
    add_wakeup_element(later, bob, str("conf_join"), str("103"), str("7"));
    remove_wakeup_elements(alice, str("conf_join"), 7);
    ASSERT_EQ(wakeup_list().size(), 2u);
    remove_wakeup_elements(bob, str("conf_join"), 0);
    ASSERT_EQ(wakeup_list().size(), 1u);
    EXPECT_EQ(text(wakeup_list().begin()->second.value1), "101");
}

// A wake-up due now calls the extension at once and clears its time (the
// call itself, from "wakeup", is seen by a phone in the program's test).
TEST_F(wakeup_list_test, a_due_wakeup_calls_and_clears_the_time)
{
    put_alice_at_seven_in_the_evening();
    set_account_setting(alice, str("wakeup"), str("7:30"));
    clear_wakeup_list();
    add_wakeup_element(time_ms::now(), alice, str("wakeup"), str(), str());
    EXPECT_TRUE(wakeup_list().empty());
    EXPECT_EQ(text(get_account_setting(alice, str("wakeup"))), "");
    EXPECT_EQ(log_count("Wakeup call for 40@calls.example.com"), 1);
}

// A room reset at check-out (or cleaned up by the clean-up code) takes its
// wake-up call out of the list with the time: the next guest's own time is
// the only call left, and it stays.
TEST_F(wakeup_list_test, a_room_reset_takes_its_wakeup_call_away)
{
    put_alice_at_seven_in_the_evening();
    set_account_setting(alice, str("wakeup"), str("7:30"));
    ASSERT_EQ(count_of("wakeup"), 1);
    reset_extension(alice, nullptr, true);
    EXPECT_EQ(text(get_account_setting(alice, str("wakeup"))), "");
    EXPECT_EQ(count_of("wakeup"), 0);
    // The reset gave the room its default zone back (the domain's); the
    // next guest's time must not meet the wall clock there either.
    put_alice_at_seven_in_the_evening();
    set_account_setting(alice, str("wakeup"), str("8:30"));
    EXPECT_EQ(count_of("wakeup"), 1);
    cleanup_extension(alice, nullptr, true);
    EXPECT_EQ(count_of("wakeup"), 0);
}

// The start reads a stored time as every write does: "0730" is 7:30 (not
// hour 730); a text that is no time of day arms nothing and says so.
TEST_F(wakeup_list_test, the_start_reads_stored_times_as_a_write_does)
{
    put_alice_at_seven_in_the_evening();
    set_account_setting(bob, str("tz"), str("Test/Evening"));
    tbl_extensions.set(tbl_users.get(alice, col::users::id).to_int(), col::extensions::wakeup, str("0730"), save::now);
    tbl_extensions.set(tbl_users.get(bob, col::users::id).to_int(), col::extensions::wakeup, str("25:00"), save::now);
    const time_ms before = time_ms::now();
    load_wakeup_elements();
    ASSERT_EQ(count_of("wakeup"), 1);
    const auto& [due, e] = *wakeup_list().begin();
    EXPECT_EQ(e.account, alice);
    // 19:00 to 7:30: twelve and a half hours, give or take the minute of now.
    const int64_t minutes = (int64_t(due.value) - int64_t(before.value)) / 60000;
    EXPECT_GE(minutes, 12 * 60 + 29);
    EXPECT_LE(minutes, 12 * 60 + 30);
    EXPECT_EQ(log_count("Wakeup time 25:00 of 41@calls.example.com is no time of day"), 1);
}

// An element whose time is no longer set (the cell emptied beside the
// list), once due, calls nobody.
TEST_F(wakeup_list_test, a_wakeup_whose_time_was_emptied_calls_nobody)
{
    put_alice_at_seven_in_the_evening();
    set_account_setting(alice, str("wakeup"), str("7:30"));
    ASSERT_EQ(count_of("wakeup"), 1);
    tbl_extensions.set(tbl_users.get(alice, col::users::id).to_int(), col::extensions::wakeup, str(), save::now);
    clear_wakeup_list();
    add_wakeup_element(time_ms::now(), alice, str("wakeup"), str(), str());
    EXPECT_TRUE(wakeup_list().empty());
    EXPECT_EQ(log_count("Wakeup call for 40@calls.example.com"), 0);
    EXPECT_EQ(log_count("Wakeup call for 40@calls.example.com dropped: no wake-up time is set any more"), 1);
}

// The wake-up code's dialog: digits until a complete time, "#", "*".
TEST_F(wakeup_list_test, the_wakeup_code_dialog)
{
    put_alice_at_seven_in_the_evening();
    tbl_domains.set(domain, col::domains::code_wakeup, str("*52"), save::later);
    struct {
        const char* typed;
        const char* state;
        const char* wakeup;
    } const cases[] = {
        {"730", "wkc", "7:30"}, {"130", "wkw", ""},       {"1305", "wkc", "13:05"}, {"130#", "wkc", "1:30"},
        {"2500", "wkw", ""},    {"760#", "wkw", ""},      {"0945", "wkc", "9:45"},  {"*", "wko", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        set_account_setting(alice, str("wakeup"), str());
        const int call = new_call("starcode");
        tbl_cobjs.set(call, col::cobjs::iu, str(alice, 0), save::later);
        new_leg(call, true, "31", alice);
        process_star_code(call, str("*52"), false);
        ASSERT_EQ(cell(tbl_cobjs, call, col::cobjs::is), "wkw");
        for (const char* k = c.typed; *k; k++) {
            starcode_call object(call);
            star_code_dialog(object, str(*k, 1));
        }
        EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::is), c.state);
        EXPECT_EQ(text(get_account_setting(alice, str("wakeup"))), c.wakeup);
        tbl_cobjs.delete_row(call);
    }
    EXPECT_EQ(count_of("wakeup"), 0);
}

// A room's wake-up by an extension with the "cleanup" permission acts for
// the room; a guest-room phone may not.
TEST_F(wakeup_list_test, the_wakeup_code_for_a_room)
{
    tbl_domains.set(domain, col::domains::code_wakeup, str("*52"), save::later);
    const int call = new_call("starcode");
    tbl_cobjs.set(call, col::cobjs::iu, str(alice, 0), save::later);
    new_leg(call, true, "31", alice);
    process_star_code(call, str("*5241"), false);
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::is), "unavail");
}

// The wake-up code for the current minute of the room: the room is called
// at once, and the time that set the call does not stay behind in the
// cell. (A minute that turns while the keys are typed is tried again.)
TEST_F(wakeup_list_test, the_current_minute_calls_at_once_and_leaves_no_time)
{
    tbl_domains.set(domain, col::domains::code_wakeup, str("*52"), save::later);
    for (int attempt = 0; attempt < 3; attempt++) {
        const local_time before = get_localtime3(int64_t(time_ms::now().seconds()), get_account_timezone(alice));
        const int call = new_call("starcode");
        tbl_cobjs.set(call, col::cobjs::iu, str(alice, 0), save::later);
        new_leg(call, true, "31", alice);
        process_star_code(call, str("*52"), false);
        const str typed = format("%02d%02d", format_arg_int(before.hours), format_arg_int(before.minutes));
        for (int i = 0; i < typed.length(); i++) {
            starcode_call object(call);
            star_code_dialog(object, typed.substr(i, 1));
        }
        const local_time after = get_localtime3(int64_t(time_ms::now().seconds()), get_account_timezone(alice));
        if (after.minutes != before.minutes) {
            clear_wakeup_list();
            continue;
        }
        EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::is), "wkc");
        EXPECT_EQ(log_count("Wakeup call for 40@calls.example.com"), 1);
        EXPECT_EQ(text(get_account_setting(alice, str("wakeup"))), "");
        EXPECT_TRUE(wakeup_list().empty());
        return;
    }
    FAIL() << "the minute turned on every attempt";
}

// The next daily time on the night the zone's clock changes at 23:00, it
// being 21:00 there now: daylight time beginning (23:00 becomes 0:00) or
// ending (23:00 becomes 22:00). The time asked for comes on the zone's
// clock; one the clock skips comes when the minutes counted tonight run
// out.
TEST_F(wakeup_list_test, the_next_daily_time_follows_the_clock_across_a_change_of_daylight_time)
{
    struct row {
        bool begins;
        const char* time;
        int minutes;
    } const rows[] = {
        {true, "7:00", 9 * 60},       {true, "22:30", 90},  {true, "23:30", 150},
        {true, "21:00", 0},           {false, "7:00", 11 * 60}, {false, "22:30", 90},
        {false, "23:30", 3 * 60 + 30},
    };
    for (const row& r : rows) {
        // The offset in effect now makes it 21:00 there.
        const auto [offset, today] = zone_where_it_is(21, int64_t(time_ms::now().seconds()));
        const std::string month = std::to_string(today.tm_mon + 1), mday = std::to_string(today.tm_mday);
        // The other end of daylight time lies on a day of January before
        // today, or on the year's last day when today is in January.
        const bool january = today.tm_mon == 0;
        const std::string other_month = january ? "12" : "1", other_day = january ? "31" : "1";
        std::string rules;
        if (r.begins)
            rules = "<gmt_offset>" + std::to_string(offset) + "</gmt_offset><dst_start_month>" + month +
                    "</dst_start_month><dst_start_day>" + mday + "</dst_start_day><dst_start_time>23:00" +
                    "</dst_start_time><dst_stop_month>" + other_month + "</dst_stop_month><dst_stop_day>" +
                    other_day + "</dst_stop_day><dst_stop_time>2:00</dst_stop_time>";
        else
            rules = "<gmt_offset>" + std::to_string(offset - 3600) + "</gmt_offset><dst_stop_month>" + month +
                    "</dst_stop_month><dst_stop_day>" + mday + "</dst_stop_day><dst_stop_time>23:00" +
                    "</dst_stop_time><dst_start_month>" + other_month + "</dst_start_month><dst_start_day>" +
                    other_day + "</dst_start_day><dst_start_time>2:00</dst_start_time>";
        read_timezones(str(("<timezones><zone name=\"Test/Change\"><dst_offset>3600</dst_offset>" + rules +
                            "</zone></timezones>").c_str()));
        const time_ms before = time_ms::now();
        ASSERT_EQ(get_localtime3(int64_t(before.seconds()), str("Test/Change")).hours, 21) << r.time;
        const time_ms due = next_daily_time(str(r.time), str("Test/Change"));
        // Minutes ahead, to the nearest: the due moment keeps the seconds
        // of the moment it was computed, a little after 21:00.
        const int64_t ahead = (int64_t(due.value) - int64_t(before.value) + 30000) / 60000;
        EXPECT_LE(ahead, r.minutes) << r.begins << " " << r.time;
        EXPECT_GE(ahead, r.minutes - 1) << r.begins << " " << r.time;
        if (r.minutes > 0) {
            const local_time at = get_localtime3(int64_t(due.seconds()), str("Test/Change"));
            const bool skipped = r.begins && std::string(r.time) == "23:30";
            if (!skipped) {
                EXPECT_EQ(std::to_string(at.hours) + ":" + (at.minutes < 10 ? "0" : "") + std::to_string(at.minutes),
                          r.time)
                    << r.begins;
            }
        }
    }
}

}  // namespace
