// The day-long statistics series: buckets of 6 minutes, 240 of them, levels
// that repeat when nothing new was recorded, rates sampled by the 5-second
// tick, and the keyed series of domains, accounts and trunks.
#include <string>
#include <vector>

#include "core/clock.h"
#include "pbx/records/statistics.h"
#include "system/statistics_series.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

constexpr int64_t bucket_ns = int64_t(stats_bucket_seconds) * 1000000000;

class statistics_series : public system_test {
protected:
    void SetUp() override
    {
        system_test::SetUp();
        ctrl_run_mutex.lock("statistics_series_test", 1);
        reset_statistics_series();
        // A time base well away from 0, fixed by the first bucket asked.
        base = time_ns(int64_t(1000) * 1000000000);
        stats_bucket(base);
    }
    void TearDown() override
    {
        reset_statistics_series();
        ctrl_run_mutex.unlock("statistics_series_test", 2);
        system_test::TearDown();
    }
    time_ns at(int bucket, int64_t plus_ns = 0) const { return time_ns(base.value + bucket * bucket_ns + plus_ns); }
    static std::vector<int32_t> read(stats_counter& c, time_ns now)
    {
        std::vector<int32_t> v(stats_buckets);
        c.values(now, v.data());
        return v;
    }
    time_ns base;
};

TEST_F(statistics_series, bucket_numbers_count_whole_six_minutes_from_the_first_time)
{
    EXPECT_EQ(stats_bucket(base), 0u);
    EXPECT_EQ(stats_bucket(time_ns(base.value - 5 * bucket_ns)), 0u);  // before the base
    EXPECT_EQ(stats_bucket(at(0, bucket_ns - 1000000000)), 0u);
    EXPECT_EQ(stats_bucket(at(0, bucket_ns - 400000000)), 1u);  // rounded to the second
    EXPECT_EQ(stats_bucket(at(241)), 241u);
}

TEST_F(statistics_series, levels_repeat_and_counts_read_zero_where_nothing_was_recorded)
{
    stats_counter level, count;
    level.mark_level();
    level.set_max(5, at(0));
    level.set_max(3, at(0));   // below the bucket's value: nothing changes
    level.set_max(9, at(2));
    count.add_max(2, at(0));
    count.add_max(4, at(0));   // the bucket's sum
    count.add_max(1, at(2));

    const std::vector<int32_t> l = read(level, at(3));
    const std::vector<int32_t> c = read(count, at(3));
    ASSERT_EQ(l.size(), size_t(stats_buckets));
    // Oldest first, the current bucket (3) last.
    EXPECT_EQ(l[stats_buckets - 4], 5);
    EXPECT_EQ(l[stats_buckets - 3], 5);
    EXPECT_EQ(l[stats_buckets - 2], 9);
    EXPECT_EQ(l[stats_buckets - 1], 9);
    EXPECT_EQ(l[0], 0);
    EXPECT_EQ(c[stats_buckets - 4], 6);
    EXPECT_EQ(c[stats_buckets - 3], 0);
    EXPECT_EQ(c[stats_buckets - 2], 1);
    EXPECT_EQ(c[stats_buckets - 1], 0);

    // A day later the level's oldest buckets read what last left the
    // window; after more than a day without records a count reads zeros.
    const std::vector<int32_t> later = read(level, at(2 + stats_buckets));
    EXPECT_EQ(later[0], 9);
    EXPECT_EQ(later[stats_buckets - 1], 9);
    EXPECT_EQ(read(count, at(10 * stats_buckets)), std::vector<int32_t>(stats_buckets, 0));
}

TEST_F(statistics_series, the_append_form_fills_one_bucket_after_the_other)
{
    stats_counter cpu;
    cpu.advance(stats_bucket(at(1)));   // head at bucket 1
    cpu.add(40);
    cpu.add(60);
    const std::vector<int32_t> v = read(cpu, at(2));
    EXPECT_EQ(v[stats_buckets - 2], 40);
    EXPECT_EQ(v[stats_buckets - 1], 60);
}

TEST_F(statistics_series, a_tick_stores_the_events_per_five_seconds_it_saw)
{
    stats_counter rate;
    rate.add(1, at(0));
    for (int i = 0; i < 9; i++)
        rate.add(1, at(0));
    EXPECT_EQ(rate.pending_events(), 10);
    EXPECT_TRUE(stats_counter::tick_running);
    // 7 seconds with 10 events: (7000 x 10 + 2500) / 5000 = 14.
    rate.sample(7000, at(0, 7000000000));
    EXPECT_EQ(rate.pending_events(), 0);
    // A lower figure later in the bucket keeps the highest.
    rate.add(1, at(0, 8000000000));
    rate.sample(5000, at(0, 12000000000));
    EXPECT_EQ(read(rate, at(0, 12000000000))[stats_buckets - 1], 14);
}

TEST_F(statistics_series, restore_writes_the_buckets_ending_at_the_time_given)
{
    stats_counter c;
    std::vector<double> numbers(stats_buckets);
    for (int i = 0; i < stats_buckets; i++)
        numbers[size_t(i)] = i + 0.9;   // truncated toward zero
    // At start-up the restore comes first: its time is the time base.
    c.restore(at(0), numbers);
    const std::vector<int32_t> v = read(c, at(0));
    for (int i = 0; i < stats_buckets; i++)
        ASSERT_EQ(v[size_t(i)], i) << i;
    // Three buckets later the same values, shifted, the newest three 0.
    const std::vector<int32_t> w = read(c, at(3));
    EXPECT_EQ(w[0], 3);
    EXPECT_EQ(w[stats_buckets - 4], stats_buckets - 1);
    EXPECT_EQ(w[stats_buckets - 1], 0);
    // An empty array changes nothing.
    c.restore(at(3), {});
    EXPECT_EQ(read(c, at(3)), w);
}

TEST_F(statistics_series, names_and_keys_find_their_series_and_unknown_ones_read_zeros)
{
    const str zeros = find_stats_counter(str("no such series")).to_json(at(0));
    std::string expected = "[0";
    for (int i = 1; i < stats_buckets; i++)
        expected += ",0";
    expected += "]";
    EXPECT_EQ(to_std(zeros), expected);

    add_max_calls_global(at(1), 3, 7);
    add_max_calls_domain(at(1), 12, 2, 4);
    struct read_case {
        statistics_owner kind;
        int owner;
        const char* name;
        int32_t newest;
    } const cases[] = {
        {statistics_owner::system, 0, "calls_global", 3},
        {statistics_owner::system, 0, "legs_global", 7},
        {statistics_owner::system, 0, "sip_udp", 0},
        {statistics_owner::domain, 12, "calls", 2},
        {statistics_owner::domain, 12, "legs", 4},
        {statistics_owner::domain, 13, "calls", 0},   // no entry: not made
        {statistics_owner::account, 40, "legs", 0},   // accounts keep no legs
        {statistics_owner::trunk, 2, "calls", 0},
    };
    for (const read_case& c : cases) {
        const std::string json = to_std(statistics_series_json(c.kind, c.owner, str(c.name), at(1)));
        const std::string tail = "," + std::to_string(c.newest) + "]";
        EXPECT_EQ(json.substr(json.size() - tail.size()), tail) << c.name << " " << c.owner;
    }
    EXPECT_EQ(domain_stats_map(str("calls"))->count(13), 0u);
    EXPECT_EQ(account_stats_map(str("calls")), account_stats_map(str("calls")));
    EXPECT_EQ(account_stats_map(str("legs")), nullptr);
    EXPECT_EQ(trunk_stats_map(str("calls"))->count(2), 1u);   // asked for: made

    // Registrations: rows added and removed are counts, the levels follow.
    add_max_registrations(12, 40, 5, 3, 4, 2, 2, 1);
    count_registration_added(12, 40);
    count_registration_added(12, 40);
    const time_ns now = monotonic_now();
    EXPECT_EQ(stats_counter_for(*account_stats_map(str("reg_add")), 40).to_json(now).right(3), str(",2]"));
    EXPECT_EQ(find_domain_stats_counter(12, str("reg_add")).to_json(now).right(3), str(",2]"));
    EXPECT_EQ(find_stats_counter(str("reg_add_global")).to_json(now).right(3), str(",2]"));
    EXPECT_EQ(find_domain_stats_counter(12, str("subscriptions")).to_json(now).right(3), str(",4]"));
    EXPECT_EQ(find_stats_counter(str("registrations_global")).to_json(now).right(3), str(",3]"));
}

}  // namespace
