// Display texts: parties, addresses to dial back, local times by the clock
// and date conventions, durations, talk times of trunk records, list rows
// and account pictures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "db/large_table.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/locale/display_text.h"
#include "pbx/locale/locale.h"
#include "support/log_capture.h"
#include "support/log_records.h"
#include "support/scratch_folder.h"
#include "system/registry.h"
#include "system/threads.h"
#include "net/dictionary.h"

namespace {

class display_text : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The times below are given in GMT; a zone the table does not know
        // reads as the process's own, so that is GMT too.
        setenv("TZ", "GMT0", 1);
        tzset();
        // Trunk records live in row files.
        folder.enter("display_text");
        init_tables();
    }
    static void TearDownTestSuite() { folder.leave(); }
    static inline scratch_folder folder;
    void SetUp() override
    {
        ctrl_run_mutex.lock("display_text_test", 1);
        clear();
        saved_time = ctrl_read_registry(setting::timeformat);
        saved_date = ctrl_read_registry(setting::dateformat);
        registry_store(setting::timeformat, str());
        registry_store(setting::dateformat, str());
        tbl_domains.set(1, col::domains::name, str("a.example"), save::later);
        tbl_domain_alias.set(1, col::domain_alias::domain, str("1"), save::later);
        tbl_domain_alias.set(1, col::domain_alias::name, str("a.example"), save::later);
    }
    void TearDown() override
    {
        registry_store(setting::timeformat, saved_time);
        registry_store(setting::dateformat, saved_date);
        clear();
        ctrl_run_mutex.unlock("display_text_test", 2);
    }
    static void clear()
    {
        for (table* t : {&tbl_domains, &tbl_domain_alias, &tbl_users, &tbl_user_alias, &tbl_extensions})
            t->clear();
    }
    static void country(const char* code) { tbl_domains.set(1, col::domains::country_code, str(code), save::later); }
    static std::string time_text(const char* time, bool year, bool seconds)
    {
        return to_std(format_time_for_domain(1, str(time), str("GMT"), year, seconds));
    }
    str saved_time, saved_date;
};

TEST_F(display_text, parties_as_name_and_number)
{
    struct {
        const char* party;
        int domain;
        const char* extra;
        const char* text;
    } const cases[] = {
        {"\"40\" <sip:40@a.example>", 1, "", "40"},   // the name is the number: once
        {"\"Max Muster\" <sip:40@a.example>", 1, "", "Max Muster (40)"},
        {"\"Max Muster\" <sip:40@A.EXAMPLE>", 1, "x", "Max Muster (40)"},
        {"\"Bob\" <sip:41@b.example>", 1, "", "Bob (41@b.example)"},
        {"\"Bob\" <sip:41@a.example>", 0, "", "Bob (41@a.example)"},   // no domain of our own
        {"\"41@b.example\" <sip:41@b.example>", 1, "", "41@b.example"},
        {"<sip:41@b.example>", 1, "", "41@b.example"},
        {"<sip:41@b.example>", 1, "Bob", "41@b.example"},
        {"<sip:+4930123@b.example;user=phone>", 1, "", "+4930123"},
        {"<sip:+4930123@b.example;user=PHONE>", 1, "Bob", "+4930123 (Bob)"},
        {"<sip:40@a.example>", 1, "Max", "40 (Max)"},
        {"sip:40@a.example", 1, "", "40"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(to_std(format_party_text(str(c.party), c.domain, str(c.extra))), c.text) << c.party;
}

// The word is the user pages' own ("usr_core_files", which the dictionary
// keys without ".htm"); without a translation the party reads "Unknown".
TEST_F(display_text, anonymous_party_reads_as_the_translated_word_else_unknown)
{
    EXPECT_EQ(to_std(format_party_text(str("<sip:anonymous.invalid>"), 1, str())), "Unknown");
    set_translation(str("usr_core_files"), str("anonymous"), str("en"), str("Anonymous"));
    EXPECT_EQ(to_std(format_party_text(str("<sip:anonymous.invalid>"), 1, str())), "Anonymous");
    EXPECT_EQ(to_std(format_party_text(str("sip:a.example"), 1, str("x"))), "Anonymous");
}

TEST_F(display_text, names_and_numbers_and_user_parts)
{
    EXPECT_EQ(to_std(format_name_and_number(str("Max"), str("40"))), "Max (40)");
    EXPECT_EQ(to_std(format_name_and_number(str("Max"), str())), "Max");
    EXPECT_EQ(to_std(format_name_and_number(str(), str())), "");
    EXPECT_EQ(to_std(get_name_addr_user(str("\"Bob\" <sip:bob@b.example>;tag=1"))), "bob");
    EXPECT_EQ(to_std(get_name_addr_user(str("<tel:+4930123>"))), "+4930123");
    EXPECT_EQ(to_std(get_name_addr_user(str(""))), "");
}

TEST_F(display_text, party_addresses_to_dial_back)
{
    EXPECT_EQ(to_std(make_party_address(str("\"Max\" <sip:40@a.example>"), 1)), "40");
    EXPECT_EQ(to_std(make_party_address(str("<sip:+4930123@b.example;user=phone>"), 1)), "+4930123");
    // A foreign party is named in the given domain.
    EXPECT_EQ(to_std(make_party_address(str("<sip:bob@b.example>"), 1)), "bob@a.example");
}

TEST_F(display_text, twelve_hour_clock_around_midnight_and_noon)
{
    registry_store(setting::timeformat, str("12"));
    registry_store(setting::dateformat, str("us"));
    struct {
        const char* time;
        const char* with_seconds;
        const char* without;
    } const cases[] = {
        {"1709597109.250", "03/05/2024 12:05:09A", "03/05/2024 12:05A"},   // 00:05:09
        {"1709641800", "03/05/2024 12:30:00P", "03/05/2024 12:30P"},       // 12:30
        {"1709645407.999", "03/05/2024 1:30:07P", "03/05/2024 1:30P"},     // 13:30:07
        {"1735689599", "12/31/2024 11:59:59P", "12/31/2024 11:59P"},
        {"1709627400", "03/05/2024 8:30:00A", "03/05/2024 8:30A"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(time_text(c.time, true, true), c.with_seconds) << c.time;
        EXPECT_EQ(time_text(c.time, true, false), c.without) << c.time;
    }
    EXPECT_EQ(time_text("1709645407", false, false), "03/05 1:30P");
}

TEST_F(display_text, date_and_clock_conventions_by_setting_and_country)
{
    struct {
        const char* time_setting;
        const char* date_setting;
        const char* country;
        const char* with_year;
        const char* without_year;
    } const cases[] = {
        {"", "", "1", "03/05/2024 1:30:07P", "03/05 1:30:07P"},
        {"", "", "44", "05/03/2024 13:30:07", "05/03 13:30:07"},
        {"", "", "61", "05/03/2024 13:30:07", "05/03 13:30:07"},
        {"", "", "49", "05.03.2024 13:30:07", "05.03 13:30:07"},
        {"", "", "", "05.03.2024 13:30:07", "05.03 13:30:07"},
        {"24", "", "1", "03/05/2024 13:30:07", "03/05 13:30:07"},
        {"12", "", "49", "05.03.2024 1:30:07P", "05.03 1:30:07P"},
        {"", "uk", "1", "05/03/2024 1:30:07P", "05/03 1:30:07P"},
        {"", "us", "44", "03/05/2024 13:30:07", "03/05 13:30:07"},
        {"", "iso", "1", "05.03.2024 1:30:07P", "05.03 1:30:07P"},
    };
    for (const auto& c : cases) {
        registry_store(setting::timeformat, str(c.time_setting));
        registry_store(setting::dateformat, str(c.date_setting));
        country(c.country);
        EXPECT_EQ(time_text("1709645407", true, true), c.with_year) << c.country << " " << c.date_setting;
        EXPECT_EQ(time_text("1709645407", false, true), c.without_year) << c.country << " " << c.date_setting;
    }
    country("49");
    registry_store(setting::timeformat, str());
    registry_store(setting::dateformat, str());
    EXPECT_EQ(time_text("1709597109", true, false), "05.03.2024 00:05");
}

TEST_F(display_text, durations_as_hours_minutes_and_seconds)
{
    struct {
        const char* seconds;
        const char* text;
    } const cases[] = {
        {"", ""},          {"0", "00:00"},        {"59", "00:59"},          {"60", "01:00"},
        {"3599", "59:59"}, {"3600", "1:00:00"},   {"90061", "25:01:01"},    {"abc", "00:00"},
        {"8589934592", "2386092:56:32"},   // past 32 bits
    };
    for (const auto& c : cases)
        EXPECT_EQ(to_std(format_duration_hms(str(c.seconds))), c.text) << c.seconds;
}

TEST_F(display_text, start_and_talk_time_of_trunk_records)
{
    struct {
        const char* s;
        const char* c;
        const char* e;
        bool result;
        const char* start;
        const char* talk;
    } const cases[] = {
        {"1700000000", "1700000010", "1700000070", true, "1700000000", "60"},
        {"1700000000", "", "1700000070", true, "1700000000", ""},   // never connected
        {"", "1700000010", "1700000070", false, "", ""},
        {"1700000000", "1700000070", "1700000010", true, "1700000000", "0"},   // end before connect
        {"4000000000", "4000000001", "4000000100", true, "4000000000", "99"},
    };
    for (const auto& c : cases) {
        const int row = tbl_cdrt.new_row(false);
        ASSERT_GT(row, 0);
        tbl_cdrt.set(row, col::cdrt::s, str(c.s), false);
        tbl_cdrt.set(row, col::cdrt::c, str(c.c), false);
        tbl_cdrt.set(row, col::cdrt::e, str(c.e), false);
        str start, talk;
        EXPECT_EQ(get_cdr_start_and_talk_time(row, start, talk), c.result) << c.s << "/" << c.c << "/" << c.e;
        EXPECT_EQ(to_std(start), c.start);
        EXPECT_EQ(to_std(talk), c.talk) << c.s << "/" << c.c << "/" << c.e;
        tbl_cdrt.delete_row(row);
    }
}

TEST_F(display_text, list_rows_in_key_order_as_text_or_html)
{
    const std::map<str, str> rows = {
        {str("000000003"), str("<td>c</td>")},
        {str("000000001"), str("<td>a</td>")},
        {str("000000002"), str("<td>b</td>")},
    };
    EXPECT_EQ(to_std(format_map_rows(rows, true, true)),
              "<tr><td>1</td><td>a</td></tr>\r\n<tr><td>2</td><td>b</td></tr>\r\n<tr><td>3</td><td>c</td></tr>\r\n");
    EXPECT_EQ(to_std(format_map_rows(rows, true, false)),
              "<tr><td>a</td></tr>\r\n<tr><td>b</td></tr>\r\n<tr><td>c</td></tr>\r\n");
    EXPECT_EQ(to_std(format_map_rows(rows, false, true)), "<td>1</td><td>a</td>\r\n<td>2</td><td>b</td>\r\n"
                                                            "<td>3</td><td>c</td>\r\n");
    EXPECT_EQ(to_std(format_map_rows({}, true, true)), "");
    const std::set<str> set = {str("b"), str("a")};
    EXPECT_EQ(to_std(format_set_rows(set, true)), "<tr>a</tr>\r\n<tr>b</tr>\r\n");
    EXPECT_EQ(to_std(format_set_rows(set, false)), "a\r\nb\r\n");
}

TEST_F(display_text, account_pictures_only_as_http_or_relative_urls_and_escaped)
{
    tbl_users.set(1, col::users::type, str("extensions"), save::later);
    tbl_users.set(1, col::users::id, str("1"), save::later);
    tbl_users.set(2, col::users::type, str("hunts"), save::later);
    tbl_users.set(2, col::users::id, str("1"), save::later);
    const str prefix("http://10.0.0.1:8080");
    struct {
        const char* picture;
        const char* url;
    } const cases[] = {
        {"{x-pre-http}/img/40.png", "http://10.0.0.1:8080/img/40.png"},
        {"{x-pre-http}/a/{x-pre-http}.png", "http://10.0.0.1:8080/a/{x-pre-http}.png"},   // first only
        {"https://cdn.example/p.png?a=1&b=\"2\"", "https://cdn.example/p.png?a=1&b=\"2\""},
        {"HTTP://cdn.example/p.png", "HTTP://cdn.example/p.png"},
        {"/img/40.png", "/img/40.png"},
        {"img/40.png", "img/40.png"},
        {"//cdn.example/p.png", "//cdn.example/p.png"},
        {"img/a:b.png", "img/a:b.png"},   // a colon after a slash is no scheme
        {"", ""},
        {"javascript:alert(1)", ""},
        {"JavaScript:alert(1)", ""},
        {" javascript:alert(1)", ""},
        {"java\tscript:alert(1)", ""},
        {"data:image/png;base64,AAAA", ""},
        {"vbscript:x", ""},
        {"ftp://x.example/p.png", ""},
    };
    log_capture_scope capture;
    for (const auto& c : cases) {
        tbl_extensions.set(1, col::extensions::picture, str(c.picture), save::later);
        EXPECT_EQ(to_std(get_account_picture_url(prefix, 1)), c.url) << c.picture;
        const std::string html = to_std(get_account_picture_html(prefix, 1));
        if (c.url[0] == 0)
            EXPECT_EQ(html, "") << c.picture;
        else
            EXPECT_EQ(html.substr(0, 10), "<img src=\"") << c.picture;
    }
    EXPECT_TRUE(log_has("Picture of account 1 is not an http(s) or relative URL, not shown"));

    tbl_extensions.set(1, col::extensions::picture, str("{x-pre-http}/p.png?a=1&b=\"><script>"), save::later);
    EXPECT_EQ(to_std(get_account_picture_html(prefix, 1)),
              "<img src=\"http://10.0.0.1:8080/p.png?a=1&amp;b=&quot;&gt;&lt;script&gt;\" class=\"tiny\" "
              "onMouseOver=\"this.className='thumbnail'\" onMouseOut=\"this.className='tiny'\">");
    // An account type without pictures.
    EXPECT_EQ(to_std(get_account_picture_html(prefix, 2)), "");
}

}  // namespace
