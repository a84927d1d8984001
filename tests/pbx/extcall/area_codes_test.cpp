// Numbers in the dialling forms of dial plans and trunks, the codes a trunk
// is relative to, and the area-code table with the shipped areacodes.xml.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/data_file.h"
#include "pbx/extcall/area_codes.h"
#include "support/log_capture.h"
#include "system/threads.h"

namespace {

std::string text(const str& s) { return std::string(s.data(), size_t(s.length())); }

std::set<std::string> codes_of(const char* area)
{
    std::set<std::string> out;
    if (const std::set<str>* codes = find_area_codes(str(area)))
        for (const str& c : *codes)
            out.insert(text(c));
    return out;
}

std::string description_of(const char* area)
{
    const auto& descriptions = get_area_descriptions();
    const auto it = descriptions.find(str(area));
    return it == descriptions.end() ? std::string("(none)") : text(it->second);
}

}  // namespace

TEST(area_codes_format, a_number_without_plus_is_never_rewritten)
{
    for (const char* format : {"nanpa", "nanpa2", "aus", "jpn", "no0", "row", "row2", "row3", "plus", "noplus",
                               "norewrite", "", "unknown"})
        for (const char* number : {"2125550100", "0049301234", "", "*21#"})
            EXPECT_EQ(text(format_number(str(number), str(format), str("1"), str("212"))), number)
                << format << " " << number;
}

TEST(area_codes_format, global_numbers_by_format)
{
    const struct {
        const char* number;
        const char* format;
        const char* cc;
        const char* ac;
        const char* expected;
    } cases[] = {
        {"+12125550100", "nanpa", "1", "", "2125550100"},
        {"+12125550100", "nanpa2", "1", "", "12125550100"},
        {"+4930123456", "nanpa", "1", "", "0114930123456"},
        {"+4930123456", "nanpa2", "1", "", "0114930123456"},
        {"+61212345678", "aus", "", "", "0212345678"},
        {"+4930123456", "aus", "", "", "00114930123456"},
        {"+81312345678", "jpn", "", "", "0312345678"},
        {"+4930123456", "jpn", "", "", "0104930123456"},
        {"+4930123456", "no0", "49", "", "30123456"},
        {"+3312345678", "no0", "49", "", "003312345678"},
        {"+4930123456", "no0", "", "", "004930123456"},
        {"+4930123456", "row", "49", "30", "123456"},
        {"+4940123456", "row", "49", "30", "040123456"},
        {"+33123456789", "row", "49", "30", "0033123456789"},
        {"+4930123456", "row", "49", "", "030123456"},
        {"+4930123456", "row2", "49", "30", "004930123456"},
        {"+4930123456", "row3", "49", "30", "030123456"},
        {"+33123456789", "row3", "49", "30", "0033123456789"},
        {"+4930123456", "plus", "49", "30", "+4930123456"},
        {"+4930123456", "norewrite", "49", "30", "+4930123456"},
        {"+4930123456", "noplus", "49", "30", "4930123456"},
        // No format, or one the system does not know: the country decides.
        {"+61212345678", "", "61", "", "0212345678"},
        {"+4930123456", "", "61", "", "00114930123456"},
        {"+12125550100", "", "1", "", "2125550100"},
        {"+81312345678", "", "81", "", "0312345678"},
        {"+4930123456", "", "49", "30", "030123456"},
        {"+4930123456", "", "", "", "004930123456"},
        {"+12125550100", "fancy", "1", "", "2125550100"},
        // Only "+" is no number of the own country.
        {"+", "row", "49", "30", "00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text(format_number(str(c.number), str(c.format), str(c.cc), str(c.ac))), c.expected)
            << c.number << " " << c.format << " " << c.cc << "/" << c.ac;
}

TEST(area_codes_format, trunk_codes_fall_back_to_the_domain_only_when_the_trunk_sets_none)
{
    init_tables();
    ctrl_run_mutex.lock("area_codes_test", 1);
    tbl_domains.clear();
    tbl_trunks.clear();
    tbl_domains.set(2, col::domains::country_code, str("49"), save::later);
    tbl_domains.set(2, col::domains::area_code, str("30"), save::later);
    const struct {
        int trunk;
        const char* cc;
        const char* ac;
        const char* expected_cc;
        const char* expected_ac;
    } cases[] = {
        {1, "1", "212", "1", "212"},
        {1, "", "212", "", "212"},
        {1, "33", "", "33", ""},
        {1, "", "", "49", "30"},
        {0, "", "", "49", "30"},
    };
    for (const auto& c : cases) {
        tbl_trunks.clear();
        if (c.trunk > 0) {
            tbl_trunks.set(c.trunk, col::trunks::country_code, str(c.cc), save::later);
            tbl_trunks.set(c.trunk, col::trunks::area_code, str(c.ac), save::later);
        }
        str cc("stale");
        str ac("stale");
        get_trunk_country_area(2, c.trunk, cc, ac);
        EXPECT_EQ(text(cc), c.expected_cc) << c.cc << "/" << c.ac;
        EXPECT_EQ(text(ac), c.expected_ac) << c.cc << "/" << c.ac;
    }
    tbl_domains.clear();
    tbl_trunks.clear();
    ctrl_run_mutex.unlock("area_codes_test", 2);
}

// Each test names areas of its own: the table is process-wide and only
// grows.
TEST(area_codes_file, a_second_load_adds_codes_and_replaces_the_description)
{
    parse_area_codes(str("<codes><area name=\"Twice\" description=\"First\">111 222</area></codes>"));
    parse_area_codes(str("<?xml version=\"1.0\"?>\n<!-- again -->\n"
                         "<codes><area name=\"twice\" description=\"Second\">333 111</area></codes>"));
    EXPECT_EQ(codes_of("twice"), (std::set<std::string>{"111", "222", "333"}));
    EXPECT_EQ(description_of("twice"), "Second");
    EXPECT_EQ(find_area_codes(str("Twice")), nullptr);
}

TEST(area_codes_file, codes_over_several_lines_come_out_bare)
{
    parse_area_codes(str("<codes>\r\n"
                         "  <area name=\"lines\" description=\"A &amp; B\">\r\n"
                         "\t 212 \r\n\t718\t \n  917\n"
                         "  </area>\n"
                         "  <note name=\"ignored\" description=\"x\">5</note>\n"
                         "</codes>\n"));
    EXPECT_EQ(codes_of("lines"), (std::set<std::string>{"212", "718", "917"}));
    EXPECT_EQ(description_of("lines"), "A & B");
    EXPECT_EQ(find_area_codes(str("ignored")), nullptr);
}

TEST(area_codes_file, an_area_without_name_or_description_is_logged_and_skipped)
{
    log_capture_scope capture;
    parse_area_codes(str("<codes>"
                         "<area description=\"Nameless\">100</area>"
                         "<area name=\"nodesc\">200</area>"
                         "<area name=\"kept\" description=\"Kept\">300</area>"
                         "</codes>"));
    EXPECT_TRUE(log_has("Unrecognized area code "));
    EXPECT_TRUE(log_has("Unrecognized area code nodesc"));
    EXPECT_EQ(find_area_codes(str("nodesc")), nullptr);
    EXPECT_EQ(codes_of("kept"), (std::set<std::string>{"300"}));
}

TEST(area_codes_file, text_that_is_no_codes_file_adds_nothing_and_logs_nothing)
{
    log_capture_scope capture;
    const size_t before = get_area_descriptions().size();
    for (const char* t : {"", "not xml at all", "<areas><area name=\"wrongroot\" description=\"x\">1</area></areas>",
                          "<codes", "<codes><area name=\"cut\" description=\"x\">1"})
        parse_area_codes(str(t));
    EXPECT_EQ(get_area_descriptions().size(), before);
    EXPECT_EQ(find_area_codes(str("wrongroot")), nullptr);
    EXPECT_TRUE(captured_log().empty());
}

// The areacodes.xml that the build puts into the program data file, read
// as start-up reads it.
TEST(area_codes_file, the_shipped_table_names_the_north_american_areas)
{
    std::string binary = PBX_BINARY;
    const std::string data = binary.substr(0, binary.rfind('/') + 1) + "meltrix.dat";
    set_data_file_path(str(data.c_str()));
    ASSERT_GT(load_data_file(false), 0) << data;
    init_tables();
    ctrl_run_mutex.lock("area_codes_test", 3);
    load_area_code_table(str("areacodes.xml"));
    ctrl_run_mutex.unlock("area_codes_test", 4);
    data_dictionary.clear();
    set_data_file_path(str("meltrix.dat"));

    EXPECT_EQ(description_of("tx"), "Texas");
    const std::set<std::string> texas = codes_of("tx");
    for (const char* code : {"214", "512", "713", "972"})
        EXPECT_EQ(texas.count(code), 1u) << code;
    EXPECT_EQ(texas.count("212"), 0u);
    EXPECT_EQ(description_of("on"), "Ontario");
    EXPECT_EQ(codes_of("on").count("416"), 1u);
    EXPECT_GE(get_area_descriptions().size(), 60u);
    for (const auto& [name, description] : get_area_descriptions()) {
        EXPECT_FALSE(name.is_empty());
        for (int i = 0; i < name.length(); i++)
            EXPECT_TRUE(name.at(i) >= 'a' && name.at(i) <= 'z') << text(name);
        EXPECT_FALSE(description.is_empty()) << text(name);
    }
}
