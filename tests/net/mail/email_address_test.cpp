// Reading, normalising and writing e-mail addresses.
#include <gtest/gtest.h>

#include <string>

#include "net/mail/email_address.h"

namespace {

std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }

TEST(parse_email_address, table_of_written_forms)
{
    struct row {
        const char* text;
        bool ok;
        const char* display;
        const char* address;
        const char* normalized; // "" when not valid
    };
    const row rows[] = {
        {"\"Lee, Ann\" <ann@example.com>", true, "Lee, Ann", "ann@example.com", "Lee, Ann<ann@example.com>"},
        {"\"Ann \\\"the boss\\\" Lee\" <ann@example.com>", true, "Ann \"the boss\" Lee", "ann@example.com",
         "Ann \"the boss\" Lee<ann@example.com>"},
        {" Ann Lee  <ann@example.com> ", true, "Ann Lee", "ann@example.com", "Ann Lee<ann@example.com>"},
        {"ann@example.com", true, "", "ann@example.com", "<ann@example.com>"},
        {"\r\n\tann@example.com \r\n", true, "", "ann@example.com", "<ann@example.com>"},
        {"<ann@example.com>", true, "", "ann@example.com", "<ann@example.com>"},
        {"[ann@example.com]", true, "", "ann@example.com", "<ann@example.com>"},
        {"Ann [ann@example.com]", true, "Ann", "ann@example.com", "Ann<ann@example.com>"},
        {"ann@@example.com", true, "", "ann@@example.com", "<ann@@example.com>"},
        // The square brackets delimit the address: no "@" inside them.
        {"ann@[192.0.2.1]", false, "", "", ""},
        {"\"Ann\" <ann@[192.0.2.1]>", false, "", "", ""},
        {"@example.com", false, "", "", ""},
        {"ann@", false, "", "", ""},
        {"ann@@", false, "", "", ""},
        {"@@ann@@example.com", true, "", "@@ann@@example.com", "<@@ann@@example.com>"},
        {"", false, "", "", ""},
        {" \t\r\n", false, "", "", ""},
        {"\"Ann <ann@example.com>", false, "", "", ""},
        {"\"Ann\" nobody", false, "", "", ""},
        {"Ann <nobody>", false, "", "", ""},
        // A bracket in the display name: the address is in the last pair,
        // and the normal form reads back as the same name and address.
        {"\"Smith <Sales>\" <ann@example.com>", true, "Smith <Sales>", "ann@example.com",
         "Smith <Sales><ann@example.com>"},
        {"Smith <Sales><ann@example.com>", true, "Smith <Sales>", "ann@example.com", "Smith <Sales><ann@example.com>"},
        {"Smith <Sales <ann@example.com>", true, "Smith <Sales", "ann@example.com", "Smith <Sales<ann@example.com>"},
        {"Desk [2] [ann@example.com]", true, "Desk [2]", "ann@example.com", "Desk [2]<ann@example.com>"},
        // No closing bracket: the whole text is taken as the address.
        {"Ann <ann@example.com", true, "", "Ann <ann@example.com", "<Ann <ann@example.com>"},
    };
    for (const row& r : rows) {
        str display("stale"), address("stale");
        EXPECT_EQ(parse_email_address(str(r.text), display, address), r.ok) << r.text;
        if (r.ok) {
            EXPECT_EQ(s(display), r.display) << r.text;
            EXPECT_EQ(s(address), r.address) << r.text;
        }
        EXPECT_EQ(s(normalize_email_address(str(r.text))), r.normalized) << r.text;
    }
}

TEST(parse_email_address, deep_nesting_is_refused_without_recursing_far)
{
    std::string text;
    for (int i = 0; i < 10000; i++)
        text += "<";
    text += "ann@example.com";
    for (int i = 0; i < 10000; i++)
        text += ">";
    str display, address;
    EXPECT_FALSE(parse_email_address(str(text.c_str()), display, address));
}

TEST(format_email_address, name_directly_before_the_bracketed_address)
{
    EXPECT_EQ(s(format_email_address(str("Ann Lee"), str("ann@example.com"))), "Ann Lee<ann@example.com>");
    EXPECT_EQ(s(format_email_address(str(), str("ann@example.com"))), "<ann@example.com>");
}

} // namespace
