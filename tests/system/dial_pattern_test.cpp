#include <gtest/gtest.h>

#include <string>

#include "core/str.h"
#include "system/dial_pattern.h"

namespace {

struct pattern_case {
    const char* pattern;
    const char* text;
    bool match;
};

const pattern_case cases[] = {
    {"", "", true},
    {"", "1", false},
    {"*", "", true},
    {"%", "", true},
    {"$", "", false},
    {"?", "", false},
    {"\\", "", true},
    {"\\", "x", false},
    {"\\*", "*", true},
    {"\\*", "1", false},
    {"\\*", "", false},
    {"1%", "123", true},
    {"1%", "12a", false},
    {"1*", "12a", true},
    {"$123", "*123", true},
    {"$123", "a123", false},
    {"%.x", "12.x", true},
    {"%.x", "1a.x", false},
    {"0049%", "004930", true},
    {"1?3", "123", true},
    {"1?3", "13", false},
    {"[0-9]", "5", true},
    {"[5-5]", "5", false},
    {"[9-0]", "5", false},
    {"[1-35-7]", "2", true},
    {"[1-35-7]", "6", true},
    {"[1-35-7]", "4", false},
    {"[1-35-7]", "9", false},
    {"[-5]", "-", true},
    {"[-5]", "5", true},
    {"[-5]", "4", false},
    {"[]5", "5", false},
    {"[a]]", "a]", true},
    {"[0-9x-]", "5", true},
    {"[0-9x-]", "x", false},
    {"[abc", "a", false},
    {"[a]", "", false},
    {"a", "A", false},
    {"A", "A", true},
    {"%%%", "+-#*09", true},
    {"%1", "9991", true},
    {"%1", "9a1", false},
    {"*1", "a1", true},
    {"*1*", "x1y", true},
    {"*1*", "xy", false},
    {"$$", "12", true},
    {"$$", "1", false},
    {"\\[1]", "[1]", true},
    // A failing range ends the class's test of that byte, even when a later
    // member would match it.
    {"[5-39]", "9", false},
    // Ranges compare as signed bytes: 0x80..0xFF sort below ASCII.
    {"[\x80-a]", "5", true},
    {"[a-\x80]", "b", false},
    {"*x", "yyyyx", true},
};

}  // namespace

TEST(dial_pattern, table_of_cases)
{
    for (const pattern_case& c : cases)
        EXPECT_EQ(match_dial_pattern(str(c.text), str(c.pattern)), c.match)
            << "pattern \"" << c.pattern << "\" text \"" << c.text << "\"";
}

TEST(dial_pattern, bytes_with_nul_compare_exactly)
{
    const char text[] = {'1', 0, '2'};
    const char pattern[] = {'1', '?', '2'};
    EXPECT_TRUE(match_dial_pattern(str(text, 3), str(pattern, 3)));
    EXPECT_TRUE(match_dial_pattern(str(text, 3), str(text, 3)));
    EXPECT_FALSE(match_dial_pattern(str(text, 3), str("1x2")));
}

// Patterns that make a plain recursive matcher try every split point: many
// runs in a row against a long text that fails only at its end. These must
// finish at once.
TEST(dial_pattern, runs_do_not_explode)
{
    std::string text(4000, '5');
    text += "y";
    std::string dial_runs(200, '%');
    dial_runs += "x";
    EXPECT_FALSE(match_dial_pattern(str(text.c_str()), str(dial_runs.c_str())));
    std::string any_runs;
    for (int i = 0; i < 200; i++)
        any_runs += "*5";
    any_runs += "x";
    EXPECT_FALSE(match_dial_pattern(str(text.c_str()), str(any_runs.c_str())));
    EXPECT_TRUE(match_dial_pattern(str(text.c_str()), str("%%%%%%%%%%*y")));
    EXPECT_FALSE(match_dial_pattern(str(text.c_str()), str("%%%%%x")));
}

TEST(dial_pattern, oversized_input_is_refused)
{
    std::string text(1 << 20, '1');
    std::string pattern(64, '%');
    EXPECT_FALSE(match_dial_pattern(str(text.c_str()), str(pattern.c_str())));
}

namespace {

bool dial_char(unsigned char c)
{
    return (c >= '0' && c <= '9') || c == '#' || c == '*' || c == '+' || c == '-';
}

// The pattern rules read literally, as plain recursion: the oracle for short
// inputs.
bool oracle(const std::string& t, size_t ti, const std::string& p, size_t pi)
{
    if (pi == p.size())
        return ti == t.size();
    char c = p[pi];
    switch (c) {
    case '$':
        return ti < t.size() && dial_char(t[ti]) && oracle(t, ti + 1, p, pi + 1);
    case '%':
        for (size_t k = ti;; k++) {
            if (oracle(t, k, p, pi + 1))
                return true;
            if (k >= t.size() || !dial_char(t[k]))
                return false;
        }
    case '*':
        for (size_t k = ti; k <= t.size(); k++)
            if (oracle(t, k, p, pi + 1))
                return true;
        return false;
    case '?':
        return ti < t.size() && oracle(t, ti + 1, p, pi + 1);
    case '[': {
        size_t close = p.find(']', pi + 1);
        if (close == std::string::npos || close == pi + 1 || ti >= t.size())
            return false;
        signed char x = t[ti];
        for (size_t i = pi + 1; i < close;) {
            if (i + 1 < close && p[i + 1] == '-') {
                if (i + 2 >= close)
                    return false;
                signed char a = p[i], b = p[i + 2];
                if (a >= b)
                    return false;
                if (x >= a && x <= b)
                    return oracle(t, ti + 1, p, close + 1);
                i += 3;
            } else {
                if (p[i] == t[ti])
                    return oracle(t, ti + 1, p, close + 1);
                i++;
            }
        }
        return false;
    }
    case '\\':
        if (pi + 1 == p.size())
            return ti == t.size();
        return ti < t.size() && t[ti] == p[pi + 1] && oracle(t, ti + 1, p, pi + 2);
    default:
        return ti < t.size() && t[ti] == c && oracle(t, ti + 1, p, pi + 1);
    }
}

}  // namespace

TEST(dial_pattern, agrees_with_the_rules_read_literally)
{
    const char pattern_alphabet[] = "$%*?[]-\\12a#";
    const char text_alphabet[] = "12a#-]*";
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t bound) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % bound;
    };
    for (int round = 0; round < 20000; round++) {
        std::string p, t;
        int pl = int(next(8)), tl = int(next(7));
        for (int i = 0; i < pl; i++)
            p += pattern_alphabet[next(sizeof pattern_alphabet - 1)];
        for (int i = 0; i < tl; i++)
            t += text_alphabet[next(sizeof text_alphabet - 1)];
        ASSERT_EQ(match_dial_pattern(str(t.c_str()), str(p.c_str())), oracle(t, 0, p, 0))
            << "pattern \"" << p << "\" text \"" << t << "\"";
    }
}
