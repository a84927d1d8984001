// Numbers into global form, and dialled text into stored numbers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/leg/leg_helpers.h"
#include "pbx/number/number_area_codes.h"
#include "pbx/number/number_formats.h"
#include "support/log_capture.h"
#include "support/log_records.h"
#include "system/threads.h"

namespace {

class number_formats : public ::testing::Test {
protected:
    static void SetUpTestSuite() { init_tables(); }
    void SetUp() override
    {
        ctrl_run_mutex.lock("number_formats_test", 1);
        tbl_domains.clear();
        tbl_trunks.clear();
    }
    void TearDown() override
    {
        tbl_domains.clear();
        tbl_trunks.clear();
        ctrl_run_mutex.unlock("number_formats_test", 2);
    }
    static void domain(int row, const char* cc, const char* ac)
    {
        tbl_domains.set(row, col::domains::country_code, str(cc), save::later);
        tbl_domains.set(row, col::domains::area_code, str(ac), save::later);
    }
};

}  // namespace

TEST_F(number_formats, national_to_global_by_country)
{
    const struct {
        const char* cc;
        const char* ac;
        const char* number;
        const char* global;
    } cases[] = {
        {"49", "30", "0891234", "+49891234"},
        {"49", "30", "1234567", "+49301234567"},
        {"49", "30", "0049301234", "+49301234"},
        {"49", "-", "1234567", "+491234567"},
        {"49", "", "1234567", "1234567"},
        {"81", "3", "01033123456789", "+33123456789"},
        {"81", "3", "0312345678", "+81312345678"},
        {"81", "-", "312345678", "312345678"},
        {"41", "", "123456789", "+41123456789"},
        {"41", "", "12345678", "12345678"},
        {"41", "", "0041441234567", "+41441234567"},
        {"41", "", "0441234567", "+41441234567"},
        {"1", "", "1234567", "1234567"},
        {"1", "212", "5551234", "+12125551234"},
        {"1", "", "2125551234", "+12125551234"},
        {"1", "", "12125551234", "+12125551234"},
        {"1", "", "011493012345", "+493012345"},
        {"61", "2", "00114930123", "+4930123"},
        {"61", "2", "0298765432", "+61298765432"},
        {"61", "2", "98765432", "+61298765432"},
        {"34", "", "912345678", "+34912345678"},
        {"34", "", "0049301234", "+49301234"},
        {"39", "", "0212345678", "+390212345678"},
        {"39", "", "00493012345", "+493012345"},
        {"", "30", "1234567", "1234567"},
        {"49", "30", "12345", "12345"},
        {"49", "30", "123*4567", "123*4567"},
        {"49", "30", "1234567#", "1234567#"},
        {"49", "030", "1234567", "+49301234567"},  // the codes as stored
        {"49", "30", "123456", "+4930123456"},      // six characters: no longer an extension
        {"1", "212", "01149", "01149"},
        {"1", "212", "011493", "011493"},  // "011" needs more than six characters
        {"1", "212", "0114930", "+4930"},
        {"41", "", "00", "00"},
        {"61", "-", "98765432", "98765432"},
        {"61", "", "98765432", "98765432"},
        {"81", "", "312345678", "312345678"},
        {"49", "30", "+4930123", "+4930123"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(to_std(national_to_global(c.cc, c.ac, c.number)), c.global)
            << c.cc << " " << c.ac << " " << c.number;
}

TEST_F(number_formats, unconvertible_number_is_logged)
{
    log_capture_scope capture;
    EXPECT_EQ(to_std(national_to_global("1", "", "1234567")), "1234567");
    EXPECT_TRUE(log_has("Cannot convert number 1234567 into global format (country code 1)"));
    EXPECT_EQ(to_std(national_to_global("33", "", "1234567")), "1234567");
    EXPECT_TRUE(log_has("Cannot convert number 1234567 into global format (country code 33)"));
}

TEST_F(number_formats, trunk_codes_before_domain_codes)
{
    domain(1, "49", "030");
    tbl_trunks.set(2, col::trunks::country_code, str("1"), save::later);
    tbl_trunks.set(2, col::trunks::area_code, str("0212"), save::later);
    tbl_trunks.set(3, col::trunks::name, str("no codes"), save::later);
    EXPECT_EQ(to_std(to_global_number(1, "1234567")), "+49301234567");
    EXPECT_EQ(to_std(to_global_number(1, "12345")), "12345");
    EXPECT_EQ(to_std(to_global_number(1, "+331234")), "+331234");
    EXPECT_EQ(to_std(to_global_number(9, "1234567")), "1234567");  // no such domain
    EXPECT_EQ(to_std(to_global_number_trunk(1, 2, "5551234")), "+12125551234");
    EXPECT_EQ(to_std(to_global_number_trunk(1, 3, "1234567")), "+49301234567");
}

TEST_F(number_formats, dialled_text_normalised)
{
    domain(1, "49", "030");
    const struct {
        const char* text;
        const char* stored;
    } cases[] = {
        {"(030) 123-45/67.8", "+493012345678"},
        {"", ""},
        {"+49 30 1234", "+49301234"},
        {"+", "+"},
        {"-", ""},
        {"12+34", "12+34"},
        {"*123", "*123"},
        {"Alice", "Alice"},
        {"0891234", "+49891234"},
        {"42", "42"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(to_std(normalize_dialed_number(1, c.text)), c.stored) << c.text;
}

TEST_F(number_formats, global_to_dialable_by_country)
{
    const struct {
        const char* cc;
        const char* ac;
        const char* number;
        const char* dialable;
    } cases[] = {
        {"1", "212", "+12125551234", "2125551234"},
        {"1", "212", "+121255512345", "011121255512345"},
        {"1", "212", "+4930123456", "0114930123456"},
        {"49", "030", "+4930123456", "123456"},
        {"49", "030", "+4989123456", "089123456"},
        {"49", "030", "+33123456789", "0033123456789"},
        {"49", "30", "+4930123456", "123456"},
        {"49", "-", "+4930123456", "30123456"},
        {"49", "", "+4930123456", "030123456"},
        {"49", "", "+49030123456", "030123456"},  // a stray trunk prefix goes once
        {"61", "2", "+61298765432", "0298765432"},
        {"61", "2", "+4930123456", "00114930123456"},
        {"81", "3", "+81312345678", "0312345678"},
        {"81", "3", "+33123456789", "01033123456789"},
        {"34", "", "+34912345678", "912345678"},
        {"34", "", "+4930123456", "004930123456"},
        {"39", "02", "+390212345678", "0212345678"},
        {"39", "02", "+4930123456", "004930123456"},
        {"45", "", "+4533123456", "33123456"},
        {"45", "", "+4930123456", "004930123456"},
        {"", "030", "+4930123456", "+4930123456"},
        {"x", "030", "+4930123456", "+4930123456"},
        {"49", "030", "030123456", "030123456"},
        {"49", "030", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(to_std(global_to_dialable(c.cc, c.ac, c.number)), c.dialable)
            << c.cc << " " << c.ac << " " << c.number;
}

TEST_F(number_formats, dialable_form_from_domain)
{
    domain(1, "49", "030");
    domain(2, "", "030");
    EXPECT_EQ(to_std(to_dialable_number(1, "+4930123456")), "123456");
    EXPECT_EQ(to_std(to_dialable_number(1, "+4989123456")), "089123456");
    EXPECT_EQ(to_std(to_dialable_number(1, "+4912")), "+4912");  // 5 characters: left alone
    EXPECT_EQ(to_std(to_dialable_number(1, "030123456")), "030123456");
    EXPECT_EQ(to_std(to_dialable_number(2, "+4930123456")), "+4930123456");
    EXPECT_EQ(to_std(to_dialable_number(9, "+4930123456")), "+4930123456");  // no such domain
}

TEST_F(number_formats, display_form_by_domain_country)
{
    const struct {
        const char* cc;
        const char* ac;
        const char* number;
        const char* shown;
    } cases[] = {
        {"49", "030", "+4930123456", "123456"},
        {"49", "030", "+4989123456", "089 123456"},
        {"49", "030", "+4915111234567", "01511 1234567"},
        {"49", "030", "+493305112345", "033051 12345"},
        {"1", "212", "+14155551234", "(415) 555-1234"},
        {"1", "212", "+12125551234", "555 1234"},
        {"1", "", "+4930123456", "011 49 30 123456"},
        {"1", "212", "+33123456789", "011 33 1 23 45 67 89"},
        {"33", "", "+4930123456", "+49 30 123456"},
        {"33", "", "+33123456789", "01 23 45 67 89"},
        {"39", "02", "+390212345678", "02 12345678"},
        {"39", "02", "+393331234567", "333 1234567"},
        {"43", "1", "+4311234567", "1234567"},
        {"43", "1", "+433161234567", "0316 1234567"},
        {"44", "", "+442071234567", "0207 123 4567"},
        {"61", "2", "+61298765432", "9876 5432"},
        {"61", "2", "+61412345678", "0412 345 678"},
        {"81", "3", "+81312345678", "12345678"},
        {"81", "3", "+81612345678", "06 12345678"},
        {"358", "", "+358501234567", "050 123 4567"},
        {"49", "030", "4930123456", "4930123456"},
        {"", "030", "+4930123456", "+4930123456"},
        {"49", "030", "+4", "+4"},
        {"49", "030", "+", "+"},
    };
    int row = 1;
    for (const auto& c : cases) {
        domain(row, c.cc, c.ac);
        EXPECT_EQ(to_std(format_number_for_display(row, c.number)), c.shown) << c.cc << " " << c.ac << " " << c.number;
        row++;
    }
}

TEST_F(number_formats, country_code_unknown_leaves_every_form_alone)
{
    domain(1, "", "030");
    const char* const numbers[] = {"0301234567", "+4930123456", "1234567"};
    for (const char* number : numbers) {
        EXPECT_EQ(to_std(to_global_number(1, number)), number);
        EXPECT_EQ(to_std(to_dialable_number(1, number)), number);
        EXPECT_EQ(to_std(format_number_for_display(1, number)), number);
    }
}

TEST_F(number_formats, groups_of_global_numbers)
{
    const struct {
        const char* number;
        std::vector<std::string> groups;
    } cases[] = {
        {"+1415", {"+1", "415"}},
        {"+1415555", {"+1", "415", "555"}},
        {"+14155551234", {"+1", "415", "555", "1234"}},
        {"+1415555123499", {"+1", "415", "555", "1234"}},
        {"+33123456789", {"+33", "1", "23", "45", "67", "89"}},
        {"+3312345678", {"+33", "1", "23", "45", "67", "8"}},
        {"+33", {"+33", ""}},
        {"+390212345678", {"+39", "02", "12345678"}},
        {"+390331234567", {"+39", "0331", "234567"}},
        {"+39061234567", {"+39", "06", "1234567"}},
        {"+390000", {"+39", "0000"}},
        {"+393331234567", {"+39", "333", "1234567"}},
        {"+39555", {"+39", "555"}},
        {"+31201234567", {"+31", "20", "1234567"}},
        {"+31111123456", {"+31", "111", "123456"}},
        {"+31991234567", {"+31", "991234567"}},
        {"+4311234567", {"+43", "1", "1234567"}},
        {"+43800123456", {"+43", "800", "123456"}},
        {"+433161234567", {"+43", "316", "1234567"}},
        {"+432222123", {"+43", "2222", "123"}},
        {"+432222", {"+43", "2222"}},
        {"+4930123456", {"+49", "30", "123456"}},
        {"+49201123456", {"+49", "201", "123456"}},
        {"+4920411234", {"+49", "2041", "1234"}},
        {"+493305112345", {"+49", "33051", "12345"}},
        {"+4915111234567", {"+49", "1511", "1234567"}},
        {"+491701234567", {"+49", "170", "1234567"}},
        {"+4900123", {"+49", "00123"}},
        {"+81312345678", {"+81", "3", "12345678"}},
        {"+81120123456", {"+81", "120", "123456"}},
        {"+819012345678", {"+81", "90", "12345678"}},
        {"+4533123456", {"+45", "33", "12", "34", "56"}},
        {"+4533123", {"+45", "33", "12", "3"}},
        {"+358457123456", {"+358", "457", "123", "456"}},
        {"+358501234567", {"+358", "50", "123", "4567"}},
        {"+3585012345678", {"+358", "50", "1234", "5678"}},
        {"+35840123", {"+358", "40", "123"}},
        {"+358131234567", {"+358", "13", "123", "4567"}},
        {"+35891234567", {"+358", "9", "123", "4567"}},
        {"+358201234567", {"+358", "2012", "34567"}},
        {"+3581012", {"+358", "1012"}},
        {"+442071234567", {"+44", "207", "123", "4567"}},
        {"+441611234567", {"+44", "1611", "234567"}},
        {"+447911123456", {"+44", "7911", "123456"}},
        {"+44800123", {"+44", "800123"}},
        {"+61412345678", {"+61", "412", "345", "678"}},
        {"+611300123456", {"+61", "1300", "123", "456"}},
        {"+611300123", {"+61", "13", "00", "123"}},
        {"+61298765432", {"+61", "2", "9876", "5432"}},
        {"+6129876", {"+61", "29876"}},
        {"+34912345678", {"+34", "912", "345", "678"}},
        {"+3491234", {"+34", "91234"}},
        {"+64800123456", {"+64", "800", "12", "34", "56"}},
        {"+64212345678", {"+64", "21", "234", "5678"}},
        {"+6421234", {"+64", "2", "123", "4"}},
        {"+6493012345", {"+64", "9", "301", "2345"}},
        {"+64930123", {"+64", "930123"}},
        {"+27800123456", {"+27", "800", "12", "34", "56"}},
        {"+2721123456", {"+27", "21123456"}},
        {"+272112345678", {"+27", "21", "123", "45678"}},
        {"+71234567890", {"+7", "1234567890"}},
        {"+01234567890", {"+01234567890"}},
        {"+3521234567", {"+352", "1234567"}},
        {"+2812345", {"+28", "12345"}},
        {"+8912345", {"+89", "12345"}},
        {"+99912345", {"+999", "12345"}},
        {"+7", {"+7"}},
        {"+", {"+"}},
        {"", {""}},
        {"4930123456", {"4930123456"}},
        {"+a9123", {"+a9123"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for (const str& g : split_global_number(c.number))
            got.push_back(to_std(g));
        EXPECT_EQ(got, c.groups) << c.number;
    }
}

// The E.164 lengths by the two digits after "+", written out per decade so
// that a wrong entry shows which pair it is.
TEST_F(number_formats, country_code_lengths)
{
    const char* const decades[] = {
        "0000000000", "1111111111", "2333333223", "2222232332", "2232222222",
        "3222222223", "2222222333", "1111111111", "3222232332", "2222223323",
    };
    for (int first = 0; first < 10; first++) {
        for (int second = 0; second < 10; second++) {
            const str number = str("+") + str(first, 1) + str(second, 1) + "123456";
            EXPECT_EQ(country_code_length(number), decades[first][second] - '0') << to_std(number);
        }
    }
    EXPECT_EQ(country_code_length("+49"), 2);
    EXPECT_EQ(country_code_length("+4"), 0);
    EXPECT_EQ(country_code_length("4912345"), 0);
    EXPECT_EQ(country_code_length("+x912345"), 0);
    EXPECT_EQ(country_code_length("+:012345"), 0);
}

// Cutting into groups never loses, adds or reorders a character (North
// American numbers show ten digits at most).
TEST_F(number_formats, groups_keep_every_character)
{
    const char* const prefixes[] = {"+1", "+33", "+39", "+390", "+393", "+31", "+43", "+431", "+437", "+49",
                                    "+4915", "+4933", "+81", "+45", "+358", "+358457", "+3584", "+35813",
                                    "+3582", "+44", "+447", "+61", "+614", "+611300", "+34", "+64", "+64800",
                                    "+642", "+27", "+27800", "+7", "+0", "+352", "+999"};
    const char* const tails[] = {"", "0", "12", "012", "0123", "12345", "123456", "1234567", "12345678",
                                 "123456789", "0123456789", "12345678901", "123456789012"};
    for (const char* prefix : prefixes) {
        for (const char* tail : tails) {
            const str number = str(prefix) + tail;
            str joined;
            for (const str& g : split_global_number(number))
                joined += g;
            const str expected = number.left(2) == "+1" ? number.left(12) : number;
            EXPECT_EQ(to_std(joined), to_std(expected));
        }
    }
}

TEST_F(number_formats, area_code_lists)
{
    const struct {
        area_code_plan plan;
        int count;
        bool sorted;
    } lists[] = {
        {area_code_plan::austria, 18, false},
        {area_code_plan::italy, 158, false},
        {area_code_plan::netherlands, 166, false},
        {area_code_plan::germany, 0, true},
        {area_code_plan::japan, 0, true},
    };
    for (const auto& l : lists) {
        if (l.count > 0) {
            EXPECT_EQ(area_code_count(l.plan), l.count) << int(l.plan);
        }
        for (int i = 0; i < area_code_count(l.plan); i++) {
            const std::string code = area_code_at(l.plan, i);
            EXPECT_TRUE(!code.empty() && code.size() <= 5 &&
                        code.find_first_not_of("0123456789") == std::string::npos && code[0] != '0')
                << int(l.plan) << " " << code;
            if (l.sorted && i > 0) {
                EXPECT_LT(std::string(area_code_at(l.plan, i - 1)), code) << int(l.plan);
            }
            EXPECT_TRUE(is_listed_area_code(l.plan, str(code.c_str())));
        }
    }
    const struct {
        area_code_plan plan;
        const char* code;
        bool listed;
    } probes[] = {
        {area_code_plan::germany, "30", true},    {area_code_plan::germany, "40", true},
        {area_code_plan::germany, "69", true},    {area_code_plan::germany, "89", true},
        {area_code_plan::germany, "201", true},   {area_code_plan::germany, "1511", true},
        {area_code_plan::germany, "160", true},   {area_code_plan::germany, "800", true},
        {area_code_plan::germany, "3301", true},  {area_code_plan::germany, "33051", true},
        {area_code_plan::germany, "9978", true},  {area_code_plan::germany, "31", false},
        {area_code_plan::germany, "", false},     {area_code_plan::germany, "030", false},
        {area_code_plan::japan, "3", true},       {area_code_plan::japan, "6", true},
        {area_code_plan::japan, "11", true},      {area_code_plan::japan, "120", true},
        {area_code_plan::japan, "570", true},     {area_code_plan::japan, "800", true},
        {area_code_plan::japan, "1267", true},    {area_code_plan::japan, "0", false},
        {area_code_plan::austria, "688", true},   {area_code_plan::austria, "1", false},
        {area_code_plan::italy, "2", true},       {area_code_plan::italy, "984", true},
        {area_code_plan::italy, "3", false},      {area_code_plan::netherlands, "10", true},
        {area_code_plan::netherlands, "79", true}, {area_code_plan::netherlands, "99", false},
    };
    for (const auto& p : probes)
        EXPECT_EQ(is_listed_area_code(p.plan, p.code), p.listed) << int(p.plan) << " " << p.code;
}
