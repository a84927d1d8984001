#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>

#include "core/calendar.h"

namespace {

TEST(calendar, days_from_civil_agrees_with_timegm)
{
    // Every first, 28th and last of a month over four centuries around the
    // epoch, leap years and 2100 included.
    for (int year = 1800; year <= 2400; year += 1) {
        for (int month = 1; month <= 12; month++) {
            for (int day : {1, 28, days_in_month(year, month)}) {
                struct tm parts = {};
                parts.tm_year = year - 1900;
                parts.tm_mon = month - 1;
                parts.tm_mday = day;
                ASSERT_EQ(days_from_civil(year, month, day) * 86400, int64_t(timegm(&parts)))
                    << year << "-" << month << "-" << day;
            }
        }
    }
}

TEST(calendar, days_in_month_and_range_checks)
{
    EXPECT_EQ(days_in_month(2000, 2), 29);
    EXPECT_EQ(days_in_month(2100, 2), 28);
    EXPECT_EQ(days_in_month(2024, 2), 29);
    EXPECT_EQ(days_in_month(2023, 2), 28);
    EXPECT_EQ(days_in_month(2023, 4), 30);
    EXPECT_EQ(days_in_month(2023, 13), 0);
    EXPECT_EQ(days_in_month(2023, 0), 0);

    int64_t seconds = 7;
    EXPECT_TRUE(utc_seconds_from_civil(1970, 1, 1, 0, 0, 0, seconds));
    EXPECT_EQ(seconds, 0);
    EXPECT_TRUE(utc_seconds_from_civil(2106, 2, 7, 6, 28, 16, seconds));
    EXPECT_EQ(seconds, int64_t(1) << 32);
    EXPECT_TRUE(utc_seconds_from_civil(1969, 12, 31, 23, 59, 59, seconds));
    EXPECT_EQ(seconds, -1);
    const int bad[][6] = {{2023, 2, 29, 0, 0, 0}, {2023, 0, 1, 0, 0, 0}, {2023, 1, 0, 0, 0, 0},
                          {2023, 1, 1, 24, 0, 0}, {2023, 1, 1, 0, 60, 0}, {2023, 1, 1, 0, 0, 60},
                          {2023, 1, 1, -1, 0, 0}};
    for (const auto& b : bad) {
        seconds = 7;
        EXPECT_FALSE(utc_seconds_from_civil(b[0], b[1], b[2], b[3], b[4], b[5], seconds));
        EXPECT_EQ(seconds, 7);
    }
}

}  // namespace

namespace {

TEST(calendar, civil_from_days_inverts_days_from_civil)
{
    // Every day from 1600 to 2500, across the century and 400-year rules
    // and the epoch in both directions.
    for (int64_t days = days_from_civil(1600, 1, 1); days <= days_from_civil(2500, 12, 31); days++) {
        int64_t year = 0;
        int month = 0, day = 0;
        civil_from_days(days, year, month, day);
        ASSERT_GE(month, 1);
        ASSERT_LE(month, 12);
        ASSERT_GE(day, 1);
        ASSERT_LE(day, days_in_month(year, month));
        ASSERT_EQ(days_from_civil(year, month, day), days) << year << "-" << month << "-" << day;
    }
    int64_t year = 0;
    int month = 0, day = 0;
    civil_from_days(-1, year, month, day);
    EXPECT_EQ(year, 1969);
    EXPECT_EQ(month, 12);
    EXPECT_EQ(day, 31);
    civil_from_days(days_from_civil(2100, 3, 1) - 1, year, month, day);
    EXPECT_EQ(month, 2);
    EXPECT_EQ(day, 28);
}

TEST(calendar, leap_years)
{
    const struct {
        int64_t year;
        bool leap;
    } cases[] = {{1900, false}, {2000, true}, {2023, false}, {2024, true}, {2100, false}, {2400, true}, {-4, true}};
    for (const auto& c : cases)
        EXPECT_EQ(is_leap_year(c.year), c.leap) << c.year;
}

TEST(calendar, utc_fields_agree_with_gmtime)
{
    // Every few hours and seconds over two centuries around the epoch, and
    // the ends of each day.
    for (int64_t t = -3155760000; t <= 4102444800; t += 86400 * 3 + 3607) {
        for (int64_t s : {t, t - t % 86400, t - t % 86400 - 1}) {
            const time_t plain = time_t(s);
            struct tm parts = {};
            ASSERT_NE(gmtime_r(&plain, &parts), nullptr);
            const utc_fields f = utc_fields_of(s);
            ASSERT_EQ(f.year, parts.tm_year + 1900) << s;
            ASSERT_EQ(f.month, parts.tm_mon + 1) << s;
            ASSERT_EQ(f.day, parts.tm_mday) << s;
            ASSERT_EQ(f.wday, parts.tm_wday) << s;
            ASSERT_EQ(f.hours, parts.tm_hour) << s;
            ASSERT_EQ(f.minutes, parts.tm_min) << s;
            ASSERT_EQ(f.seconds, parts.tm_sec) << s;
        }
    }
    // Outside the years of four digits the first and the last second stand.
    const struct {
        int64_t t;
        int year, month, day, wday, hours, minutes, seconds;
    } ends[] = {
        {INT64_MIN, 1, 1, 1, 1, 0, 0, 0},
        {-62135596801, 1, 1, 1, 1, 0, 0, 0},
        {253402300800, 9999, 12, 31, 5, 23, 59, 59},
        {INT64_MAX, 9999, 12, 31, 5, 23, 59, 59},
    };
    for (const auto& e : ends) {
        const utc_fields f = utc_fields_of(e.t);
        EXPECT_EQ(f.year, e.year) << e.t;
        EXPECT_EQ(f.month, e.month) << e.t;
        EXPECT_EQ(f.day, e.day) << e.t;
        EXPECT_EQ(f.wday, e.wday) << e.t;
        EXPECT_EQ(f.hours, e.hours) << e.t;
        EXPECT_EQ(f.minutes, e.minutes) << e.t;
        EXPECT_EQ(f.seconds, e.seconds) << e.t;
    }
}

}  // namespace
