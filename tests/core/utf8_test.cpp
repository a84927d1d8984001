#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/str.h"
#include "core/str_internal.h"

using I = str_internal;

namespace {

// A decoder written from the definition of UTF-8 rather than from its byte
// table: decode the code point, then reject overlong forms, surrogates and
// values above U+10FFFF.
bool reference_valid(const unsigned char* p, size_t n)
{
    size_t i = 0;
    while (i < n) {
        unsigned c = p[i];
        size_t len;
        uint32_t cp;
        if (c < 0x80) {
            i++;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (n - i < len)
            return false;
        for (size_t k = 1; k < len; k++) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            cp = cp << 6 | (p[i + k] & 0x3F);
        }
        static const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < smallest[len] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            return false;
        i += len;
    }
    return true;
}

std::string read_data(const char* name)
{
    std::ifstream in(std::string(PBX_TEST_DATA) + "/" + name);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

std::string text(const str& s)
{
    return std::string(reinterpret_cast<const char*>(I::bytes_of(s)), size_t(s.length()));
}

}  // namespace

TEST(utf8, part_examples)
{
    auto valid = [](const char* bytes, int n) { return str_is_valid_utf8(str(bytes, n)); };
    EXPECT_FALSE(valid("\xc0\x80", 2));
    EXPECT_FALSE(valid("\xed\xa0\x80", 3));
    EXPECT_FALSE(valid("\xf4\x90\x80\x80", 4));
    EXPECT_FALSE(valid("ab\xe2\x82", 4));
    EXPECT_TRUE(valid("", 0));
    EXPECT_TRUE(valid("\xf4\x8f\xbf\xbf", 4));
    EXPECT_TRUE(valid("a\0b", 3));
}

// Every sequence of one to three bytes, in a text of its own and followed by
// an ASCII byte, against the reference decoder.
TEST(utf8, validity_agrees_on_every_short_sequence)
{
    str buffer('x', 4);
    unsigned char* w = buffer.writable_data();
    auto check = [&](int n) {
        str seq = buffer.left(n);
        str seq_then_ascii = buffer.left(n + 1);
        ASSERT_EQ(str_is_valid_utf8(seq), reference_valid(w, size_t(n))) << std::hex << int(w[0]) << " " << int(w[1])
                                                                           << " " << int(w[2]) << " n=" << n;
        ASSERT_EQ(str_is_valid_utf8(seq_then_ascii), reference_valid(w, size_t(n) + 1));
    };
    for (int a = 0; a < 256; a++) {
        w[0] = static_cast<unsigned char>(a);
        w[1] = 'x';
        check(1);
        for (int b = 0; b < 256; b++) {
            w[1] = static_cast<unsigned char>(b);
            w[2] = 'x';
            check(2);
            if (a < 0xC0)
                continue;  // a text starting with any other byte is decided by then
            for (int c = 0; c < 256; c++) {
                w[2] = static_cast<unsigned char>(c);
                w[3] = 'x';
                check(3);
            }
        }
    }
}

// Four-byte sequences: every lead from F0 with every second byte, and each
// third and fourth byte drawn from the values around the range boundaries.
TEST(utf8, validity_agrees_on_four_byte_sequences)
{
    const unsigned char edges[] = {0x00, 0x7F, 0x80, 0x81, 0x8F, 0x90, 0x9F, 0xA0, 0xBE, 0xBF, 0xC0, 0xFF};
    str buffer('x', 4);
    unsigned char* w = buffer.writable_data();
    for (int a = 0xF0; a < 256; a++)
        for (int b = 0; b < 256; b++)
            for (unsigned char c : edges)
                for (unsigned char d : edges) {
                    w[0] = static_cast<unsigned char>(a);
                    w[1] = static_cast<unsigned char>(b);
                    w[2] = c;
                    w[3] = d;
                    ASSERT_EQ(str_is_valid_utf8(buffer), reference_valid(w, 4)) << a << " " << b;
                }
}

// The same judgement as Python's strict decoder on the sequences of the data
// file (see gen_utf8_validity.py).
TEST(utf8, validity_agrees_with_python)
{
    std::istringstream lines(read_data("utf8_validity.txt"));
    std::string hex;
    int expected;
    int count = 0;
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        fields >> hex >> expected;
        std::string bytes;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
        EXPECT_EQ(str_is_valid_utf8(str(bytes.data(), int(bytes.size()))), expected == 1) << hex;
        count++;
    }
    EXPECT_GT(count, 10000);
}

// Case mapping against Python's str.lower()/str.upper() (first code point of
// the full mapping) for every code point the tables cover; above their
// largest keys the system leaves code points unchanged by design.
TEST(utf8, case_mapping_agrees_with_python)
{
    std::istringstream lines(read_data("case_map.txt"));
    std::string line;
    int checked = 0;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        unsigned cp, lower, upper;
        ASSERT_EQ(sscanf(line.c_str(), "%x %x %x", &cp, &lower, &upper), 3);
        if (cp == 0)
            continue;
        unsigned want_lower = cp <= 0x556 ? lower : cp;
        unsigned want_upper = cp <= 0x587 ? upper : cp;
        str ch = utf8_from_code_point(uint16_t(cp));
        EXPECT_EQ(text(ch.to_lower()), text(utf8_from_code_point(uint16_t(want_lower)))) << std::hex << cp;
        EXPECT_EQ(text(ch.to_upper()), text(utf8_from_code_point(uint16_t(want_upper)))) << std::hex << cp;
        checked++;
    }
    EXPECT_GT(checked, 2000);
    // The two code points whose upper case came with Unicode 16 have none.
    EXPECT_EQ(text(utf8_from_code_point(0x19b).to_upper()), text(utf8_from_code_point(0x19b)));
    EXPECT_EQ(text(utf8_from_code_point(0x264).to_upper()), text(utf8_from_code_point(0x264)));
}
