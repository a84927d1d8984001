// Numbers written in a trunk's number style into global "+" form.
#include <gtest/gtest.h>

#include <string>

#include "pbx/number/number_styles.h"
#include "support/std_text.h"

namespace {

}  // namespace

TEST(number_styles, each_style_by_its_rules)
{
    struct {
        const char* style;
        const char* cc;
        const char* ac;
        const char* number;
        const char* expected;
    } cases[] = {
        // "nanpa" and "nanpa2" alike.
        {"nanpa", "1", "212", "(212) 555-0100", "+12125550100"},
        {"nanpa", "1", "212", "1 212 555 0100", "+12125550100"},
        {"nanpa2", "1", "212", "5550100", "+12125550100"},
        {"nanpa", "1", "", "555-0100", "555-0100"},
        {"nanpa", "1", "212", "01149301234", "+49301234"},
        {"nanpa", "1", "212", "21255501", "21255501"},
        // "aus".
        {"aus", "61", "", "0011493012345", "+493012345"},
        {"aus", "61", "", "0298765432", "+61298765432"},
        {"aus", "61", "", "298765432", "298765432"},
        // "row" and "row2".
        {"row", "49", "30", "0049301234", "+49301234"},
        {"row", "49", "30", "0301234567", "+49301234567"},
        {"row2", "49", "30", "1234567", "+49301234567"},
        {"row", "49", "-", "1234567", "+491234567"},
        {"row", "49", "", "1234567", "1234567"},
        {"row", "", "30", "0301234567", "0301234567"},
        {"row", "", "30", "0049301234", "+49301234"},
        // "noplus".
        {"noplus", "49", "", "4930123456", "+4930123456"},
        {"noplus", "49", "", "030123456", "+4930123456"},
        {"noplus", "", "", "030123456", "+030123456"},
        {"noplus", "49", "", "0011493012", "+493012"},
        {"noplus", "49", "", "011493012", "+493012"},
        {"noplus", "49", "", "00493012", "+493012"},
        // "no0".
        {"no0", "49", "", "030123456", "+49030123456"},
        {"no0", "49", "", "0049301234", "+49301234"},
        {"no0", "", "", "301234567", "+301234567"},
        // Any other style: the country rules of the codes.
        {"", "49", "30", "1234567", "+49301234567"},
        {"", "", "", "1234567", "1234567"},
        // Unchanged in every style.
        {"nanpa", "1", "212", "+4930123456", "+4930123456"},
        {"row", "49", "30", "0301a34567", "0301a34567"},
        {"noplus", "49", "", "12345", "12345"},
        {"no0", "49", "", "1-2.3 4(5)", "1-2.3 4(5)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(to_std(globalize_number(0, str(c.number), str(c.style), str(c.cc), str(c.ac))), c.expected)
            << c.style << " " << c.cc << " " << c.ac << " " << c.number;
}
