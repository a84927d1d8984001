// GMT, HTTP and e-mail date texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/gmt_dates.h"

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
