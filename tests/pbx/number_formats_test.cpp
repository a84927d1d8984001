// Numbers into global form, and dialled text into stored numbers.
#include <gtest/gtest.h>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/leg_helpers.h"
#include "pbx/number_formats.h"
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
        tbl_domains.set(row, col::domains::country_code, str(cc), false, false);
        tbl_domains.set(row, col::domains::area_code, str(ac), false, false);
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
    tbl_trunks.set(2, col::trunks::country_code, str("1"), false, false);
    tbl_trunks.set(2, col::trunks::area_code, str("0212"), false, false);
    tbl_trunks.set(3, col::trunks::name, str("no codes"), false, false);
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
