// The quarter-hour job of the whole program on the nights daylight time
// begins or ends, and around midnight: the program runs with its jobs' wall clock set to that
// night (the rest of the program keeps the real one), and what its tenants
// see is read from the running program: their extensions' states and the
// report mails it hands to its mail queue.
#include <time.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "app/daily_jobs.h"
#include "core/clock.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/accounts.h"
#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "system/program_runner.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

// The jobs' clock in the started program: its first reading (the start-up
// arming the quarter-hour job) is first_reading, and from then on it runs
// with the real clock, every later reading moved on by jump seconds.
int64_t first_reading = 0;
int64_t jump = 0;
int64_t real_at_first = -1;

int64_t night_clock()
{
    const int64_t real = int64_t(time_ms::now().seconds());
    if (real_at_first < 0) {
        real_at_first = real;
        return first_reading;
    }
    return first_reading + (real - real_at_first) + jump;
}

class daylight_night : public sipp_road_test {
protected:
    // Starts the program with its data file beside it: the time zones come
    // from there (without it every zone is GMT).
    void start_with_zones(served_pbx& server, const std::string& extra_settings = "")
    {
        const std::string binary = PBX_BINARY;
        ASSERT_EQ(run_command("cp " + binary.substr(0, binary.rfind('/') + 1) + "meltrix.dat meltrix.dat && echo copied"), "copied\n");
        ASSERT_NO_FATAL_FAILURE(start(server, extra_settings));
        ASSERT_TRUE(served_pbx::output_has("Found time zones", 60000)) << output();
    }
    void set_extension(int domain, const char* name, const char* column, const char* value)
    {
        ctrl_run_mutex.lock("daylight_night", 1);
        const int account = find_account(domain, str(name));
        const int extension = tbl_users.get(account, col::users::id).to_int();
        if (std::string(column) == "email_cdr" || std::string(column) == "cdr_time")
            tbl_users.set(account, str(column), str(value), save::now);
        else
            tbl_extensions.set(extension, str(column), str(value), save::now);
        ctrl_run_mutex.unlock("daylight_night", 2);
    }
};

}  // namespace

// Havana's clock goes from 0:00 straight to 1:00 on 14 March 2027: the
// quarter-hour job before it runs at 23:46 and the next at 1:01, so the
// clock never shows a time near midnight. The domain's midnight work is
// still done that night: the extension's do-not-disturb is reset.
TEST_F(daylight_night, a_midnight_that_the_clock_skips_still_resets_the_domain)
{
    const int domain = prepare_call_tables("example.com", {{"40", "secret-40", ""}}, {},
                                           {{"tz", "America/Havana"}, {"reset_dnd", "true"}});
    ASSERT_GT(domain, 0);
    set_extension(domain, "40", "dnd", "true");
    // 2027-03-14 04:59:50 UTC, 23:59:50 in Havana: the first job runs at
    // 05:01, 1:01 daylight time.
    served_pbx server([] {
        first_reading = 1805000390;
        set_daily_jobs_clock(night_clock);
    });
    ASSERT_NO_FATAL_FAILURE(start_with_zones(server));
    ASSERT_TRUE(wait_until(
        [&] {
            const auto rows = server.records("extensions");
            return !rows.empty() && cell(rows.front(), "dnd") == "false";
        },
        300000))
        << output();
}

// New York's clock goes back from 2:00 daylight to 1:00 standard time on 7
// November 2027. The job at 1:59 daylight time is followed by the one at
// 1:01 standard time, on the same day: 40's daily report of midnight went
// out the night before and is not mailed again, while 41 (in GMT, whose
// report is due at 6:00, the same moment) gets its report from that job.
TEST_F(daylight_night, a_report_is_not_mailed_again_when_the_clock_goes_back)
{
    const int domain = prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {},
                                           {{"tz", "America/New_York"}});
    ASSERT_GT(domain, 0);
    set_extension(domain, "40", "email_cdr", "forty@example.com");
    set_extension(domain, "40", "cdr_time", "0:00");
    set_extension(domain, "41", "email_cdr", "fortyone@example.com");
    set_extension(domain, "41", "cdr_time", "6:00");
    set_extension(domain, "41", "tz", "GMT");
    // The start arms the job at 05:44:50 UTC; the job comes 70 seconds
    // later, which the clock (13 minutes on) reads as 05:59:00, 1:59
    // daylight time, and that run arms the next for 06:01:00, 1:01 standard
    // time.
    served_pbx server([] {
        first_reading = 1825566290;
        jump = 780;
        set_daily_jobs_clock(night_clock);
    });
    ASSERT_NO_FATAL_FAILURE(start_with_zones(server, "<email_from>pbx@example.com</email_from>"));
    ASSERT_TRUE(served_pbx::output_has("Sending midnight email for 41", 400000)) << output();
    // Both accounts' schedules are read in the same run, 40's first.
    EXPECT_EQ(output().find("Sending midnight email for 40"), std::string::npos) << output();
    std::string to;
    for (const auto& mail : server.mails())
        to += cell(mail, "to") + ";";
    EXPECT_EQ(to.find("forty@"), std::string::npos) << to;
    EXPECT_NE(to.find("fortyone@example.com"), std::string::npos) << to;
}

namespace {

// The jobs' clock of a run of quarter-hour jobs, reading by reading: the
// start-up arming, then for each job its own reading, the reading that arms
// the next job (one minute later, the earliest the job allows) and one
// reading for each domain's run. New York's night of 7 November 2027, from
// 1:00 daylight time (5:00 UTC).
constexpr int64_t new_york_one_am_edt = 1825563600;
std::vector<int64_t> scripted_readings;
size_t next_reading = 0;

int64_t scripted_clock()
{
    const int64_t value = scripted_readings[next_reading];
    if (next_reading + 1 < scripted_readings.size())
        next_reading++;
    return value;
}

// The jobs at these minutes after base; domains is the number of domains,
// each of which reads the clock once a job.
void script_quarter_hours(int64_t base, std::initializer_list<int64_t> minutes, int domains)
{
    const int64_t arm_soon = 14 * 60 + 59;  // the next job 61 seconds on
    scripted_readings = {base + (*minutes.begin() - 1) * 60 + arm_soon};
    for (const int64_t minute : minutes) {
        const int64_t at = base + minute * 60;
        scripted_readings.push_back(at);
        scripted_readings.push_back(at - 60 + arm_soon);
        for (int d = 0; d < domains; d++)
            scripted_readings.push_back(at + 1 + d);
    }
    set_daily_jobs_clock(scripted_clock);
}

// New York at 1:01 and 1:16 daylight time, then at 1:01 and 1:16 standard
// time.
void script_new_york_hour_twice(int domains)
{
    script_quarter_hours(new_york_one_am_edt, {1, 16, 61, 76}, domains);
}

// 23:31 and 23:46 UTC on 5 November 2027, then 0:01 on the 6th.
constexpr int64_t fifth_of_november_23_utc = new_york_one_am_edt - 30 * 3600;
void script_last_quarters_of_a_day(int domains)
{
    script_quarter_hours(fifth_of_november_23_utc, {31, 46, 61}, domains);
}

}  // namespace

// A daily report at 1:10 in New York on the night its clock goes back from
// 2:00 daylight to 1:00 standard time: the clock shows 1:10 twice, but the
// report of that day goes out once, when 1:10 first comes. The jobs run at
// 1:01 and 1:16 daylight time, then at 1:01 and 1:16 standard time; 41 (in
// GMT, due at 6:10, in that last run after 40) shows the last run done.
TEST_F(daylight_night, a_report_is_mailed_once_though_the_clock_shows_its_time_twice)
{
    const int domain = prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {},
                                           {{"tz", "America/New_York"}});
    ASSERT_GT(domain, 0);
    set_extension(domain, "40", "email_cdr", "forty@example.com");
    set_extension(domain, "40", "cdr_time", "1:10");
    set_extension(domain, "41", "email_cdr", "fortyone@example.com");
    set_extension(domain, "41", "cdr_time", "6:10");
    set_extension(domain, "41", "tz", "GMT");
    served_pbx server(script_new_york_hour_twice, tbl_domains.row_count());
    ASSERT_NO_FATAL_FAILURE(start_with_zones(server, "<email_from>pbx@example.com</email_from>"));
    ASSERT_TRUE(served_pbx::output_has("Sending midnight email for 41", 600000)) << output();
    const std::string all = output();
    const std::string line = "Sending midnight email for 40";
    const size_t first = all.find(line);
    ASSERT_NE(first, std::string::npos) << all;
    EXPECT_EQ(all.find(line, first + line.size()), std::string::npos) << all;
    int to_forty = 0;
    for (const auto& mail : server.mails())
        if (cell(mail, "to").find("forty@example.com") != std::string::npos)
            to_forty++;
    EXPECT_EQ(to_forty, 1);
}

// The GMT date of the day before today as the domain report writes it.
static std::string yesterday_dd_mm_yyyy()
{
    const time_t t = time_t(time_ms::now().seconds()) - 86400;
    struct tm tm {};
    gmtime_r(&t, &tm);
    char text[16];
    strftime(text, sizeof text, "%d.%m.%Y", &tm);
    return text;
}

// A domain's daily report at 23:50, between the jobs at 23:46 and 0:01:
// it goes out in the job after midnight and covers the day that ended (the
// report reads the calls by the real clock: the day before today). 41's
// report of midnight, in the same run after the domain's, shows the run
// done.
TEST_F(daylight_night, a_report_due_after_the_last_job_of_the_day_goes_out_after_midnight)
{
    const int domain = prepare_call_tables("example.com", {{"41", "secret-41", ""}}, {},
                                           {{"tz", "GMT"},
                                            {"country_code", "49"},
                                            {"email_cdr", "desk@example.com"},
                                            {"cdr_time", "23:50"}});
    ASSERT_GT(domain, 0);
    set_extension(domain, "41", "email_cdr", "fortyone@example.com");
    set_extension(domain, "41", "cdr_time", "0:00");
    const std::string day_before_start = yesterday_dd_mm_yyyy();
    served_pbx server(script_last_quarters_of_a_day, tbl_domains.row_count());
    ASSERT_NO_FATAL_FAILURE(start_with_zones(server, "<email_from>pbx@example.com</email_from>"));
    ASSERT_TRUE(served_pbx::output_has("Sending midnight email for 41", 600000)) << output();
    std::vector<std::string> subjects;
    for (const auto& mail : server.mails())
        if (cell(mail, "to").find("desk@example.com") != std::string::npos)
            subjects.push_back(cell(mail, "subject"));
    ASSERT_EQ(subjects.size(), 1u);
    // The real clock may pass midnight while the jobs run.
    const std::string day_before_end = yesterday_dd_mm_yyyy();
    EXPECT_TRUE(subjects[0] == "Call report " + day_before_start || subjects[0] == "Call report " + day_before_end)
        << subjects[0] << " " << day_before_start << " " << day_before_end;
}
