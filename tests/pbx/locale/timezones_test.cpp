// The zone table: reading timezones.xml, the day maps, both conversions,
// the look-ups by owner, and the generated file against python's zoneinfo.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "core/file.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/locale/timezones.h"
#include "support/log_capture.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/threads.h"

namespace {

std::string s(const str& v)
{
    return std::string(v.data(), size_t(v.length()));
}

// A zone element with a rule; times "h:mm".
std::string zone(const char* name, int gmt, int dst, const char* start = nullptr, const char* stop = nullptr)
{
    std::string z = std::string("<zone name=\"") + name + "\"><gmt_offset>" + std::to_string(gmt) +
                    "</gmt_offset><dst_offset>" + std::to_string(dst) + "</dst_offset>";
    if (start)
        z += start;
    if (stop)
        z += stop;
    return z + "</zone>";
}

std::string rule(const char* which, int month, int day, int weekday, const char* week, const char* time)
{
    const std::string p = std::string("dst_") + which + "_";
    auto e = [&](const std::string& n, const std::string& v) { return "<" + p + n + ">" + v + "</" + p + n + ">"; };
    return e("month", std::to_string(month)) + e("day", std::to_string(day)) +
           e("day_of_week", std::to_string(weekday)) + e("week_of_month", week) + e("time", time);
}

int64_t utc(int year, int month, int day, int hour, int minute, int second)
{
    // GMT has no offset, so get_time of GMT is plain UTC (2000..2099).
    return get_time(str("GMT"), year, month, day, hour, minute, second);
}

struct expected_local {
    int year, month, day, hours, minutes, seconds, offset;
};

void expect_local(int64_t t, const char* zone_name, const expected_local& e)
{
    const local_time l = get_localtime3(t, str(zone_name));
    EXPECT_EQ(l.year, e.year) << zone_name << " " << t;
    EXPECT_EQ(l.month, e.month) << zone_name << " " << t;
    EXPECT_EQ(l.day, e.day) << zone_name << " " << t;
    EXPECT_EQ(l.hours, e.hours) << zone_name << " " << t;
    EXPECT_EQ(l.minutes, e.minutes) << zone_name << " " << t;
    EXPECT_EQ(l.seconds, e.seconds) << zone_name << " " << t;
    EXPECT_EQ(l.offset, e.offset) << zone_name << " " << t;
}

class timezones : public ::testing::Test {
protected:
    void SetUp() override { reset_timezones(); }
    void TearDown() override { reset_timezones(); }

    static void read(const std::string& zones) { read_timezones(str(("<timezones>" + zones + "</timezones>").c_str())); }
};

const std::string north = zone("Test/North", 3600, 3600, rule("start", 3, 0, 1, "last", "2:00").c_str(),
                               rule("stop", 10, 0, 1, "LAST", "3:00").c_str());
const std::string south = zone("Test/South", 36000, 3600, rule("start", 10, 0, 1, "1", "2:00").c_str(),
                               rule("stop", 4, 0, 1, "1", "3:00").c_str());
const std::string fixed = zone("Test/Fixed", 0, 3600, rule("start", 3, 21, 0, "0", "0:00").c_str(),
                               rule("stop", 9, 21, 0, "0", "1:00").c_str());

}  // namespace

TEST_F(timezones, gmt_is_always_there)
{
    EXPECT_EQ(get_time(str("GMT"), 2000, 3, 1, 0, 0, 0), 951868800);
    const local_time l = get_localtime3(951868800, str("GMT"));
    EXPECT_EQ(l.month, 3);
    EXPECT_EQ(l.day, 1);
    EXPECT_EQ(l.year, 2000);
    EXPECT_EQ(l.wday, 3);
    EXPECT_EQ(s(format_local_time(0, str("GMT"))), "1970 01 01 00:00:00 5");
    EXPECT_EQ(s(format_date_yyyymmdd(0, str("GMT"))), "19700101");
    const std::vector<str> names = list_timezone_names();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(s(names[0]), "GMT");
}

TEST_F(timezones, out_of_range_local_times_give_zero)
{
    const int cases[][6] = {{1999, 1, 1, 0, 0, 0}, {2100, 1, 1, 0, 0, 0}, {2024, 13, 1, 0, 0, 0},
                            {2024, 0, 1, 0, 0, 0},  {2024, 1, 0, 0, 0, 0},  {2024, 1, 32, 0, 0, 0},
                            {2024, 1, 1, 24, 0, 0}, {2024, 1, 1, -1, 0, 0}, {2024, 1, 1, 0, 60, 0},
                            {2024, 1, 1, 0, 0, 60}};
    for (const auto& c : cases)
        EXPECT_EQ(get_time(str("GMT"), c[0], c[1], c[2], c[3], c[4], c[5]), 0) << c[0] << "-" << c[1] << "-" << c[2];
    EXPECT_EQ(get_time(str("GMT"), 2099, 12, 31, 23, 59, 59), 4102444799);
}

TEST_F(timezones, unknown_zones_fall_back)
{
    read(north);
    for (int64_t t : {int64_t(0), int64_t(951868800), int64_t(1719835200), int64_t(-86400 * 400)}) {
        const local_time a = get_localtime3(t, str("No/Such"));
        const local_time b = get_localtime3(t, str("GMT"));
        const local_time c = get_localtime3(t, str());
        EXPECT_EQ(a.hours, b.hours);
        EXPECT_EQ(a.day, b.day);
        EXPECT_EQ(a.week, b.week);
        EXPECT_EQ(c.offset, 0);
        EXPECT_EQ(c.day, b.day);
    }
    // Towards UTC an unknown zone applies no offset at all.
    EXPECT_EQ(get_time(str("No/Such"), 2024, 7, 1, 12, 0, 0), utc(2024, 7, 1, 12, 0, 0));
}

TEST_F(timezones, reading_the_file)
{
    log_capture_scope capture;
    read_timezones(str("<?xml version=\"1.0\"?><zones><zone name=\"A/B\"><gmt_offset>60</gmt_offset></zone></zones>"));
    EXPECT_EQ(list_timezone_names().size(), 1u);
    EXPECT_FALSE(log_has("Found time zones", true));

    read_timezones(str(("<?xml version=\"1.0\"?>\n<!-- made -->\n<timezones dict=\"zones.xml\">"
                        "<zone name=\"Z/Two\"><gmt_offset> -3600</gmt_offset><!-- a note --><phone_x>7</phone_x>"
                        "</zone><other name=\"X\"/>" +
                        zone("A/One", 7200, 0) + "<zone name=\"\"><gmt_offset>5</gmt_offset></zone>"
                        "<zone name=\"GMT\"><gmt_offset>60</gmt_offset></zone></timezones>")
                           .c_str()));
    EXPECT_TRUE(log_has("Found time zones Z/Two A/One GMT"));
    EXPECT_EQ(s(get_timezone_dictionary()), "zones.xml");
    std::vector<std::string> names;
    for (const str& n : list_timezone_names())
        names.push_back(s(n));
    EXPECT_EQ(names, (std::vector<std::string>{"A/One", "GMT", "Z/Two"}));
    EXPECT_EQ(get_localtime3(0, str("Z/Two")).hours, 23);
    EXPECT_EQ(get_localtime3(0, str("A/One")).offset, 7200);
    // A "GMT" in the file replaces the built-in values.
    EXPECT_EQ(get_localtime3(0, str("GMT")).offset, 60);
    // An empty name still means GMT, not the nameless zone of the file.
    EXPECT_EQ(get_localtime3(0, str()).offset, 60);
}

TEST_F(timezones, load_reads_once_from_the_web_file_store)
{
    ctrl_run_mutex.lock("timezones_test", 1);
    // Nothing in the store: GMT alone, and later calls do not read again.
    load_timezones();
    load_timezones();
    ctrl_run_mutex.unlock("timezones_test", 2);
    EXPECT_EQ(list_timezone_names().size(), 1u);
}

TEST_F(timezones, zone_without_daylight_time)
{
    read(zone("Test/Flat", -18000, 0, rule("start", 3, 0, 1, "last", "2:00").c_str(),
              rule("stop", 10, 0, 1, "last", "3:00").c_str()));
    for (int month = 1; month <= 12; month++) {
        const int64_t t = utc(2024, month, 15, 12, 0, 0);
        EXPECT_EQ(get_localtime3(t, str("Test/Flat")).offset, -18000) << month;
        EXPECT_EQ(get_time(str("Test/Flat"), 2024, month, 15, 7, 0, 0), t) << month;
    }
}

TEST_F(timezones, northern_rule_edges)
{
    read(north);
    // 2024: last Sunday of March is the 31st, of October the 27th.
    const struct {
        int64_t t;
        expected_local local;
    } cases[] = {
        {utc(2024, 3, 31, 0, 59, 59), {2024, 3, 31, 1, 59, 59, 3600}},   // 01:59:59 standard
        {utc(2024, 3, 31, 1, 0, 0), {2024, 3, 31, 3, 0, 0, 7200}},       // 02:00 standard is 03:00
        {utc(2024, 3, 30, 1, 0, 0), {2024, 3, 30, 2, 0, 0, 3600}},       // the day before
        {utc(2024, 7, 1, 12, 0, 0), {2024, 7, 1, 14, 0, 0, 7200}},
        {utc(2024, 10, 27, 0, 59, 59), {2024, 10, 27, 2, 59, 59, 7200}}, // last daylight second
        {utc(2024, 10, 27, 1, 0, 0), {2024, 10, 27, 2, 0, 0, 3600}},     // standard reaches 02:00
        {utc(2024, 12, 31, 23, 30, 0), {2025, 1, 1, 0, 30, 0, 3600}},
    };
    for (const auto& c : cases)
        expect_local(c.t, "Test/North", c.local);
    // The skipped hour converts as daylight time, the repeated one as
    // standard time.
    EXPECT_EQ(get_time(str("Test/North"), 2024, 3, 31, 2, 30, 0), utc(2024, 3, 31, 0, 30, 0));
    EXPECT_EQ(get_time(str("Test/North"), 2024, 3, 31, 1, 59, 59), utc(2024, 3, 31, 0, 59, 59));
    EXPECT_EQ(get_time(str("Test/North"), 2024, 10, 27, 2, 30, 0), utc(2024, 10, 27, 1, 30, 0));
    EXPECT_EQ(get_time(str("Test/North"), 2024, 10, 27, 1, 59, 59), utc(2024, 10, 26, 23, 59, 59));
}

TEST_F(timezones, southern_rule_and_year_end)
{
    read(south);
    // 2024: first Sunday of April is the 7th, of October the 6th.
    expect_local(utc(2024, 1, 1, 0, 0, 0), "Test/South", {2024, 1, 1, 11, 0, 0, 39600});
    expect_local(utc(2024, 4, 6, 15, 59, 59), "Test/South", {2024, 4, 7, 2, 59, 59, 39600});
    expect_local(utc(2024, 4, 6, 16, 0, 0), "Test/South", {2024, 4, 7, 2, 0, 0, 36000});
    expect_local(utc(2024, 7, 1, 0, 0, 0), "Test/South", {2024, 7, 1, 10, 0, 0, 36000});
    expect_local(utc(2024, 10, 5, 15, 59, 59), "Test/South", {2024, 10, 6, 1, 59, 59, 36000});
    expect_local(utc(2024, 10, 5, 16, 0, 0), "Test/South", {2024, 10, 6, 3, 0, 0, 39600});
    // Standard 23:30 on December 31 in daylight time is 00:30 of the next
    // year, and the week and weekday move with the date.
    const int64_t t = utc(2024, 12, 31, 13, 30, 0);
    expect_local(t, "Test/South", {2025, 1, 1, 0, 30, 0, 39600});
    const local_time l = get_localtime3(t, str("Test/South"));
    EXPECT_EQ(l.wday, 3);  // 2025-01-01 was a Wednesday
    EXPECT_EQ(l.week, int((utc(2025, 1, 1, 0, 0, 0) / 86400 + 4) / 7));
}

TEST_F(timezones, fixed_date_rule)
{
    read(fixed);
    for (int year : {2023, 2024, 2025, 2100 - 1}) {
        expect_local(utc(year, 3, 20, 23, 59, 59), "Test/Fixed", {year, 3, 20, 23, 59, 59, 0});
        expect_local(utc(year, 3, 21, 0, 0, 0), "Test/Fixed", {year, 3, 21, 1, 0, 0, 3600});
        expect_local(utc(year, 9, 20, 23, 59, 59), "Test/Fixed", {year, 9, 21, 0, 59, 59, 3600});
        expect_local(utc(year, 9, 21, 0, 0, 0), "Test/Fixed", {year, 9, 21, 0, 0, 0, 0});
    }
}

// The local date of a record: every second around local midnights, month
// and year ends and both daylight changes gives the date that the local
// time holds, whichever date and zone came before (a date kept from the
// last call must never answer for another day, zone or table).
TEST_F(timezones, record_dates_follow_the_local_time)
{
    read(north + south + fixed + zone("Test/Plus14", 50400, 0) + zone("Test/Minus12", -43200, 0));
    const char* const names[] = {"Test/North", "Test/South", "Test/Fixed", "Test/Plus14", "Test/Minus12", "GMT", "",
                                 "No/Such"};
    const int64_t days[] = {utc(2024, 3, 31, 0, 0, 0),  utc(2024, 10, 27, 0, 0, 0), utc(2024, 4, 6, 0, 0, 0),
                            utc(2024, 10, 5, 0, 0, 0),  utc(2024, 3, 21, 0, 0, 0),  utc(2024, 9, 20, 0, 0, 0),
                            utc(2024, 2, 28, 0, 0, 0),  utc(2023, 2, 28, 0, 0, 0),  utc(2024, 12, 31, 0, 0, 0),
                            utc(2024, 6, 30, 0, 0, 0)};
    auto expected = [](int64_t t, const char* name) {
        const local_time l = get_localtime3(t, str(name));
        char text[16];
        std::snprintf(text, sizeof text, "%04d%02d%02d", l.year, l.month, l.day);
        return std::string(text);
    };
    for (const char* name : names)
        for (int64_t day : days)
            // Three days from the day before, by the quarter hour, and each
            // second of the hours around the local midnights of the offsets
            // used here.
            for (int64_t t = day - 86400; t < day + 2 * 86400; t += 900) {
                ASSERT_EQ(s(format_date_yyyymmdd(t, str(name))), expected(t, name)) << name << " " << t;
                ASSERT_EQ(s(format_date_yyyymmdd(t + 1, str(name))), expected(t + 1, name)) << name << " " << t;
                ASSERT_EQ(s(format_date_yyyymmdd(t - 1, str("Test/Plus14"))), expected(t - 1, "Test/Plus14"));
            }
    for (int64_t t = utc(2024, 3, 30, 20, 0, 0); t < utc(2024, 3, 31, 4, 0, 0); t++)
        ASSERT_EQ(s(format_date_yyyymmdd(t, str("Test/North"))), expected(t, "Test/North")) << t;
    for (int64_t t = utc(2024, 10, 5, 10, 0, 0); t < utc(2024, 10, 5, 18, 0, 0); t++)
        ASSERT_EQ(s(format_date_yyyymmdd(t, str("Test/South"))), expected(t, "Test/South")) << t;
    // A zone read again with another offset dates by the new one at once.
    const int64_t noon = utc(2024, 7, 1, 12, 0, 0);
    EXPECT_EQ(s(format_date_yyyymmdd(noon, str("Test/Plus14"))), "20240702");
    read(zone("Test/Plus14", -46800, 0));
    EXPECT_EQ(s(format_date_yyyymmdd(noon, str("Test/Plus14"))), "20240630");
    reset_timezones();
    EXPECT_EQ(s(format_date_yyyymmdd(noon, str("Test/Plus14"))), "20240701");
    // The ends of the times converted.
    EXPECT_EQ(s(format_date_yyyymmdd(INT64_MIN, str("GMT"))), "00010101");
    EXPECT_EQ(s(format_date_yyyymmdd(INT64_MAX, str("GMT"))), "99991231");
    EXPECT_EQ(s(format_date_yyyymmdd(253402300799 - 10, str("GMT"))), "99991231");
}

TEST_F(timezones, sixty_four_bit_times_and_the_leap_rule)
{
    read(zone("Test/West", -18000, 0));
    // Early times west of GMT do not wrap.
    expect_local(0, "Test/West", {1969, 12, 31, 19, 0, 0, -18000});
    const local_time before = get_localtime3(0, str("Test/West"));
    EXPECT_EQ(before.wday, 3);
    EXPECT_EQ(before.week, 0);
    expect_local(-2208988800LL, "GMT", {1900, 1, 1, 0, 0, 0, 0});
    expect_local(int64_t(1) << 32, "GMT", {2106, 2, 7, 6, 28, 16, 0});
    // 2100 is no leap year: the day after February 28 is March 1.
    expect_local(4107456000LL, "GMT", {2100, 2, 28, 0, 0, 0, 0});
    expect_local(4107456000LL + 86400, "GMT", {2100, 3, 1, 0, 0, 0, 0});
    // Absurd values are clamped, not overflowed.
    EXPECT_EQ(get_localtime3(INT64_MAX, str("Test/West")).year, 9999);
    EXPECT_EQ(get_localtime3(INT64_MIN, str("Test/West")).year, 0);  // year 1 less five hours
}

TEST_F(timezones, broken_rules_do_not_read_past_a_day_map)
{
    read(zone("Test/Bad", 0, 3600, rule("start", 13, 0, 9, "7", "2:00").c_str(),
              rule("stop", 2, 31, 1, "1", "99:00").c_str()) +
         zone("Test/Bad2", 0, 3600, rule("start", 2, 0, 1, "5", "-5:00").c_str(),
              rule("stop", 0, 0, 0, "0", "x").c_str()) +
         "<zone name=\"Test/Huge\"><gmt_offset>2147483647</gmt_offset><dst_offset>-2147483648</dst_offset>"
         "<dst_start_month>1</dst_start_month><dst_start_time>999999999:99999</dst_start_time>"
         "<dst_stop_month>12</dst_stop_month><dst_stop_time>-999999999:00</dst_stop_time></zone>");
    // Offsets beyond a week are cut to a week.
    EXPECT_EQ(get_localtime3(0, str("Test/Huge")).year, 1970);
    for (const char* name : {"Test/Bad", "Test/Bad2"}) {
        for (int64_t t = utc(2024, 1, 1, 0, 0, 0); t < utc(2025, 1, 2, 0, 0, 0); t += 3600 * 7) {
            const local_time l = get_localtime3(t, str(name));
            ASSERT_TRUE(l.offset == 0 || l.offset == 3600) << name << " " << t;
            ASSERT_GE(l.day, 1);
            ASSERT_LE(l.day, 31);
        }
        EXPECT_NE(get_time(str(name), 2024, 12, 31, 23, 0, 0), 0);
    }
}

TEST_F(timezones, local_day_start)
{
    read(north);
    int year = 0, month = 0, day = 0;
    const time_ms start = get_local_date(utc(2024, 7, 1, 22, 30, 0), str("Test/North"), year, month, day);
    EXPECT_EQ(year, 2024);
    EXPECT_EQ(month, 7);
    EXPECT_EQ(day, 2);
    EXPECT_EQ(start.value, uint64_t(utc(2024, 7, 1, 22, 0, 0)) * 1000);
}

TEST_F(timezones, zone_of_domain_account_and_flag)
{
    init_tables();
    ctrl_run_mutex.lock("timezones_test", 3);
    tbl_domains.clear();
    tbl_users.clear();
    tbl_extensions.clear();
    tbl_srvflags.clear();
    ctrl_write_registry(setting::timezone, str("Europe/Berlin"), false);
    const int plain = tbl_domains.new_row(false);
    const int own = tbl_domains.new_row(false);
    tbl_domains.set(own, col::domains::tz, str("America/New_York"), save::later);
    EXPECT_EQ(s(get_system_timezone()), "Europe/Berlin");
    EXPECT_EQ(s(get_domain_timezone(plain)), "Europe/Berlin");
    EXPECT_EQ(s(get_domain_timezone(own)), "America/New_York");

    const int extension = tbl_extensions.new_row(false);
    tbl_extensions.set(extension, col::extensions::tz, str("Asia/Tokyo"), save::later);
    const int flag = tbl_srvflags.new_row(false);
    const int user_ext = tbl_users.new_row(false);
    tbl_users.set(user_ext, col::users::type, str("extensions"), save::later);
    tbl_users.set(user_ext, col::users::id, str(extension, 0), save::later);
    tbl_users.set(user_ext, col::users::domain, str(own, 0), save::later);
    const int user_flag = tbl_users.new_row(false);
    tbl_users.set(user_flag, col::users::type, str("srvflags"), save::later);
    tbl_users.set(user_flag, col::users::id, str(flag, 0), save::later);
    tbl_users.set(user_flag, col::users::domain, str(own, 0), save::later);

    EXPECT_EQ(s(get_user_timezone_in_domain(plain, user_ext)), "Asia/Tokyo");
    EXPECT_EQ(s(get_user_timezone_in_domain(plain, user_flag)), "Europe/Berlin");
    EXPECT_EQ(s(get_user_timezone(user_flag)), "America/New_York");
    tbl_srvflags.set(flag, col::srvflags::tz, str("Africa/Lagos"), save::later);
    EXPECT_EQ(s(get_user_timezone(user_flag)), "Africa/Lagos");
    EXPECT_EQ(s(get_user_timezone_in_domain(plain, 0)), "Europe/Berlin");

    ctrl_write_registry(setting::timezone, str(), false);
    tbl_domains.clear();
    tbl_users.clear();
    tbl_extensions.clear();
    tbl_srvflags.clear();
    ctrl_run_mutex.unlock("timezones_test", 4);
}

// The generated timezones.xml

namespace {

std::string read_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string run(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    const int status = pclose(pipe);
    if (status != 0)
        out += "\nexit status " + std::to_string(status);
    return out;
}

}  // namespace

TEST_F(timezones, generated_file_holds_the_current_rules)
{
    const std::string xml = read_text(PBX_TIMEZONES_XML);
    ASSERT_FALSE(xml.empty()) << PBX_TIMEZONES_XML;
    read_timezones(str(xml.c_str()));
    const std::vector<str> names = list_timezone_names();
    std::set<std::string> have;
    for (const str& n : names)
        have.insert(s(n));
    for (const char* name : {"Europe/Berlin", "America/New_York", "Australia/Sydney", "Asia/Tokyo", "Africa/Lagos",
                             "Pacific/Auckland", "America/Sao_Paulo", "GMT"})
        EXPECT_TRUE(have.count(name)) << name;
    EXPECT_NE(xml.find("<zone name=\"Europe/Berlin\">\n    <gmt_offset>3600</gmt_offset>\n    "
                       "<dst_offset>3600</dst_offset>\n    <dst_start_month>3</dst_start_month>\n    "
                       "<dst_start_day>0</dst_start_day>\n    <dst_start_day_of_week>1</dst_start_day_of_week>\n    "
                       "<dst_start_week_of_month>last</dst_start_week_of_month>\n    "
                       "<dst_start_time>2:00</dst_start_time>\n    <dst_stop_month>10</dst_stop_month>\n    "
                       "<dst_stop_day>0</dst_stop_day>\n    <dst_stop_day_of_week>1</dst_stop_day_of_week>\n    "
                       "<dst_stop_week_of_month>last</dst_stop_week_of_month>\n    "
                       "<dst_stop_time>3:00</dst_stop_time>\n  </zone>"),
              std::string::npos);
    EXPECT_NE(xml.find("<zone name=\"Asia/Tokyo\">\n    <gmt_offset>32400</gmt_offset>\n    "
                       "<dst_offset>0</dst_offset>\n  </zone>"),
              std::string::npos);
}

// Local times from the generated file agree with python's zoneinfo at every
// daylight-saving edge from the year each zone's current rule began to
// 2099, both ways.
TEST_F(timezones, generated_file_agrees_with_zoneinfo)
{
    const std::string xml = read_text(PBX_TIMEZONES_XML);
    ASSERT_FALSE(xml.empty());
    read_timezones(str(xml.c_str()));
    const char* const zones[] = {
        "Europe/Berlin",      "Europe/London",      "Europe/Dublin",       "Europe/Athens",     "Europe/Chisinau",
        "Europe/Moscow",      "Atlantic/Azores",    "America/New_York",    "America/Chicago",   "America/Denver",
        "America/Phoenix",    "America/Los_Angeles", "America/Anchorage",  "America/St_Johns",  "America/Havana",
        "America/Miquelon",   "America/Sao_Paulo",  "America/Santiago",    "America/Nuuk",      "Pacific/Easter",
        "Pacific/Honolulu",   "Africa/Cairo",       "Africa/Johannesburg", "Africa/Casablanca", "Asia/Tokyo",
        "Asia/Kolkata",       "Asia/Jerusalem",     "Asia/Tehran",         "Australia/Sydney",  "Australia/Adelaide",
        "Australia/Lord_Howe", "Australia/Perth",   "Pacific/Auckland",    "Pacific/Chatham",   "Antarctica/Troll"};
    std::string command = std::string("/usr/bin/python3 ") + PBX_TEST_DATA + "/timezones/zone_edges.py /usr/share/zoneinfo";
    for (const char* z : zones)
        command += std::string(" ") + z;
    const std::string output = run(command + " 2>&1");
    ASSERT_EQ(output.find("exit status"), std::string::npos) << output.substr(0, 2000);

    std::map<std::string, int> compared;
    std::set<std::string> skipped;
    std::istringstream lines(output);
    std::string line;
    int failures = 0;
    while (std::getline(lines, line) && failures < 20) {
        std::istringstream f(line);
        std::string kind, name;
        f >> kind >> name;
        if (kind == "S") {
            skipped.insert(name);
            continue;
        }
        if (kind == "Y") {
            int first = 0;
            f >> first;
            // A current rule that zoneinfo only follows from the far future
            // would leave nothing to compare.
            EXPECT_LE(first, 2090) << name;
            continue;
        }
        if (kind == "L") {
            int64_t t;
            int y, mo, d, h, mi, sec, wday, offset;
            f >> t >> y >> mo >> d >> h >> mi >> sec >> wday >> offset;
            ASSERT_TRUE(f) << line;
            const local_time l = get_localtime3(t, str(name.c_str()));
            if (l.year != y || l.month != mo || l.day != d || l.hours != h || l.minutes != mi || l.seconds != sec ||
                l.wday != wday || l.offset != offset) {
                ADD_FAILURE() << line << " got " << l.year << "-" << l.month << "-" << l.day << " " << l.hours << ":"
                              << l.minutes << ":" << l.seconds << " wday " << l.wday << " offset " << l.offset;
                failures++;
            }
            compared[name]++;
            continue;
        }
        if (kind == "U") {
            int y, mo, d, h, mi, sec;
            int64_t t;
            f >> y >> mo >> d >> h >> mi >> sec >> t;
            ASSERT_TRUE(f) << line;
            const int64_t got = get_time(str(name.c_str()), y, mo, d, h, mi, sec);
            if (got != t) {
                ADD_FAILURE() << line << " got " << got;
                failures++;
            }
            compared[name]++;
            continue;
        }
        ADD_FAILURE() << "unexpected line: " << line;
        failures++;
    }
    // Every zone of the table was either compared or named as a rule the
    // month/weekday form cannot hold; the common rules are all held.
    for (const char* z : zones)
        EXPECT_TRUE(compared.count(z) || skipped.count(z)) << z;
    for (const char* z : {"Europe/Berlin", "Europe/Dublin", "America/New_York", "America/St_Johns", "America/Havana",
                          "Australia/Sydney", "Australia/Lord_Howe", "Pacific/Auckland", "Pacific/Chatham",
                          "Pacific/Easter", "Antarctica/Troll", "Asia/Tokyo"})
        EXPECT_TRUE(compared.count(z)) << z;
}

// The generator, run on made-up zone folders.

namespace {

struct generator_case {
    const char* footer;
    const char* expected;  // a piece of the zone's element, "" when skipped
};

}  // namespace

TEST(timezone_generator, posix_rules_become_zone_elements)
{
    const generator_case cases[] = {
        {"CET-1CEST,M3.5.0,M10.5.0/3",
         "<gmt_offset>3600</gmt_offset>\n    <dst_offset>3600</dst_offset>\n    <dst_start_month>3</dst_start_month>\n"
         "    <dst_start_day>0</dst_start_day>\n    <dst_start_day_of_week>1</dst_start_day_of_week>\n"
         "    <dst_start_week_of_month>last</dst_start_week_of_month>\n    <dst_start_time>2:00</dst_start_time>\n"
         "    <dst_stop_month>10</dst_stop_month>\n    <dst_stop_day>0</dst_stop_day>\n"
         "    <dst_stop_day_of_week>1</dst_stop_day_of_week>\n"
         "    <dst_stop_week_of_month>last</dst_stop_week_of_month>\n    <dst_stop_time>3:00</dst_stop_time>"},
        {"EST5EDT,M3.2.0,M11.1.0",
         "<gmt_offset>-18000</gmt_offset>\n    <dst_offset>3600</dst_offset>\n    <dst_start_month>3</dst_start_month>"},
        {"NST3:30NDT,M3.2.0,M11.1.0", "<gmt_offset>-12600</gmt_offset>"},
        {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", "<gmt_offset>37800</gmt_offset>\n    <dst_offset>1800</dst_offset>"},
        {"<+0545>-5:45", "<gmt_offset>20700</gmt_offset>\n    <dst_offset>0</dst_offset>\n  </zone>"},
        {"JST-9", "<gmt_offset>32400</gmt_offset>\n    <dst_offset>0</dst_offset>\n  </zone>"},
        // Winter as the negative daylight time: written with summer as
        // daylight time, the rules swapped.
        {"IST-1GMT0,M10.5.0,M3.5.0/1",
         "<gmt_offset>0</gmt_offset>\n    <dst_offset>3600</dst_offset>\n    <dst_start_month>3</dst_start_month>\n"
         "    <dst_start_day>0</dst_start_day>\n    <dst_start_day_of_week>1</dst_start_day_of_week>\n"
         "    <dst_start_week_of_month>last</dst_start_week_of_month>\n    <dst_start_time>1:00</dst_start_time>\n"
         "    <dst_stop_month>10</dst_stop_month>"},
        // Thursday at 26:00 is Friday at 2:00, marked as approximated.
        {"IST-2IDT,M3.4.4/26,M10.5.0", "<!-- approximated: IST-2IDT,M3.4.4/26,M10.5.0 -->"},
        {"IST-2IDT,M3.4.4/26,M10.5.0", "<dst_start_day_of_week>6</dst_start_day_of_week>"},
        {"<-02>2<-01>,M3.5.0/-1,M10.5.0/0", "<dst_start_day_of_week>7</dst_start_day_of_week>"},
        // A day of the year has no place in the form: standard time only.
        {"XST5XDT,J60/2,J300/2", "<!-- day-of-year rule not held: XST5XDT,J60/2,J300/2 -->"},
        {"XST5XDT,J60/2,J300/2", "<gmt_offset>-18000</gmt_offset>\n    <dst_offset>0</dst_offset>\n  </zone>"},
        {"garbage", ""},
        {"ABC", ""},
        {"ABC5DEF,M13.1.0,M3.1.0", ""},
    };
    const std::string folder = std::string(testing::TempDir()) + "zoneinfo_fixture";
    std::remove((folder + "/tzdata.zi").c_str());
    create_parent_directories(str((folder + "/Test/Zone").c_str()));
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        const generator_case& c = cases[i];
        {
            std::ofstream zi(folder + "/tzdata.zi");
            zi << "# version test\nR X 2000 o - Mar 1 2 1 S\nZ Test/Zone -5 - EST\nZ Factory 0 - -00\nL Test/Zone Old\n";
            std::ofstream tzif(folder + "/Test/Zone", std::ios::binary);
            tzif << std::string("TZif2", 5) << std::string(39, '\0') << "\n" << c.footer << "\n";
        }
        const std::string out = folder + "/timezones.xml";
        std::remove(out.c_str());
        const std::string result =
            run(std::string(PBX_MAKE_TIMEZONES) + " " + folder + " " + out + " 2>&1");
        EXPECT_EQ(result.find("exit status"), std::string::npos) << result;
        const std::string xml = read_text(out);
        if (*c.expected) {
            EXPECT_NE(xml.find("<zone name=\"Test/Zone\">"), std::string::npos) << c.footer << "\n" << xml;
            EXPECT_NE(xml.find(c.expected), std::string::npos) << c.footer << "\n" << xml;
        } else {
            EXPECT_EQ(xml.find("<zone"), std::string::npos) << c.footer << "\n" << xml;
            EXPECT_NE(result.find("has no usable current rule"), std::string::npos) << result;
        }
        EXPECT_EQ(xml.find("Factory"), std::string::npos);
        EXPECT_NE(xml.find("<timezones>"), std::string::npos);
    }
    // Without a zone list nothing is written and the tool says why.
    std::remove((folder + "/tzdata.zi").c_str());
    const std::string result = run(std::string(PBX_MAKE_TIMEZONES) + " " + folder + " " + folder + "/none.xml 2>&1");
    EXPECT_NE(result.find("no zone list"), std::string::npos) << result;
    EXPECT_TRUE(read_text(folder + "/none.xml").empty());
}
