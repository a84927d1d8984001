// Week schedules, holiday lists and the one-day override, as the time rules
// of forwarding, cell phones and service flags read them.
#include "pbx/locale/week_schedules.h"

#include "pbx/call_test_fixture.h"

namespace {

class week_schedules : public call_test {};

TEST_F(week_schedules, times_of_day)
{
    const struct {
        const char* text;
        int seconds;
    } cases[] = {
        {"8", 8 * 3600},          {"08:00", 8 * 3600},      {"8:15:30", 8 * 3600 + 15 * 60 + 30},
        {"24:00", 86400},         {"12:30am", 30 * 60},     {"12pm", 12 * 3600},
        {"9:15p", 21 * 3600 + 15 * 60}, {"9:15P", 21 * 3600 + 15 * 60}, {"1a", 3600},
        {"25:00", 90000},         {"", 0},                  {"x", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_time_of_day(str(c.text)), c.seconds) << c.text;
}

TEST_F(week_schedules, holiday_dates)
{
    const struct {
        const char* text;
        const char* month;
        const char* day;
        const char* year;
        const char* time;
    } cases[] = {
        {"12/24", "12", "24", "", "keep"},
        {"12/24/2024;12:00", "12", "24", "2024", "12:00"},
        {"24.12.2024;12:00", "12", "24", "2024", "12:00"},
        {"24.12", "12", "24", "", "keep"},
        {"20241224", "12", "24", "2024", "keep"},
        {"1224", "12", "24", "", "keep"},
        {"23:00", "keep", "keep", "keep", "keep"},
        {"0099", "keep", "keep", "keep", "keep"},
    };
    for (const auto& c : cases) {
        str month("keep"), day("keep"), year("keep"), time("keep");
        parse_holiday_date(str(c.text), month, day, year, time);
        EXPECT_EQ(text(month), c.month) << c.text;
        EXPECT_EQ(text(day), c.day) << c.text;
        EXPECT_EQ(text(year), c.year) << c.text;
        EXPECT_EQ(text(time), c.time) << c.text;
    }
}

TEST_F(week_schedules, holidays_and_overrides)
{
    // Tuesday 24 December 2024.
    const str noon("2024 12 24 12:00:00 3");
    const str evening("2024 12 24 19:00:00 3");
    const struct {
        const str& now;
        const char* list;
        const char* today;
        bool holiday;
    } cases[] = {
        {noon, "12/24", "", true},
        {noon, "12/25", "", false},
        {noon, "24.12.2024;12:00", "", true},
        {noon, "24.12.2024;12:01", "", false},
        {noon, "12/24;12:00-12/26", "", true},
        {noon, "12/31;18:00-23:00 12/24;18:00-23:00", "", false},
        {evening, "12/24;18:00-23:00", "", true},
        {noon, "12/24/2023-01/02/2024", "", false},
        {noon, "12/20/2024-01/02/2025", "", true},
        {noon, "12/20-01/02", "", false},
        {noon, "20241224", "", true},
        {noon, "1224", "", true},
        {noon, "", "2024 12 24 true", true},
        {noon, "12/24", "2024 12 24 false", false},
        {noon, "12/24", "2024 12 25 false", true},
        {noon, "12/24", "2024 12 24 10:00-11:00", true},
        {noon, "/24 12/24", "", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_holiday_now(alice, c.now, str(c.list), str(c.today)), c.holiday) << c.list << " | " << c.today;
    EXPECT_EQ(log_count("Malformed holiday pattern for 40@calls.example.com"), 1);
}

TEST_F(week_schedules, day_ranges_include_their_start_and_exclude_their_end)
{
    const struct {
        const char* now;
        const char* schedule;
        const char* today;
        bool inside;
    } cases[] = {
        {"2024 03 18 08:00:00 2", "08:00-17:00", "", true},
        {"2024 03 18 07:59:59 2", "08:00-17:00", "", false},
        {"2024 03 18 16:59:59 2", "08:00-17:00", "", true},
        {"2024 03 18 17:00:00 2", "08:00-17:00", "", false},
        {"2024 03 18 00:00:00 2", "-12:00", "", true},
        {"2024 03 18 11:59:59 2", "-12:00", "", true},
        {"2024 03 18 12:00:00 2", "-12:00", "", false},
        {"2024 03 18 23:59:59 2", "13:00-", "", true},
        {"2024 03 18 12:59:59 2", "13:00-", "", false},
        {"2024 03 18 23:59:59 2", "08:00", "", true},
        {"2024 03 18 12:00:00 2", "- 8:00-9:00  12:00-13:00", "", true},
        {"2024 03 18 12:00:00 2", "24:00-", "", false},
        {"2024 03 18 12:00:00 2", "08:00-17:00", "2024 03 18 false", false},
        {"2024 03 18 20:00:00 2", "08:00-17:00", "2024 03 18 true", true},
        {"2024 03 18 12:00:00 2", "08:00-17:00", "2024 03 18 10:00-11:00", false},
        {"2024 03 18 10:30:00 2", "", "2024 03 18 10:00-11:00", true},
        {"2024 03 18 12:00:00 2", "08:00-17:00", "2024 03 19 10:00-11:00", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(match_day_schedule(alice, str(c.now), str(c.schedule), str(c.today)), c.inside)
            << c.now << " | " << c.schedule << " | " << c.today;
}

TEST_F(week_schedules, the_week_picks_the_weekday_and_a_holiday_counts_as_inside)
{
    week_texts week;
    week[0] = str("10:00-11:00");   // Sunday
    week[1] = str("9:00-17:00");    // Monday
    const str sunday_noon("2026 12 13 12:00:00 1");
    const str monday_noon("2026 12 14 12:00:00 2");
    const str tuesday_noon("2026 12 15 12:00:00 3");
    EXPECT_FALSE(match_week_schedule(alice, sunday_noon, str(), week, str(), false));
    EXPECT_TRUE(match_week_schedule(alice, monday_noon, str(), week, str(), false));
    EXPECT_FALSE(match_week_schedule(alice, tuesday_noon, str(), week, str(), false));
    EXPECT_TRUE(match_week_schedule(alice, tuesday_noon, str(), week, str(), true));
    EXPECT_TRUE(match_week_schedule(alice, tuesday_noon, str("12/15"), week, str(), false));
    EXPECT_FALSE(match_week_schedule(alice, tuesday_noon, str("12/15"), week, str(), true));
    EXPECT_FALSE(match_week_schedule(alice, str("2026 12 15 12:00:00 9"), str(), week, str(), false));
}

}  // namespace
