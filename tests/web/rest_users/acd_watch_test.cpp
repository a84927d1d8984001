#include <gtest/gtest.h>

#include <string>

#include "pbx/locale/timezones.h"
#include "web/rest_users/acd_watch.h"

namespace {

int64_t utc(int year, int month, int day, int hour, int minute)
{
    return get_time(str("GMT"), year, month, day, hour, minute, 0);
}

class wallboard_day_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_timezones();
        read_timezones(str("<timezones><zone name=\"Test/East\"><gmt_offset>7200</gmt_offset><dst_offset>0"
                           "</dst_offset></zone></timezones>"));
    }
    void TearDown() override { reset_timezones(); }
};

// The day a wallboard covers, asked one minute after and one minute before
// local midnight, in a zone without offset and in one two hours east.
TEST_F(wallboard_day_test, a_minute_either_side_of_midnight)
{
    struct row {
        const char* zone;
        int64_t now;
        const char* today;
        int64_t start;
    } rows[] = {
        {"GMT", utc(2026, 12, 15, 0, 1), "20261215", utc(2026, 12, 15, 0, 0)},
        {"GMT", utc(2026, 12, 14, 23, 59), "20261214", utc(2026, 12, 14, 0, 0)},
        {"Test/East", utc(2026, 12, 14, 22, 1), "20261215", utc(2026, 12, 14, 22, 0)},
        {"Test/East", utc(2026, 12, 14, 21, 59), "20261214", utc(2026, 12, 13, 22, 0)},
        {"GMT", utc(2026, 12, 31, 23, 59), "20261231", utc(2026, 12, 31, 0, 0)},
    };
    for (const row& r : rows) {
        const wallboard_day day = wallboard_day_of(str(r.zone), time_ms(uint64_t(r.now) * 1000 + 999));
        EXPECT_EQ(std::string(day.today.data(), size_t(day.today.length())), r.today) << r.zone << " " << r.now;
        EXPECT_EQ(day.start.value, uint64_t(r.start) * 1000) << r.zone << " " << r.now;
        EXPECT_EQ(day.end.value, uint64_t(r.start + 86400) * 1000) << r.zone << " " << r.now;
    }
}

} // namespace
