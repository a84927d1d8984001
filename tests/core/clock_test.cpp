#include <gtest/gtest.h>
#include <time.h>

#include "core/clock.h"

TEST(clock, rounding_helpers)
{
    struct row {
        int64_t span_ns;
        int64_t ms;
        int64_t seconds;
    } rows[] = {
        {1499999, 1, 0},          // just under 1.5 ms
        {1500000, 2, 0},          // exactly 1.5 ms
        {-1600000, -1, 0},        // truncation toward zero after adding half
        {499999999, 500, 0},      // just under half a second
        {500000000, 500, 1},      // exactly half a second
        {0, 0, 0},
    };
    for (const row& r : rows) {
        time_ns a(r.span_ns);
        time_ns b(0);
        EXPECT_EQ(ns_diff(a, b), r.span_ns);
        EXPECT_EQ(ns_diff_ms(a, b), r.ms) << r.span_ns;
        EXPECT_EQ(ns_diff_seconds(a, b), r.seconds) << r.span_ns;
    }
    EXPECT_EQ(ns_to_us_rounded(1499), 1);
    EXPECT_EQ(ns_to_us_rounded(1500), 2);
    EXPECT_EQ(ns_to_8khz_ticks(ms_to_ns(20)), 160);
    EXPECT_EQ(ms_to_ns(-3), -3000000);
    EXPECT_EQ(seconds_to_ns(5), 5000000000LL);
}

TEST(clock, wall_clock_spans)
{
    time_ms earlier(1000);
    time_ms later(4999);
    EXPECT_EQ(ms_diff_seconds(later, earlier), 3u);
    // Earlier first gives a huge unsigned number, not a negative one.
    EXPECT_GT(ms_diff_seconds(earlier, later), uint64_t(1) << 50);
    EXPECT_EQ(ms_diff(later, earlier), 3999);
    EXPECT_EQ(ms_diff(earlier, later), -3999);
    // Only the low 32 bits take part.
    EXPECT_EQ(ms_diff(time_ms((uint64_t(1) << 32) + 5), time_ms(2)), 3);

    time_ms t(10000);
    ms_add_seconds(t, -3);
    EXPECT_EQ(t.value, 7000u);
    ms_add(t, -500);
    EXPECT_EQ(t.value, 6500u);
    EXPECT_EQ(t.seconds(), 6u);
    EXPECT_EQ(seconds_to_ms(7).value, 7000u);
    EXPECT_TRUE(time_ms(1) > time_ms(0));
    EXPECT_TRUE(time_ms(5) >= time_ms(5));
}

TEST(clock, unset_values)
{
    time_ns n;
    time_ms m;
    EXPECT_TRUE(n.is_zero());
    EXPECT_TRUE(m.is_zero());
    n += 5;
    EXPECT_FALSE(n.is_zero());
    n.reset();
    EXPECT_TRUE(n.is_zero());
    EXPECT_TRUE(time_ns(-1) < time_ns(0));  // signed comparison
}

TEST(clock, readings_follow_the_system_clocks)
{
    init_clock();
    EXPECT_EQ(media_tick_ns, 10000000);
    EXPECT_GE(scheduler_precision_us, 0);

    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    int64_t before = int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    time_ns now = monotonic_now();
    EXPECT_GE(now.value, before);
    EXPECT_LT(now.value - before, seconds_to_ns(5));
    EXPECT_LE(now, time_ns::now());

    time_ms wall = time_ms::now();
    int64_t skew = int64_t(wall.seconds()) - int64_t(time(nullptr));
    EXPECT_TRUE(skew >= -1 && skew <= 1) << skew;
}

// The pair names one instant of both clocks: its monotonic reading lies
// between readings taken around the call, and so does its wall reading.
TEST(clock, a_clock_pair_reads_both_clocks_within_the_call)
{
    for (int i = 0; i < 100; i++) {
        const int64_t monotonic_before = time_ns::now().value;
        const int64_t wall_before = wall_clock_ns();
        const clock_pair pair = read_clock_pair();
        const int64_t wall_after = wall_clock_ns();
        const int64_t monotonic_after = time_ns::now().value;
        EXPECT_GE(pair.monotonic_ns, monotonic_before);
        EXPECT_LE(pair.monotonic_ns, monotonic_after);
        EXPECT_GE(pair.wall_ns, wall_before);
        EXPECT_LE(pair.wall_ns, wall_after);
    }
}
