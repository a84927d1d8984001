// GMT, HTTP and e-mail date texts, YYYYMMDD stepping and the zone lists.
#include <gtest/gtest.h>

#include "pbx/date_formats.h"
#include "pbx/timezones.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/threads.h"
#include "net/connection/web_sessions.h"
#include "net/dictionary.h"

namespace {

std::string s(const str& v)
{
    return std::string(v.data(), size_t(v.length()));
}

// RFC 9110 5.6.7's example moment, Sun, 06 Nov 1994 08:49:37 GMT.
constexpr int64_t rfc_example = 784111777;

}  // namespace

TEST(date_formats, abbreviations)
{
    const char* const days[] = {"Sun", "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    for (int n = 0; n <= 8; n++)
        EXPECT_STREQ(weekday_abbreviation(n), days[n]) << n;
    EXPECT_STREQ(weekday_abbreviation(-3), "Sun");
    const char* const months[] = {"Dec", "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec", "Dec"};
    for (int n = 0; n <= 13; n++)
        EXPECT_STREQ(month_abbreviation(n), months[n]) << n;
}

TEST(date_formats, gmt_texts)
{
    const struct {
        int64_t t;
        const char* gmt;
        const char* http;
        const char* mail;
    } cases[] = {
        {0, "Thu, 1 Jan 1970 00:00:00 GMT", "Thu, 01 Jan 1970 00:00:00 GMT", "Thu, 01 Jan 1970 00:00:00 -0000"},
        {rfc_example, "Sun, 6 Nov 1994 08:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 GMT",
         "Sun, 06 Nov 1994 08:49:37 -0000"},
        {951868800, "Wed, 1 Mar 2000 00:00:00 GMT", "Wed, 01 Mar 2000 00:00:00 GMT",
         "Wed, 01 Mar 2000 00:00:00 -0000"},
        {4102444799, "Thu, 31 Dec 2099 23:59:59 GMT", "Thu, 31 Dec 2099 23:59:59 GMT",
         "Thu, 31 Dec 2099 23:59:59 -0000"},
        // Past 2038 in 64 bits.
        {int64_t(1) << 32, "Sun, 7 Feb 2106 06:28:16 GMT", "Sun, 07 Feb 2106 06:28:16 GMT",
         "Sun, 07 Feb 2106 06:28:16 -0000"},
    };
    reset_timezones();
    for (const auto& c : cases) {
        EXPECT_EQ(s(format_gmt_date(c.t)), c.gmt);
        EXPECT_EQ(s(format_gmt_month_date(c.t)), c.http);
        EXPECT_EQ(s(format_mail_date(c.t)), c.mail);
    }
}

TEST(date_formats, http_dates_read_in_all_three_forms)
{
    const struct {
        const char* text;
        bool ok;
        int64_t t;
    } cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", true, rfc_example},
        {"Sunday, 06-Nov-94 08:49:37 GMT", true, rfc_example},
        {"Sun Nov  6 08:49:37 1994", true, rfc_example},
        {"Thu, 01 Jan 1970 00:00:00 GMT", true, 0},
        {"Sun, 07 Feb 2106 06:28:16 GMT", true, int64_t(1) << 32},
        {"Tue, 30 Jun 2015 23:59:60 GMT", true, 1435708799},
        {"Sun, 6 Nov 1994 08:49:37 GMT", false, 0},
        {"Sun, 06 Nov 1994 08:49:37 UTC", false, 0},
        {"Sun, 06 Nov 1994 08:49:37 GMT ", false, 0},
        {"sun, 06 nov 1994 08:49:37 GMT", false, 0},
        {"Sun, 31 Feb 1994 08:49:37 GMT", false, 0},
        {"Sun, 06 Nov 1994 24:49:37 GMT", false, 0},
        {"Sun, 06 Nov 1994 08:49", false, 0},
        {"Sun Nov 06 08:49:37 1994", true, rfc_example},
        {"Sun Nov 6 08:49:37 1994", false, 0},
        {"Funday, 06-Nov-94 08:49:37 GMT", false, 0},
        {"Nov, 6 1994 08:49:37 GMT", false, 0},
        {"", false, 0},
        {"Sat, 01 Jan 0000 00:00:00 GMT", false, 0},
        {"Sun, ", false, 0},
    };
    for (const auto& c : cases) {
        int64_t t = -7;
        EXPECT_EQ(parse_http_date(str(c.text), t), c.ok) << c.text;
        EXPECT_EQ(t, c.ok ? c.t : -7) << c.text;
    }
    // A two-digit year more than 50 years ahead is in the past century.
    int64_t t = 0;
    ASSERT_TRUE(parse_http_date(str("Friday, 01-Jan-99 00:00:00 GMT"), t));
    EXPECT_EQ(t, 915148800);
}

TEST(date_formats, if_modified_since_compares_times)
{
    const str stamp = format_gmt_month_date(rfc_example);
    const struct {
        const char* since;
        const char* stamp;
        bool not_modified;
    } cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 GMT", true},
        // Same moment, another form of the text.
        {"Sunday, 06-Nov-94 08:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 GMT", true},
        {"Sun Nov  6 08:49:37 1994", "Sun, 06 Nov 1994 08:49:37 GMT", true},
        {" Sun, 06 Nov 1994 08:49:38 GMT\r\n", "Sun, 06 Nov 1994 08:49:37 GMT", true},
        {"Sun, 06 Nov 1994 08:49:36 GMT", "Sun, 06 Nov 1994 08:49:37 GMT", false},
        // Stamps stored in the older month-first form still compare.
        {"Sun, 06 Nov 1994 08:49:37 GMT", "Nov, 6 1994 08:49:37 GMT", true},
        {"Sun, 06 Nov 1994 08:49:36 GMT", "Nov, 6 1994 08:49:37 GMT", false},
        {"", "Sun, 06 Nov 1994 08:49:37 GMT", false},
        {"yesterday", "Sun, 06 Nov 1994 08:49:37 GMT", false},
        {"Sun, 06 Nov 1994 08:49:37 GMT", "", false},
        {"Sun, 06 Nov 1994 08:49:37 GMT", "stamp", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_not_modified_since(str(c.since), str(c.stamp)), c.not_modified) << c.since << " / " << c.stamp;
    EXPECT_TRUE(is_not_modified_since(stamp, stamp));
}

TEST(date_formats, day_stepping)
{
    const struct {
        const char* date;
        const char* previous;
        const char* next;
    } cases[] = {
        {"20240301", "20240229", "20240302"}, {"20230301", "20230228", "20230302"},
        {"19000301", "19000228", "19000302"}, {"20240101", "20231231", "20240102"},
        {"20241231", "20241230", "20250101"}, {"20240228", "20240227", "20240229"},
        {"20230228", "20230227", "20230301"}, {"20230430", "20230429", "20230501"},
        {"21000228", "21000227", "21000301"}, {"20000229", "20000228", "20000301"},
        {"20240731", "20240730", "20240801"}, {"20240801", "20240731", "20240802"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(s(get_previous_day(str(c.date))), c.previous) << c.date;
        EXPECT_EQ(s(get_next_day(str(c.date))), c.next) << c.date;
    }
    // Junk gives some date text, never a crash.
    EXPECT_EQ(get_previous_day(str("")).length(), 8);
    EXPECT_EQ(get_next_day(str("x")).length(), 8);
}

TEST(date_formats, zone_lists)
{
    reset_timezones();
    read_timezones(str("<timezones><zone name=\"Europe/Berlin\"><gmt_offset>3600</gmt_offset></zone>"
                       "<zone name=\"Asia/Tokyo\"><gmt_offset>32400</gmt_offset></zone></timezones>"));
    EXPECT_EQ(s(get_timezone_list(str())), "[\"Asia/Tokyo\",\"Europe/Berlin\",\"GMT\"]");
    // Zone names are translated by their upper-case key; a missing text is
    // empty.
    translation_dictionary().clear();
    set_translation(str("timezones"), str("ASIA/TOKYO"), str("de"), str("Asien/Tokio"));
    set_translation(str("timezones"), str("GMT"), str("en"), str("GMT"));
    EXPECT_EQ(s(get_timezone_list(str("de"))),
              "[{\"Asia/Tokyo\":\"Asien/Tokio\"},{\"Europe/Berlin\":\"\"},{\"GMT\":\"GMT\"}]");
    const str zones = strip_file_extension(get_timezone_dictionary());
    for (const char* name : {"Asia/Tokyo", "Europe/Berlin", "GMT", "none"})
        set_translation(zones, str(name), str("en"), str(name));

    ctrl_run_mutex.lock("date_formats_test", 1);
    ctrl_write_registry(setting::timezone, str("Asia/Tokyo"), false);
    web_session session;
    const std::string options = s(get_json_timezone_options(session, str("timezone"), str(), str("en")));
    ctrl_write_registry(setting::timezone, str(), false);
    ctrl_run_mutex.unlock("date_formats_test", 2);
    // The empty choice is selected when its label is empty, even with a
    // zone selected too.
    EXPECT_EQ(options.rfind("{\"name\":\"\",\"value\":\"\",\"selected\":\"true\"},{ \"name\":\"Asia/Tokyo - ", 0), 0u)
        << options;
    EXPECT_NE(options.find("\"value\":\"Asia/Tokyo\", \"selected\":\"true\" }"), std::string::npos) << options;
    EXPECT_NE(options.find("\"value\":\"Europe/Berlin\", \"selected\":\"false\" }"), std::string::npos) << options;
    EXPECT_NE(options.find("\"value\":\"GMT\", \"selected\":\"false\" }"), std::string::npos) << options;
    const std::string labelled = s(get_json_timezone_options(session, str("domains:tz"), str("none"), str("en")));
    EXPECT_EQ(labelled.rfind("{\"name\":\"none\",\"value\":\"\",\"selected\":\"false\"}", 0), 0u) << labelled;
    translation_dictionary().clear();
    reset_timezones();
}
