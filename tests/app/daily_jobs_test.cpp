// The quarter-hour job and its daily work: the midnight window, the report
// schedules, the system's and the domains' midnight steps and the reports
// that fall due between two runs. The jobs are run at once with a clock of
// the test's choosing, not waited for.
#include "app/daily_jobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "core/mutex.h"
#include "core/timer.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/locale/timezones.h"
#include "script/acme.h"
#include "script/acme_names.h"
#include "support/script_probe.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

// Seconds of a UTC date and time (no time-zone table: every zone is GMT).
int64_t utc(int year, int month, int day, int hour, int minute, int second = 0)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return int64_t(timegm(&t));
}

int64_t test_now = 0;
int64_t test_clock()
{
    return test_now;
}

TEST(daily_jobs, the_midnight_window)
{
    struct window_case {
        int hour, minute, second;
        bool near;
    } cases[] = {{23, 55, 59, false}, {23, 56, 0, true}, {0, 0, 0, true},
                 {0, 10, 59, true},   {0, 11, 0, false}, {12, 0, 0, false}};
    for (const window_case& c : cases)
        EXPECT_EQ(is_near_midnight(utc(2024, 3, 4, c.hour, c.minute, c.second), str()), c.near)
            << c.hour << ":" << c.minute << ":" << c.second;
}

TEST(daily_jobs, report_schedules)
{
    // 2024-03-04 is a Monday, 2024-03-03 a Sunday, 2024-03-01 a Friday
    // (of a leap year), 2024-04-01 a Monday, 2024-05-01 a Wednesday.
    struct schedule_case {
        const char* schedule;
        int64_t last, now;
        bool due;
        int days, minute;
        const char* period;
    } cases[] = {
        {"8:00pm/monday", utc(2024, 3, 4, 19, 46), utc(2024, 3, 4, 20, 1), true, 7, 1200, "week"},
        {"8:00pm/Monday", utc(2024, 3, 5, 19, 46), utc(2024, 3, 5, 20, 1), false, 0, 0, ""},
        {"8:00pm/MON", utc(2024, 3, 4, 19, 46), utc(2024, 3, 4, 20, 1), true, 7, 1200, "week"},
        {"12am", utc(2024, 3, 4, 23, 46), utc(2024, 3, 5, 0, 1), true, 1, 0, "day"},
        {"", utc(2024, 3, 4, 23, 46), utc(2024, 3, 5, 0, 1), true, 1, 0, "day"},
        {"12pm", utc(2024, 3, 4, 11, 50), utc(2024, 3, 4, 12, 5), true, 1, 720, "day"},
        {"7p", utc(2024, 3, 4, 18, 50), utc(2024, 3, 4, 19, 5), true, 1, 1140, "day"},
        {"7:30", utc(2024, 3, 4, 7, 30), utc(2024, 3, 4, 7, 45), false, 0, 0, ""},
        {"7:30", utc(2024, 3, 4, 7, 29), utc(2024, 3, 4, 7, 30), true, 1, 450, "day"},
        {"0:00/month", utc(2024, 2, 29, 23, 46), utc(2024, 3, 1, 0, 1), true, 29, 0, "month"},
        {"0:00/month", utc(2024, 3, 3, 23, 46), utc(2024, 3, 4, 0, 1), false, 0, 0, ""},
        {"0:00/quarter", utc(2024, 3, 31, 23, 46), utc(2024, 4, 1, 0, 1), true, 31, 0, "quarter"},
        {"0:00/quarter", utc(2024, 4, 30, 23, 46), utc(2024, 5, 1, 0, 1), false, 0, 0, ""},
        {"0:00/week", utc(2024, 3, 2, 23, 46), utc(2024, 3, 3, 0, 1), true, 7, 0, "week"},
        {"0:00/sunday 1:00", utc(2024, 3, 3, 23, 46), utc(2024, 3, 4, 0, 1), false, 0, 0, ""},
        {"0:00/fortnight  0:01", utc(2024, 3, 3, 23, 46), utc(2024, 3, 4, 0, 1), true, 1, 1, "day"},
        {"0:00", 0, utc(2024, 3, 4, 0, 1), false, 0, 0, ""},
        // Times after a day's last run come in the first run after
        // midnight, counted back from it, with the period of their own day.
        {"23:50", utc(2024, 3, 4, 23, 31), utc(2024, 3, 4, 23, 46), false, 0, 0, ""},
        {"23:50", utc(2024, 3, 4, 23, 46), utc(2024, 3, 5, 0, 1), true, 1, -10, "day"},
        {"11:55pm/monday", utc(2024, 3, 4, 23, 46), utc(2024, 3, 5, 0, 1), true, 7, -5, "week"},
        {"11:55pm/tuesday", utc(2024, 3, 4, 23, 46), utc(2024, 3, 5, 0, 1), false, 0, 0, ""},
        {"23:50/month", utc(2024, 3, 1, 23, 46), utc(2024, 3, 2, 0, 1), true, 29, -10, "month"},
        // Midnight's own entry comes first.
        {"23:50 0:00", utc(2024, 3, 4, 23, 46), utc(2024, 3, 5, 0, 1), true, 1, 0, "day"},
    };
    for (const schedule_case& c : cases) {
        int days = 0, minute = 0;
        str period;
        const bool due = cdr_report_due(1, str(c.schedule), c.now, c.last, str(), days, minute, period);
        EXPECT_EQ(due, c.due) << c.schedule;
        if (!c.due || !due)
            continue;
        EXPECT_EQ(days, c.days) << c.schedule;
        EXPECT_EQ(minute, c.minute) << c.schedule;
        EXPECT_EQ(to_std(period), c.period) << c.schedule;
    }
}

table* const used_tables[] = {&tbl_users, &tbl_user_alias, &tbl_extensions, &tbl_domains, &tbl_domain_alias,
                              &tbl_acds, &tbl_legs};

class midnight_jobs : public system_test {
protected:
    void SetUp() override
    {
        system_test::SetUp();
        declare_tables();
        for (table* t : used_tables)
            t->clear();
        set_daily_jobs_clock(test_clock);
        reset_daily_jobs();
        ctrl_run_mutex.lock("midnight_jobs", 1);
    }
    void TearDown() override
    {
        for (table* t : used_tables)
            t->clear();
        set_daily_jobs_clock(nullptr);
        reset_daily_jobs();
        ctrl_run_mutex.unlock("midnight_jobs", 2);
        system_test::TearDown();
    }
    static void put(table& t, int row, const char* column, const char* value)
    {
        t.set(row, str(column), str(value), save::later);
    }
    // An account of domain 1 with its alias (same row number) and its
    // per-type row.
    static void account(int row, const char* type, int type_row, const char* name)
    {
        const std::string id = std::to_string(type_row), alias = std::to_string(row);
        put(tbl_users, row, "type", type);
        put(tbl_users, row, "domain", "1");
        put(tbl_users, row, "id", id.c_str());
        put(tbl_users, row, "alias", alias.c_str());
        put(tbl_user_alias, row, "user", alias.c_str());
        put(tbl_user_alias, row, "domain", "1");
        put(tbl_user_alias, row, "name", name);
    }
};

TEST_F(midnight_jobs, the_system_midnight_turns_a_waiting_restart_into_next)
{
    ctrl_write_registry(setting::sys_adr, str("pbx.example  sip.example"), false);
    put(tbl_domains, 1, "name", "one");
    put(tbl_domains, 2, "name", "two");
    struct system_case {
        int64_t now;
        const char* before;
        const char* after;
        bool refreshed;
    } cases[] = {
        {utc(2024, 3, 4, 12, 1), "wait", "wait", false},
        {utc(2024, 3, 4, 0, 1), "wait", "next", true},
        {utc(2024, 3, 4, 23, 59), "later", "later", true},
    };
    record_acme_calls();
    for (const system_case& c : cases) {
        test_now = c.now;
        ctrl_write_registry(setting::reboot_event, str(c.before), false);
        execute_midnight_events();
        EXPECT_EQ(to_std(ctrl_read_registry(setting::reboot_event)), c.after) << c.before;
        // Blank-separated; the empty field between the blanks names no
        // certificate.
        EXPECT_EQ(script_records_of("acme "),
                  c.refreshed ? (std::vector<std::string>{"acme refresh pbx.example", "acme refresh sip.example"})
                              : std::vector<std::string>{})
            << c.before;
    }
    // No names: no request. Emptying the setting has the certificate of
    // its old value deleted (the ACME directory is set by default).
    ctrl_write_registry(setting::sys_adr, str(), false);
    EXPECT_EQ(script_records_of("acme "), std::vector<std::string>{"acme delete pbx.example  sip.example"});
    system_acme_refresh();
    EXPECT_TRUE(script_records_of("acme ").empty());
}

TEST_F(midnight_jobs, a_domain_midnight_resets_what_the_domain_asks)
{
    put(tbl_domains, 1, "name", "one");
    put(tbl_domains, 1, "reset_dnd", "true");
    put(tbl_domains, 1, "reset_hot", "true");
    put(tbl_domains, 1, "reset_block_cid", "true");
    // An ordinary extension with everything set, and a classroom phone
    // without a flag name at any level.
    account(1, "extensions", 1, "40");
    put(tbl_extensions, 1, "dnd", "true");
    put(tbl_extensions, 1, "cfr", "41");
    put(tbl_extensions, 1, "block_cid", "true");
    account(2, "extensions", 2, "42");
    put(tbl_extensions, 2, "euse", "class");
    put(tbl_domain_alias, 1, "domain", "1");
    put(tbl_domain_alias, 1, "name", "one.example");

    // Outside the window nothing changes.
    test_now = utc(2024, 3, 4, 12, 1);
    record_acme_calls();
    domain_midnight_events(1);
    EXPECT_EQ(to_std(tbl_extensions.get(1, str("dnd"))), "true");
    EXPECT_TRUE(script_records_of("acme ").empty());

    test_now = utc(2024, 3, 5, 0, 1);
    domain_midnight_events(1);
    EXPECT_EQ(to_std(tbl_extensions.get(1, str("dnd"))), "false");
    EXPECT_EQ(to_std(tbl_extensions.get(1, str("cfr"))), "");
    EXPECT_EQ(to_std(tbl_extensions.get(1, str("block_cid"))), "false");
    EXPECT_EQ(to_std(tbl_extensions.get(2, str("dnd"))), "true");
    EXPECT_EQ(script_records_of("acme "), std::vector<std::string>{"acme refresh one.example"});

    // A classroom phone whose flag names a service flag of the domain is
    // left alone.
    put(tbl_extensions, 2, "dnd", "false");
    put(tbl_domains, 1, "dndflag", "flag");
    account(3, "srvflags", 1, "flag");
    test_now = utc(2024, 3, 6, 0, 1);
    domain_midnight_events(1);
    EXPECT_EQ(to_std(tbl_extensions.get(2, str("dnd"))), "false");
}

TEST_F(midnight_jobs, reports_fall_due_between_two_runs)
{
    put(tbl_domains, 1, "name", "one");
    account(5, "attendants", 1, "800");
    put(tbl_users, 5, "email_cdr", "boss@test.invalid");
    put(tbl_users, 5, "cdr_time", "0:00");
    // The first run after the start sends nothing, even just after the time.
    test_now = utc(2024, 3, 5, 0, 1);
    domain_midnight_events(1);
    EXPECT_FALSE(log_contains("Sending midnight email for 800"));
    test_now = utc(2024, 3, 5, 0, 16);
    domain_midnight_events(1);
    EXPECT_FALSE(log_contains("Sending midnight email for 800"));
    // Across midnight the entry 0:00 is due.
    test_now = utc(2024, 3, 5, 23, 46);
    domain_midnight_events(1);
    test_now = utc(2024, 3, 6, 0, 1);
    domain_midnight_events(1);
    EXPECT_TRUE(log_contains("Sending midnight email for 800"));
}

TEST(daily_jobs, domain_runs_are_spread_over_at_most_300_seconds)
{
    struct delay_case {
        int index, count, delay;
    } cases[] = {{0, 1, 1},     {9, 10, 10},     {299, 300, 300},  {0, 301, 1},       {1, 301, 1},
                 {2, 301, 2},   {300, 301, 151}, {3, 1000, 1},     {4, 1000, 2},      {999, 1000, 250},
                 {0, 100000, 1}, {99999, 100000, 300}};
    for (const delay_case& c : cases)
        EXPECT_EQ(midnight_run_delay(c.index, c.count), c.delay) << c.index << " of " << c.count;
}

// A thousand domains, each with a host name whose certificate its midnight
// renews: the quarter-hour job at 00:01 arms every domain's run inside the
// midnight window and before the next quarter-hour job, and each armed run,
// fired at its due time, does the domain's midnight work.
TEST_F(midnight_jobs, a_thousand_domains_all_get_their_midnight_run)
{
    constexpr int domains = 1000;
    // In memory only: the rows' files would cost the test a sync each.
    struct memory_only {
        memory_only() { set(false); }
        ~memory_only() { set(true); }
        static void set(bool on)
        {
            tbl_domains.set_persistent(on);
            tbl_domain_alias.set_persistent(on);
        }
    } in_memory;
    for (int d = 1; d <= domains; d++) {
        const std::string id = std::to_string(d), name = "d" + id + ".example";
        put(tbl_domains, d, "name", name.c_str());
        put(tbl_domain_alias, d, "domain", id.c_str());
        put(tbl_domain_alias, d, "name", name.c_str());
    }
    const int64_t job = utc(2024, 3, 5, 0, 1);
    test_now = job;
    execute_midnight_events();
    std::vector<std::pair<int, int>> runs = pending_midnight_runs();
    ASSERT_EQ(runs.size(), size_t(domains));
    std::stable_sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    record_acme_calls();
    for (const auto& [domain, delay] : runs) {
        EXPECT_GE(delay, 0) << domain;
        EXPECT_LT(delay, midnight_job_delay(job)) << domain << " would be emptied by the next job";
        test_now = job + delay;
        EXPECT_TRUE(is_near_midnight(test_now, str())) << domain << " runs " << delay << " s after the job";
        ASSERT_TRUE(fire_midnight_run(domain)) << domain;
    }
    // One certificate refresh per domain, each for its own name.
    const std::vector<std::string> refreshed = script_records_of("acme ");
    EXPECT_EQ(refreshed.size(), size_t(domains));
    EXPECT_EQ(std::set<std::string>(refreshed.begin(), refreshed.end()).size(), size_t(domains));
    EXPECT_TRUE(pending_midnight_runs().empty());
    // The same for a few domains: one a second, as always.
    for (int d = 4; d <= domains; d++)
        tbl_domains.delete_row(d);
    execute_midnight_events();
    runs = pending_midnight_runs();
    ASSERT_EQ(runs.size(), 3u);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(runs[size_t(i)], std::make_pair(i + 1, i + 1)) << i;
}

TEST(daily_jobs, the_quarter_hour_job_runs_at_minutes_1_16_31_and_46)
{
    struct delay_case {
        int minute, second, delay;
    } cases[] = {{1, 0, 900}, {0, 30, 930}, {14, 30, 90}, {14, 59, 61}, {15, 0, 960}, {46, 0, 900}, {59, 59, 61}};
    for (const delay_case& c : cases)
        EXPECT_EQ(midnight_job_delay(utc(2024, 3, 4, 10, c.minute, c.second)), c.delay) << c.minute << ":" << c.second;
}


// Two zones as the shipped time-zone table has them: Havana goes from
// 0:00 straight to 1:00 on the second Sunday of March, so its day starts at
// 1:00; New York goes back from 2:00 to 1:00 on the first Sunday of
// November, so 1:00 to 2:00 comes twice.
const char* const daylight_zones =
    "<timezones>"
    "<zone name=\"America/Havana\"><gmt_offset>-18000</gmt_offset><dst_offset>3600</dst_offset>"
    "<dst_start_month>3</dst_start_month><dst_start_day>0</dst_start_day>"
    "<dst_start_day_of_week>1</dst_start_day_of_week><dst_start_week_of_month>2</dst_start_week_of_month>"
    "<dst_start_time>0:00</dst_start_time><dst_stop_month>11</dst_stop_month><dst_stop_day>0</dst_stop_day>"
    "<dst_stop_day_of_week>1</dst_stop_day_of_week><dst_stop_week_of_month>1</dst_stop_week_of_month>"
    "<dst_stop_time>1:00</dst_stop_time></zone>"
    "<zone name=\"America/New_York\"><gmt_offset>-18000</gmt_offset><dst_offset>3600</dst_offset>"
    "<dst_start_month>3</dst_start_month><dst_start_day>0</dst_start_day>"
    "<dst_start_day_of_week>1</dst_start_day_of_week><dst_start_week_of_month>2</dst_start_week_of_month>"
    "<dst_start_time>2:00</dst_start_time><dst_stop_month>11</dst_stop_month><dst_stop_day>0</dst_stop_day>"
    "<dst_stop_day_of_week>1</dst_stop_day_of_week><dst_stop_week_of_month>1</dst_stop_week_of_month>"
    "<dst_stop_time>2:00</dst_stop_time></zone>"
    "</timezones>";

struct daylight_days : ::testing::Test {
    void SetUp() override { read_timezones(str(daylight_zones)); }
    void TearDown() override { reset_timezones(); }
};

// Every quarter-hour job (minutes 1, 16, 31 and 46 UTC) over two days
// around each zone's change: the midnight window is met exactly once per
// local day, also on the day whose midnight the clock skips.
TEST_F(daylight_days, each_local_day_has_one_midnight_run)
{
    struct day_case {
        const char* zone;
        int64_t from;
    } cases[] = {
        {"America/Havana", utc(2027, 3, 13, 0, 1)},
        {"America/Havana", utc(2027, 11, 6, 0, 1)},
        {"America/New_York", utc(2027, 3, 13, 0, 1)},
        {"America/New_York", utc(2027, 11, 6, 0, 1)},
    };
    for (const day_case& c : cases) {
        std::vector<std::string> dates;
        for (int64_t t = c.from; t < c.from + 3 * 86400; t += 900) {
            if (!is_near_midnight(t, str(c.zone)))
                continue;
            const local_time lt = get_localtime3(t, str(c.zone));
            // 23:56 and later belongs to the next day's midnight.
            const local_time day = get_localtime3(lt.hours == 23 ? t + 3600 : t, str(c.zone));
            dates.push_back(std::to_string(day.month) + "/" + std::to_string(day.day));
        }
        const local_time first = get_localtime3(c.from + 86400, str(c.zone));
        const std::string m = std::to_string(first.month);
        EXPECT_EQ(dates, (std::vector<std::string>{m + "/" + std::to_string(first.day),
                                                   m + "/" + std::to_string(first.day + 1),
                                                   m + "/" + std::to_string(first.day + 2)}))
            << c.zone << " from " << c.from;
    }
}

// A daily report at midnight is mailed once on the night the clock goes
// back: the second 1:01 follows 1:46 on the same local day, which is no
// passing of midnight.
TEST_F(daylight_days, a_report_is_not_sent_again_when_the_clock_goes_back)
{
    struct back_case {
        const char* zone;
        const char* schedule;
        int64_t last, now;
        bool due;
    } cases[] = {
        // 1:46 EDT, then 1:01 EST.
        {"America/New_York", "0:00", utc(2027, 11, 7, 5, 46), utc(2027, 11, 7, 6, 1), false},
        {"America/New_York", "0:00/month 0:30/sunday", utc(2027, 11, 7, 5, 46), utc(2027, 11, 7, 6, 1), false},
        // The same night's midnight itself was due, once.
        {"America/New_York", "0:00", utc(2027, 11, 7, 3, 46), utc(2027, 11, 7, 4, 1), true},
        // A time of the hour the clock shows twice comes once, when the
        // clock first shows it: 1:50 daylight time, not again at 1:50
        // standard time.
        {"America/New_York", "1:50", utc(2027, 11, 7, 5, 46), utc(2027, 11, 7, 6, 1), true},
        {"America/New_York", "1:50", utc(2027, 11, 7, 6, 46), utc(2027, 11, 7, 7, 1), false},
        {"America/New_York", "1:10", utc(2027, 11, 7, 5, 1), utc(2027, 11, 7, 5, 16), true},
        {"America/New_York", "1:10", utc(2027, 11, 7, 6, 1), utc(2027, 11, 7, 6, 16), false},
        // The clock goes on past the hour it showed twice.
        {"America/New_York", "2:00", utc(2027, 11, 7, 6, 46), utc(2027, 11, 7, 7, 1), true},
        // An ordinary midnight.
        {"America/New_York", "0:00", utc(2027, 11, 8, 4, 46), utc(2027, 11, 8, 5, 1), true},
        // Havana's clock skips its midnight: 23:46, then 1:01 of the next day.
        {"America/Havana", "0:00", utc(2027, 3, 14, 4, 46), utc(2027, 3, 14, 5, 1), true},
    };
    for (const back_case& c : cases) {
        int days = 0, minute = 0;
        str period;
        EXPECT_EQ(cdr_report_due(1, str(c.schedule), c.now, c.last, str(c.zone), days, minute, period), c.due)
            << c.schedule << " " << c.last << " " << c.now;
    }
}

}  // namespace
