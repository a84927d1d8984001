// Zone rules as phone provisioning parameters: each form on hand-made
// zones, the word forms, the maps for scripts, the time server, and the
// generated zone file's rules against python's zoneinfo.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "core/codec.h"
#include "core/ip_address.h"
#include "pbx/locale/timezone_parameters.h"
#include "pbx/locale/timezones.h"
#include "system/registry.h"
#include "system/settings_table.h"

namespace {

std::string s(const str& v)
{
    return std::string(v.data(), size_t(v.length()));
}

std::string rule(const char* which, int month, int day, int weekday, const char* week, const char* time)
{
    const std::string p = std::string("dst_") + which + "_";
    auto e = [&](const std::string& n, const std::string& v) { return "<" + p + n + ">" + v + "</" + p + n + ">"; };
    return e("month", std::to_string(month)) + e("day", std::to_string(day)) +
           e("day_of_week", std::to_string(weekday)) + e("week_of_month", week) + e("time", time);
}

std::string zone(const char* name, int gmt, int dst, const std::string& rules = "", const std::string& extra = "")
{
    return std::string("<zone name=\"") + name + "\"><gmt_offset>" + std::to_string(gmt) + "</gmt_offset><dst_offset>" +
           std::to_string(dst) + "</dst_offset>" + rules + extra + "</zone>";
}

// Last Sunday of March 2:00 to last Sunday of October 3:00.
const std::string europe = zone("Test/Europe", 3600, 3600,
                                rule("start", 3, 0, 1, "last", "2:00") + rule("stop", 10, 0, 1, "last", "3:00"),
                                "<ntp>time.example.org</ntp><Mixed>kept</Mixed>");
// Second Sunday of March 2:30 to first Sunday of November 3:00.
const std::string america = zone("Test/America", -18000, 3600,
                                 rule("start", 3, 0, 1, "2", "2:30") + rule("stop", 11, 0, 1, "1", "3:00"));
// March 21 0:00 to September 22 1:00.
const std::string fixed_hours =
    zone("Test/Fixed", 12600, 3600, rule("start", 3, 21, 0, "0", "0:00") + rule("stop", 9, 22, 0, "0", "1:00"));
// The same with half hours.
const std::string fixed_minutes =
    zone("Test/FixedHalf", -9000, 1800, rule("start", 4, 1, 0, "0", "2:30") + rule("stop", 10, 15, 0, "0", "1:00"));

class timezone_parameters : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_timezones();
        read_timezones(str(("<timezones>" + europe + america + fixed_hours + fixed_minutes +
                            zone("Test/India", 19800, 0) + zone("Test/Newfoundland", -12600, 0) +
                            zone("Test/Zero", 0, 0) + "</timezones>")
                               .c_str()));
        ctrl_write_registry(setting::ip_ntp_port, str(), false);
        ctrl_write_registry(setting::ntp_host, str("pool.ntp.org"), false);
    }
    void TearDown() override
    {
        reset_timezones();
        ctrl_write_registry(setting::ip_ntp_port, str(), false);
        ctrl_write_registry(setting::ntp_host, str("pool.ntp.org"), false);
    }
};

struct parameter_case {
    const char* zone;
    const char* parameter;
    const char* expected;
};

void expect_cases(const std::vector<parameter_case>& cases)
{
    for (const parameter_case& c : cases)
        EXPECT_EQ(s(get_parameter(str(c.zone), str(c.parameter), str())), c.expected)
            << c.zone << " / " << c.parameter;
}

}  // namespace

TEST_F(timezone_parameters, offsets_in_every_form)
{
    expect_cases({
        {"Test/India", "gmt-offset", "19800"},
        {"Test/India", "gmt-offset4", "22"},
        {"Test/India", "gmt-offsetm", "330"},
        {"Test/India", "gmt-hourminute", "5:30"},
        {"Test/India", "utc-string", "UTC+5:30"},
        {"Test/India", "zone-spa", "GMT+05:30"},
        {"Test/India", "dst-yealink-time-zone", "+5:30"},
        {"Test/India", "gmt-hour-m3", "23"},
        {"Test/Newfoundland", "gmt-offset", "-12600"},
        {"Test/Newfoundland", "gmt-offset4", "-14"},
        {"Test/Newfoundland", "gmt-offsetm", "-210"},
        {"Test/Newfoundland", "gmt-hourminute", "-3:30"},
        {"Test/Newfoundland", "utc-string", "UTC-3:30"},
        {"Test/Newfoundland", "zone-spa", "GMT-03:30"},
        {"Test/Newfoundland", "dst-yealink-time-zone", "-3:30"},
        {"Test/Newfoundland", "gmt-hour-m3", "8"},
        {"Test/Zero", "utc-string", "UTC"},
        {"Test/Zero", "dst-yealink-time-zone", "0"},
        {"Test/Zero", "zone-spa", "GMT+00:00"},
        {"Test/Zero", "gmt-hourminute", "0:00"},
        {"Test/America", "utc-string", "UTC-5"},
        {"Test/America", "dst-yealink-time-zone", "-5"},
        {"Test/America", "zone-spa", "GMT-05:00"},
        {"Test/America", "gmt-hourminute", "-5:00"},
        {"Test/Europe", "utc-string", "UTC+1"},
        {"Test/Europe", "dst-yealink-time-zone", "+1"},
        {"Test/Europe", "gmt-offset4", "4"},
        // Letter case of the parameter does not matter; blanks around it
        // neither.
        {"Test/Europe", "GMT-OFFSET", "3600"},
        {"Test/Europe", " Utc-String ", "UTC+1"},
    });
}

TEST_F(timezone_parameters, zone_without_daylight_time)
{
    expect_cases({
        {"Test/India", "dst-fenk", ""},
        {"Test/India", "dst-tarvu", ""},
        {"Test/India", "dst-spa", ""},
        {"Test/India", "dst-enable on off", "off"},
        {"Test/India", "dst-enable   on    off", "off"},
        {"Test/India", "dst-enable on", "0"},
        {"Test/India", "dst-enable", "0"},
        {"Test/India", "dst-enabled", "0"},
        {"Test/India", "dst-offset", "0"},
        {"Test/Europe", "dst-enable on off", "on"},
        {"Test/Europe", "DST-ENABLE On Off", "On"},
        {"Test/Europe", "dst-enable", "1"},
        {"Test/Europe", "dst-enabled", "1"},
    });
}

// Every form of a last-week rule and of an n-th-week rule.
TEST_F(timezone_parameters, weekday_rules)
{
    expect_cases({
        {"Test/Europe", "dst-fenk", "3600 03.05.07 02:00:00 10.05.07 03:00:00"},
        {"Test/Europe", "dst-tarvu", "3600 03.05.07 02:00:00 10.05.07 03:00:00"},
        {"Test/Europe", "dst-spa", "start=3/-1/7/2:0;end=10/-1/7/3:0;save=1"},
        {"Test/Europe", "dst-yealink-start-time", "3/9/7/2"},
        {"Test/Europe", "dst-yealink-stop-time", "10/9/7/3"},
        {"Test/Europe", "dst-yealink-time-type", "1"},
        {"Test/Europe", "dst-yealink-offset", "60"},
        {"Test/Europe", "dst-fixed", "0"},
        {"Test/Europe", "dst-offset", "3600"},
        {"Test/Europe", "dst-offsetm", "60"},
        {"Test/Europe", "dst-start-month", "3"},
        {"Test/Europe", "dst-start-day", ""},
        {"Test/Europe", "dst-start-day0", "0"},
        {"Test/Europe", "dst-start-dayp", ""},
        {"Test/Europe", "dst-start-hour", "2"},
        {"Test/Europe", "dst-start-secs", "7200"},
        {"Test/Europe", "dst-start-mins", "120"},
        {"Test/Europe", "dst-start-time", "02:00"},
        {"Test/Europe", "dst-start-wday", "1"},
        {"Test/Europe", "dst-start-wday0", "0"},
        {"Test/Europe", "dst-start-last", "1"},
        {"Test/Europe", "dst-start-week", "9"},
        {"Test/Europe", "dst-stop-month", "10"},
        {"Test/Europe", "dst-stop-time", "03:00"},
        {"Test/Europe", "dst-stop-last", "1"},
        {"Test/Europe", "dst-stop-mins", "180"},
        {"Test/America", "dst-start-time", "02:30"},
        {"Test/America", "dst-start-mins", "150"},
        {"Test/America", "dst-start-secs", "9000"},
        {"Test/America", "dst-start-hour", "2"},
        {"Test/America", "dst-start-dayp", "8"},
        {"Test/America", "dst-start-last", "0"},
        {"Test/America", "dst-start-week", "2"},
        {"Test/America", "dst-stop-dayp", "1"},
        {"Test/America", "dst-stop-mins", "180"},
        {"Test/America", "dst-stop-month", "11"},
        {"Test/America", "dst-fenk", "3600 03.02.07 02:30:00 11.01.07 03:00:00"},
        {"Test/America", "dst-spa", "start=3/2/7/2:30;end=11/1/7/3:0;save=1"},
        {"Test/America", "dst-yealink-start-time", "3/2/7/2"},
        {"Test/America", "dst-yealink-stop-time", "11/1/7/3"},
    });
}

TEST_F(timezone_parameters, fixed_date_rules)
{
    expect_cases({
        {"Test/Fixed", "dst-fixed", "1"},
        {"Test/Fixed", "dst-start-day", "21"},
        {"Test/Fixed", "dst-start-day0", "21"},
        {"Test/Fixed", "dst-stop-day", "22"},
        {"Test/Fixed", "dst-fenk", "3600 21.03 00:00:00 22.09 01:00:00"},
        {"Test/Fixed", "dst-spa", "start=3/21/0/0;end=9/22/0/1;save=1"},
        {"Test/Fixed", "dst-yealink-time-type", "0"},
        {"Test/Fixed", "dst-yealink-start-time", "3/21/0"},
        {"Test/Fixed", "dst-yealink-stop-time", "9/22/1"},
        {"Test/Fixed", "gmt-hour-m3", "19"},
        {"Test/FixedHalf", "dst-fenk", "1800 01.04 02:30:00 15.10 01:00:00"},
        {"Test/FixedHalf", "dst-spa", "start=4/1/0/2:30;end=10/15/0/1:0;save=0"},
        {"Test/FixedHalf", "dst-offsetm", "30"},
        {"Test/FixedHalf", "dst-yealink-offset", "30"},
        {"Test/FixedHalf", "dst-enabled", "1"},
        {"Test/FixedHalf", "gmt-hourminute", "-2:30"},
        {"Test/FixedHalf", "gmt-hour-m3", "10"},
    });
}

TEST_F(timezone_parameters, word_forms_and_extra_parameters)
{
    expect_cases({
        {"Test/Europe", "gmt-hour 12", "13"},
        {"Test/America", "gmt-hour 12", "7"},
        {"Test/America", "gmt-hour", "-5"},
        {"Test/India", "gmt-hour 0", "5"},
        {"Test/Europe", "enum none Test/America=x test/europe=Berlin+time%21 Test/Europe=second", "Berlin time!"},
        {"Test/India", "enum Fall%20back&a=b Test/America=x", "Fall back\na:b"},
        {"Test/India", "enum", ""},
        {"Test/India", "ENUM Default", "Default"},
        // Extra elements of the zone, by their lower-cased name.
        {"Test/Europe", "NTP", "time.example.org"},
        {"Test/Europe", "Mixed", ""},
        {"Test/Europe", "no-such-parameter", ""},
    });
}

TEST_F(timezone_parameters, offset_index_table)
{
    const std::pair<const char*, int> table[] = {
        {"-12:00", 0}, {"-11:00", 1}, {"-10:00", 2}, {"-9:00", 3},  {"-8:00", 4},  {"-7:00", 5},  {"-6:00", 6},
        {"-5:00", 7},  {"-4:00", 9},  {"-3:30", 8},  {"-3:00", 11}, {"-2:30", 10}, {"-2:00", 13}, {"-1:30", 12},
        {"-1:00", 14}, {"0:00", 15},  {"+1:00", 16}, {"+2:00", 17}, {"+3:00", 18}, {"+3:30", 19}, {"+4:00", 20},
        {"+4:30", 21}, {"+5:00", 22}, {"+5:30", 23}, {"+5:45", 24}, {"+6:00", 25}, {"+6:30", 26}, {"+7:00", 27},
        {"+8:00", 28}, {"+9:00", 29}, {"+9:30", 30}, {"+10:00", 31}, {"+11:00", 32}, {"+12:00", 33},
        {"+13:00", 34}, {"+14:00", 15}, {"+0:30", 15}, {"-9:30", 15},
    };
    std::string zones;
    for (const auto& [offset, index] : table) {
        const std::string text(offset);
        const int sign = text[0] == '-' ? -1 : 1;
        const size_t colon = text.find(':');
        const int hours = std::abs(std::stoi(text.substr(0, colon)));
        const int seconds = sign * (hours * 3600 + std::stoi(text.substr(colon + 1)) * 60);
        zones += zone(("Index/" + text).c_str(), seconds, 0);
    }
    read_timezones(str(("<timezones>" + zones + "</timezones>").c_str()));
    for (const auto& [offset, index] : table)
        EXPECT_EQ(s(get_parameter(str(("Index/" + std::string(offset)).c_str()), str("gmt-hour-m3 x"), str())),
                  std::to_string(index))
            << offset;
}

// A zone file may hold any number; the arithmetic on it must not overflow.
TEST_F(timezone_parameters, extreme_stored_values)
{
    read_timezones(str(("<timezones>" +
                        zone("Test/Odd", 0, 3600,
                             rule("start", 3, 0, -2147483647 - 1, "-2147483648", "0:00") +
                                 rule("stop", 10, 0, 2147483647, "2147483647", "0:00")) +
                        "</timezones>")
                           .c_str()));
    expect_cases({
        {"Test/Odd", "dst-start-wday0", "-3"},
        {"Test/Odd", "dst-stop-wday0", "0"},
        {"Test/Odd", "dst-start-dayp", ""},
        {"Test/Odd", "dst-stop-dayp", ""},
        {"Test/Odd", "dst-stop-last", "1"},
        {"Test/Odd", "dst-yealink-start-time", "3/-2147483648/-2147483649/0"},
        {"Test/Odd", "gmt-hour 2147483647", "2147483647"},
        {"Test/Odd", "dst-fenk", "3600 03.-2147483648.-2147483649 00:00:00 10.05.2147483646 00:00:00"},
    });
}

TEST_F(timezone_parameters, unknown_zone_gives_nothing)
{
    for (const char* p : {"gmt-offset", "utc-string", "dst-enable on off", "zone-spa", "dst-fenk", "ntp-adr",
                          "gmt-hour-m3", "enum a b=c", "dst-start-month"})
        EXPECT_EQ(s(get_parameter(str("No/Such"), str(p), str())), "") << p;
    std::map<str, str> texts{{str("kept"), str("1")}};
    std::map<str, int> numbers{{str("kept"), 1}};
    get_parameters(str("No/Such"), str(), texts, numbers);
    EXPECT_EQ(texts.size(), 1u);
    EXPECT_EQ(numbers.size(), 1u);
}

TEST_F(timezone_parameters, whole_rule_for_scripts)
{
    std::map<str, str> texts{{str("stale"), str("gone")}};
    std::map<str, int> numbers;
    get_parameters(str("Test/America"), str(), texts, numbers);
    EXPECT_EQ(texts.count(str("stale")), 0u);
    EXPECT_EQ(s(texts[str("server")]), "pool.ntp.org");
    const std::map<std::string, int> expected = {
        {"gmt-offset", -18000}, {"dst-offset", 3600},        {"start-month", 3},       {"start-day", 0},
        {"start-day-of-week", 1}, {"start-week-of-month", 2}, {"start-time", 9000},     {"stop-month", 11},
        {"stop-day", 0},        {"stop-day-of-week", 1},     {"stop-week-of-month", 1}, {"stop-time", 10800},
    };
    EXPECT_EQ(numbers.size(), expected.size());
    for (const auto& [name, value] : expected)
        EXPECT_EQ(numbers[str(name.c_str())], value) << name;

    get_parameters(str("Test/Europe"), str(), texts, numbers);
    EXPECT_EQ(s(texts[str("ntp")]), "time.example.org");
    EXPECT_EQ(s(texts[str("server")]), "pool.ntp.org");
    EXPECT_EQ(numbers[str("start-week-of-month")], 9);
    EXPECT_EQ(numbers[str("gmt-offset")], 3600);
}

TEST_F(timezone_parameters, time_server_toward_the_phone)
{
    const str loopback4 = parse_ip(str("127.0.0.1"));
    ctrl_write_registry(setting::ntp_host, str("ntp.example.net"), false);
    EXPECT_EQ(s(get_ntp_server(loopback4)), "ntp.example.net");
    EXPECT_EQ(s(get_parameter(str("Test/Europe"), str("ntp-adr"), loopback4)), "ntp.example.net");

    // Not a whole number: no own time server.
    ctrl_write_registry(setting::ip_ntp_port, str("ntp"), false);
    EXPECT_EQ(s(get_ntp_server(loopback4)), "ntp.example.net");

    ctrl_write_registry(setting::ip_ntp_port, str("123"), false);
    EXPECT_EQ(s(get_ntp_server(loopback4)), "127.0.0.1");
    EXPECT_EQ(s(get_parameter(str("Test/Europe"), str("NTP-ADR"), loopback4)), "127.0.0.1");
    std::map<str, str> texts;
    std::map<str, int> numbers;
    get_parameters(str("Test/Europe"), loopback4, texts, numbers);
    EXPECT_EQ(s(texts[str("server")]), "127.0.0.1");

    ctrl_write_registry(setting::ip_ntp_port, str("1123"), false);
    EXPECT_EQ(s(get_ntp_server(loopback4)), "127.0.0.1:1123");

    // An IPv6 address is bracketed only when a port follows.
    const str loopback6 = parse_ip(str("::1"));
    const std::string local6 = s(get_ntp_server(loopback6));
    if (local6 != "ntp.example.net") {
        EXPECT_EQ(local6.front(), '[') << local6;
        EXPECT_NE(local6.find("]:1123"), std::string::npos) << local6;
        ctrl_write_registry(setting::ip_ntp_port, str("123"), false);
        EXPECT_EQ(s(get_ntp_server(loopback6)).find('['), std::string::npos);
    }
}

TEST(form_decoding, url_decode_form)
{
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"a+b", "a b"},
        {"a&b=c", "a\nb:c"},
        {"%41%62%2b", "Ab+"},
        {"100%", "100%"},
        {"%4", "%4"},
        {"%zz", "%zz"},
        {"%4g1", "%4g1"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(s(url_decode_form(str(in))), out) << in;
}

// The rules that the generated zone file holds, in the form of the weekday
// parameters, against the transitions zoneinfo gives for a coming year.
TEST_F(timezone_parameters, generated_rules_agree_with_zoneinfo)
{
    std::ifstream in(PBX_TIMEZONES_XML, std::ios::binary);
    std::ostringstream xml;
    xml << in.rdbuf();
    ASSERT_FALSE(xml.str().empty()) << PBX_TIMEZONES_XML;
    reset_timezones();
    read_timezones(str(xml.str().c_str()));

    const char* names[] = {"Europe/Berlin", "America/New_York", "Australia/Sydney", "Pacific/Auckland"};
    std::string command = std::string("/usr/bin/python3 ") + PBX_TEST_DATA + "/timezones/zone_transitions.py 2030";
    for (const char* n : names)
        command += std::string(" ") + n;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::map<std::string, std::string> start, stop;
    char line[256];
    while (fgets(line, sizeof line, pipe)) {
        std::istringstream fields(line);
        std::string name, kind, date, time;
        fields >> name >> kind >> date >> time;
        (kind == "start" ? start : stop)[name] = date + " " + time;
    }
    ASSERT_EQ(pclose(pipe), 0) << command;
    for (const char* n : names) {
        ASSERT_EQ(start.count(n), 1u) << n;
        ASSERT_EQ(stop.count(n), 1u) << n;
        EXPECT_EQ(s(get_parameter(str(n), str("dst-fenk"), str())), "3600 " + start[n] + " " + stop[n]) << n;
    }
}
