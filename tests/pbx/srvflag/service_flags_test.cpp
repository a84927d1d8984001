// Service flags over their rows: the state by schedule, holidays and the
// one-day override under given local times, the tick's delay, the effects
// of an edge (once per edge), the phone call's toggle, access code and
// menu, and the small list and schedule texts it uses.
#include <gtest/gtest.h>

#include <string>

#include "../call_test_fixture.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/accounts.h"
#include "pbx/attendant/pin_attempts.h"
#include "pbx/srvflag/service_flags.h"
#include "pbx/srvflag/srvflag_call.h"
#include "pbx/locale/timezones.h"
#include "pbx/locale/week_schedules.h"

namespace {

namespace sf = col::srvflags;

class service_flags_test : public call_test {
protected:
    static constexpr int flag = 23;  // service flag "60"

    void SetUp() override
    {
        call_test::SetUp();
        pin_attempts_clear();
        tbl_srvflags.clear();
        account(flag, "srvflags", "60");
        row = tbl_srvflags.new_row(false);
        tbl_users.set(flag, col::users::id, str(row, 0), save::later);
    }
    void TearDown() override
    {
        tbl_srvflags.clear();
        call_test::TearDown();
    }
    void cell_of_flag(const str& column, const char* value) { tbl_srvflags.set(row, column, str(value), save::later); }
    std::string flag_cell(const str& column) { return cell(tbl_srvflags, row, column); }
    // Alice's phone is a classroom phone that follows the flag.
    void classroom()
    {
        set_account_setting(alice, str("euse"), str("class"));
        set_account_setting(alice, str("dndflag"), str("60"));
    }
    // A call from alice's phone to the flag, started.
    int flag_call()
    {
        const int call = new_call("srvflag");
        tbl_cobjs.set(call, col::cobjs::iu, str(flag, 0), save::later);
        new_leg(call, true, "31", alice);
        srvflag_call(call, 0).start();
        return call;
    }
    void keys(int call, const char* typed)
    {
        for (const char* k = typed; *k; k++)
            srvflag_call(call, 0).on_dtmf(str(*k, 1));
    }
    std::string state(int call) { return cell(tbl_cobjs, call, col::cobjs::is); }

    int row = 0;
};

// Monday 18 March 2024 at the times given; "mon" 08:00-17:00.
TEST_F(service_flags_test, the_state_by_schedule_holiday_and_override)
{
    cell_of_flag(sf::mode, "clock");
    cell_of_flag(sf::mon, "08:00-17:00");
    cell_of_flag(sf::hol, "10:00-11:00");
    struct {
        const char* time;
        const char* invert;
        const char* holiday;
        const char* today;
        bool state;
    } const cases[] = {
        {"07:59:59", "", "", "", true},
        {"08:00:00", "", "", "", false},
        {"16:59:59", "", "", "", false},
        {"17:00:00", "", "", "", true},
        {"08:00:00", "true", "", "", true},
        {"17:00:00", "true", "", "", false},
        // A holiday takes the holiday schedule.
        {"08:30:00", "", "3/18", "", true},
        {"10:30:00", "", "3/18", "", false},
        // The override decides the day or replaces its ranges.
        {"12:00:00", "", "", "2024 03 18 true", false},
        {"12:00:00", "true", "", "2024 03 18 true", true},
        {"12:00:00", "", "", "2024 03 18 false", true},
        {"12:00:00", "", "", "2024 03 18 13:00-14:00", true},
        {"13:30:00", "", "", "2024 03 18 13:00-14:00", false},
        {"12:00:00", "", "", "2024 03 19 true", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.time) + " " + c.invert + " " + c.holiday + " " + c.today);
        cell_of_flag(sf::invert, c.invert);
        cell_of_flag(sf::holiday, c.holiday);
        cell_of_flag(sf::today, c.today);
        const str local = str("2024 03 18 ") + str(c.time) + str(" 2");
        EXPECT_EQ(evaluate_flag_schedule(local, flag, row), c.state);
    }
    // A manual flag is its state, whatever the schedule.
    cell_of_flag(sf::mode, "");
    cell_of_flag(sf::state, "true");
    EXPECT_TRUE(evaluate_flag_schedule(str("2024 03 18 12:00:00 2"), flag, row));
    EXPECT_EQ(text(service_flag_state(flag)), "true");
    EXPECT_EQ(text(service_flag_state(alice)), "false");
}

TEST_F(service_flags_test, weekday_columns_and_the_tick_delay)
{
    const char* const names[] = {"", "sun", "mon", "tue", "wed", "thu", "fri", "sat", ""};
    for (int day = 0; day <= 8; day++)
        EXPECT_EQ(text(weekday_column_name(day)), names[day]) << day;
    // At a second divisible by 15 the delay is 15, a second before it 1.
    EXPECT_EQ(service_flag_delay(time_ms(1710756000000ULL)), 15);
    EXPECT_EQ(service_flag_delay(time_ms(1710755999000ULL)), 1);
    EXPECT_EQ(service_flag_delay(time_ms(1710755999999ULL)), 1);
    EXPECT_EQ(service_flag_delay(time_ms(1710756007000ULL)), 8);
    const int now = service_flag_tick();
    EXPECT_GE(now, 1);
    EXPECT_LE(now, 15);
}

// A clock flag refreshed across the edge of its schedule changes its state
// once; a classroom phone follows with DND, logged once.
TEST_F(service_flags_test, an_edge_has_its_effects_once)
{
    classroom();
    cell_of_flag(sf::mode, "clock");
    cell_of_flag(sf::invert, "true");
    // Whatever day the fixed time falls on in the flag's zone, its schedule
    // runs from 10:00 to 11:00.
    for (const str& day : {sf::sun, sf::mon, sf::tue, sf::wed, sf::thu, sf::fri, sf::sat})
        cell_of_flag(day, "10:00-11:00");
    const str zone = get_user_timezone(flag);
    // Find a whole hour 9:00 of local time near a fixed instant.
    uint64_t t = 1710756000000ULL;
    while (format_local_time(int64_t(t / 1000), zone).word(3, str(" ")) != "09:00:00")
        t += 900000;
    const time_ms before(t), inside(t + 3600000), still(t + 3660000), after(t + 7200000);
    refresh_service_flag(before, flag);
    EXPECT_EQ(flag_cell(sf::last), "false");
    EXPECT_EQ(text(get_account_setting(alice, str("dnd"))), "");
    refresh_service_flag(inside, flag);
    EXPECT_EQ(flag_cell(sf::state), "true");
    EXPECT_EQ(text(get_account_setting(alice, str("dnd"))), "true");
    const int changes = tbl_extlog.size();
    refresh_service_flag(still, flag);
    EXPECT_EQ(tbl_extlog.size(), changes);
    refresh_service_flag(after, flag);
    EXPECT_EQ(flag_cell(sf::state), "false");
    EXPECT_EQ(text(get_account_setting(alice, str("dnd"))), "false");
}

// An admitted caller toggles a manual flag; the classroom phone follows.
TEST_F(service_flags_test, an_admitted_caller_toggles_a_manual_flag)
{
    classroom();
    set_account_setting(flag, str("allow_ext"), str("4*"));
    int call = flag_call();
    EXPECT_EQ(state(call), "on");
    EXPECT_EQ(flag_cell(sf::state), "true");
    EXPECT_EQ(text(get_account_setting(alice, str("dnd"))), "true");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::if_), "$m/bi_gong1.wav");
    call = flag_call();
    EXPECT_EQ(state(call), "off");
    EXPECT_EQ(flag_cell(sf::state), "false");
    EXPECT_EQ(text(get_account_setting(alice, str("dnd"))), "false");
}

// Without admission the access code is asked; it stays out of the row.
TEST_F(service_flags_test, the_access_code_is_asked_and_kept_out_of_the_row)
{
    int call = flag_call();
    EXPECT_EQ(state(call), "invalid");
    tbl_srvflags.set(row, sf::pin, str("2468"), save::later);
    call = flag_call();
    EXPECT_EQ(state(call), "pin");
    keys(call, "1111");
    EXPECT_EQ(state(call), "wrong");
    keys(call, "2468");
    EXPECT_EQ(state(call), "on");
    for (int r : tbl_cobjs.all_rows())
        for (const char* column : {"i1", "if", "is"})
            EXPECT_EQ(cell(tbl_cobjs, r, str(column)).find("2468"), std::string::npos) << column;
    for (const std::string& line : captured_log())
        EXPECT_EQ(line.find("2468"), std::string::npos) << line;
}

// The menu of a clock flag: key 2 then 1000 moves today's start of day.
TEST_F(service_flags_test, the_menu_moves_todays_start_and_end)
{
    set_account_setting(flag, str("allow_ext"), str("**"));
    cell_of_flag(sf::mode, "clock");
    for (const str& day : {sf::sun, sf::mon, sf::tue, sf::wed, sf::thu, sf::fri, sf::sat})
        cell_of_flag(day, "08:00-12:00 13:00-17:00");
    struct {
        const char* typed;
        const char* state;
        const char* today;
    } const cases[] = {
        {"21000", "sod2", "10:00-12:00 13:00-17:00"},
        {"11600", "eod2", "08:00-12:00 13:00-16:00"},
        {"2930", "sod2", "9:30-12:00 13:00-17:00"},
        {"4", "holiday_on", "true"},
        {"3", "holiday_off", "false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const int call = flag_call();
        EXPECT_EQ(state(call), "menu");
        keys(call, c.typed);
        EXPECT_EQ(state(call), c.state);
        EXPECT_EQ(flag_cell(sf::today), text(flag_today_text(flag)) + " " + c.today);
    }
}

TEST_F(service_flags_test, schedule_texts_lists_and_time_entries)
{
    struct {
        const char* schedule;
        const char* start;
        const char* end;
    } const moves[] = {
        {"08:00-12:00 13:00-17:00", "10:00-12:00 13:00-17:00", "08:00-12:00 13:00-16:00"},
        {"", "10:00-24:00", "00:00-16:00"},
        {"08:00", "10:00-", "00:00-16:00"},
    };
    for (const auto& m : moves) {
        EXPECT_EQ(text(set_schedule_start(str(m.schedule), str("10:00"))), m.start) << m.schedule;
        EXPECT_EQ(text(set_schedule_end(str(m.schedule), str("16:00"))), m.end) << m.schedule;
    }
    struct {
        const char* list;
        int account;
        bool fallback;
        bool in;
    } const lists[] = {
        {"", alice, true, true},     {"", alice, false, false},  {"*", alice, false, true},
        {"30-45", alice, false, true}, {"41-45", alice, false, false}, {"41-45 4*", alice, false, true},
        {"5*", alice, false, false},
    };
    for (const auto& l : lists)
        EXPECT_EQ(is_account_in_list(l.account, str(l.list), l.fallback), l.in) << l.list;
    struct {
        const char* digits;
        bool ended;
        bool complete;
    } const times[] = {
        {"73", false, false},  {"730", false, true},  {"130", false, false}, {"130", true, true},
        {"1305", false, true}, {"2500", false, false}, {"760", true, false}, {"0945", false, true},
        {"93", true, false},   {"12345", true, false},
    };
    for (const auto& t : times)
        EXPECT_EQ(is_complete_time_entry(str(t.digits), t.ended), t.complete) << t.digits << t.ended;
}

}  // namespace
