// Simple dial-plan patterns (digits, "x", a leading "+", a trailing "*",
// classes and areas) and the three ways a replacement becomes a result.
#include <gtest/gtest.h>

#include <string>

#include "pbx/extcall/area_codes.h"
#include "pbx/extcall/dial_patterns.h"
#include "sip/pattern.h"
#include "net/sip/uri.h"
#include "support/log_capture.h"

namespace {

std::string text(const str& s) { return std::string(s.data(), size_t(s.length())); }

class dial_pattern_cases : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // "tri": a name of three letters with codes of three digits;
        // "zq": two letters with codes of three; "mix": codes of two
        // lengths.
        parse_area_codes(str("<codes>"
                             "<area name=\"tri\" description=\"Three\">212 718</area>"
                             "<area name=\"zq\" description=\"Two\">214 512</area>"
                             "<area name=\"mix\" description=\"Mixed\">5 66 667</area>"
                             "</codes>"));
    }
    void SetUp() override { start_log_capture(); }
    void TearDown() override { stop_log_capture(); }
};

}  // namespace

TEST_F(dial_pattern_cases, patterns_against_numbers)
{
    const struct {
        const char* pattern;
        const char* number;
        bool simple;
        const char* matched;  // "" for no match
    } cases[] = {
        {"9x", "95", true, "95"},
        {"9X", "95", true, "95"},
        {"9x", "9", true, ""},
        {"9x", "955", true, ""},
        {"9*", "9", true, ""},
        {"9*", "95", true, "5"},
        {"9*", "8", true, ""},
        {"*", "123", true, "123"},
        {"+1*", "+12125550100", true, "2125550100"},
        {"+1*", "12125550100", true, ""},
        {"1+*", "1+2", false, ""},
        {"[2-5]x", "39", true, "39"},
        {"[2-5]x", "29", true, "29"},
        {"[2-5]x", "59", true, "59"},
        {"[2-5]x", "19", true, ""},
        {"[29]x", "91", true, "91"},
        {"[29]x", "31", true, ""},
        {"[]5", "5", true, ""},
        {"[]5", "55", true, ""},
        {"12|34", "12", true, "12"},
        {"12|34", "34", true, "34"},
        {"12|34", "1234", true, ""},
        {" 12 |\t| 34\r\n", "34", true, "34"},
        // Each alternative starts without a star part; the last match
        // decides.
        {"9*|95", "95", true, "95"},
        {"95|9*", "95", true, "5"},
        // Areas: the number continues with one of the area's codes.
        {"[tri]xxxxxxx", "2125550100", true, "2125550100"},
        {"[tri]xxxxxxx", "7185550100", true, "7185550100"},
        {"[tri]xxxxxxx", "3105550100", true, ""},
        {"[TRI]xxxxxxx", "2125550100", true, "2125550100"},
        {"1[zq]xxxxxxx", "12145550100", true, "12145550100"},
        {"1[zq]*", "15125550100", true, "5550100"},
        {"1[zq]xxxxxxx", "12125550100", true, ""},
        // With letters, the digits of the class do not count.
        {"[5tri]xxxxxxx", "5125550100", true, ""},
        {"[mix]x", "51", true, "51"},
        {"[mix]x", "6671", true, "6671"},
        {"[mix]", "4", true, ""},
        // Not simple: the pattern is a regular expression.
        {"[nosucharea]x", "1", false, ""},
        {"[2-]x", "21", false, ""},
        {"[a-c]", "a", false, ""},
        {"[25", "2", false, ""},
        {"9*5", "945", false, ""},
        {"x+", "1+", false, ""},
        {"9.*", "95", false, ""},
        {"^9", "9", false, ""},
        {"9x|1+", "95", false, ""},
        // Empty or blank patterns are simple and never match.
        {"", "95", true, ""},
        {" \t\r\n", "95", true, ""},
        {"|", "95", true, ""},
        // The number is not lower-cased; "x" takes any byte.
        {"xx", "ab", true, "ab"},
        {"9x", "9;", true, "9;"},
    };
    for (const auto& c : cases) {
        bool simple = !c.simple;
        str matched;
        dial_pattern_match(0, str(c.pattern), str(c.number), simple, matched);
        EXPECT_EQ(simple, c.simple) << c.pattern << " / " << c.number;
        EXPECT_EQ(text(matched), c.matched) << c.pattern << " / " << c.number;
    }
}

TEST_F(dial_pattern_cases, the_matched_number_is_left_alone_without_a_match)
{
    for (const char* pattern : {"9*", "1+*", ""}) {
        bool simple = false;
        str matched("before");
        dial_pattern_match(0, str(pattern), str("9"), simple, matched);
        EXPECT_EQ(text(matched), "before") << pattern;
    }
}

TEST_F(dial_pattern_cases, matches_are_logged_with_the_number_and_the_pattern)
{
    bool simple = false;
    str matched;
    dial_pattern_match(0, str("9*"), str("95"), simple, matched);
    dial_pattern_match(0, str("9x"), str("95"), simple, matched);
    dial_pattern_match(0, str("8x"), str("95"), simple, matched);
    EXPECT_TRUE(log_has("Dialplan: Simple match begin of 95 to 9*"));
    EXPECT_TRUE(log_has("Dialplan: Simple match 95 to 9x"));
    EXPECT_FALSE(log_has("Dialplan: Simple match 95 to 8x"));
}

TEST(dial_replacements, plain_number_results)
{
    dial_variables vars;
    vars['x'] = str("77");
    const struct {
        const char* matched;
        const char* replacement;
        const char* expected;
    } cases[] = {
        {"4930", "00*", "004930"},
        {"4930", "+", "+"},
        {"123", "+", "+"},
        {"4930", "*", "4930"},
        {"4930", "", ""},
        {"4930", "+49*", "+494930"},
        {"4930", "+*", "+4930"},
        {"4930", "1234", "1234"},
        {"", "00*", ""},
        {"", "*", ""},
        // Through the pattern engine: "\1" is the whole number.
        {"4930", "\\1#", "4930#"},
        {"4930", "9\\x", "977"},
        {"4930", "\\+\\1", "+4930"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text(dial_replacement_apply(str(c.matched), str(c.replacement), vars)), c.expected)
            << c.matched << " / " << c.replacement;
}

TEST(dial_replacements, rule_halves_for_regular_expression_entries)
{
    const struct {
        const char* replacement;
        const char* expected;
    } cases[] = {
        {"", "sip:\\1@\\r;user=phone"},
        {"*", "sip:\\1@\\r;user=phone"},
        {"+49*", "sip:\\+49\\1@\\r;user=phone"},
        {"+*", "sip:\\+\\1@\\r;user=phone"},
        {"+4930123", "sip:\\+4930123@\\r;user=phone"},
        {"0*", "sip:0\\1@\\r;user=phone"},
        {"1234", "sip:1234@\\r;user=phone"},
        {"sip:\\1@\\r;user=phone", "sip:\\1@\\r;user=phone"},
        {"sip:00\\1@gw.example", "sip:00\\1@gw.example"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text(dial_replacement_to_rule(str(c.replacement))), c.expected) << c.replacement;

    // The rule as the evaluation builds it gives the URI on the trunk's host.
    dial_variables vars;
    vars['r'] = str("gw.example");
    const str rule = str("!9([0-9]*)@!") + dial_replacement_to_rule(str("+1*")) + str("!i");
    EXPECT_EQ(text(pattern_substitute_vars(str("92125550100@example.com"), rule, vars)),
              "sip:+12125550100@gw.example;user=phone");
}

TEST(dial_replacements, uris_for_simple_matches)
{
    dial_variables vars;
    vars['r'] = str("gw.example");
    vars['d'] = str("example.com");
    const struct {
        const char* replacement;
        const char* matched;
        const char* expected;
    } cases[] = {
        {"*", "4930", "sip:4930@gw.example;user=phone"},
        {"", "4930", "sip:4930@gw.example;user=phone"},
        {"+49*", "30123", "sip:+4930123@gw.example;user=phone"},
        {"+*", "4930", "sip:+4930@gw.example;user=phone"},
        {"0*", "4930", "sip:04930@gw.example;user=phone"},
        {"1234", "4930", "sip:1234@gw.example;user=phone"},
        {"+1234", "4930", "sip:+1234@gw.example;user=phone"},
        {"*", "", ""},
        {"1234", "", ""},
        {"sip:\\1@\\d", "4930", "sip:4930@example.com"},
        {"SIP:\\1@\\r", "4930", "SIP:4930@gw.example"},
        // The number cannot add parameters or a host of its own.
        {"*", "*21#", "sip:*21%23@gw.example;user=phone"},
        {"*", "12;maddr=evil", "sip:12%3Bmaddr%3Devil@gw.example;user=phone"},
        {"0*", "12@evil.example", "sip:012%40evil.example@gw.example;user=phone"},
        {"sip:\\1@\\r;user=phone", "1?x=y@evil", "sip:1%3Fx%3Dy%40evil@gw.example;user=phone"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text(dial_replacement_to_uri(str(c.replacement), str(c.matched), str("gw.example"), vars)),
                  c.expected)
            << c.replacement << " / " << c.matched;

    // A SIP parser reads the escaped number back unchanged, on the trunk.
    const sip_uri uri(dial_replacement_to_uri(str("*"), str("12;maddr=evil@x"), str("gw.example"), vars));
    EXPECT_EQ(text(uri.get_user()), "12;maddr=evil@x");
    EXPECT_EQ(text(uri.get_host()), "gw.example");
    EXPECT_EQ(text(uri.get_param(str("user"))), "phone");
    EXPECT_FALSE(uri.has_param(str("maddr")));
}
