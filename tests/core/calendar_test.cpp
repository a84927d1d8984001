#include <gtest/gtest.h>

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
