#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "core/decimal_text.h"
#include "core/str.h"
#include "core/str_hash.h"
#include "core/str_internal.h"
#include "core/str_slice.h"

using I = str_internal;

namespace {

std::string text(const str& s)
{
    return std::string(reinterpret_cast<const char*>(I::bytes_of(s)), size_t(s.length()));
}

str make(const std::string& s)
{
    return str(s.data(), int(s.size()));
}

}  // namespace

TEST(str_ops, reading_numbers)
{
    struct row {
        std::string in;
        int32_t as_int;
        int64_t as_int64;
        uint32_t as_unsigned;
    } rows[] = {
        {"  -17x", -17, -17, 0},
        {"+-5", -5, -5, 0},
        {"-+5", 0, 0, 0},
        {"abc", 0, 0, 0},
        {"", 0, 0, 0},
        {"4294967297", 1, 4294967297LL, 1},  // 2^32 + 1 wraps
        {"\t 42abc", 42, 42, 42},
        {"+7", 7, 7, 7},
        {"-5", -5, -5, 0},
        {"12 34", 12, 12, 12},
        {"-2147483648", INT32_MIN, -2147483648LL, 0},
        {"9223372036854775807", -1, INT64_MAX, 4294967295u},
        {"18446744073709551617", 1, 1, 1},  // 2^64 + 1 wraps
        {"\n5", 0, 0, 0},                   // only blanks and tabs are skipped
        {"0", 0, 0, 0},
        {"7", 7, 7, 7},
        {"5-3", 5, 5, 5},
        {"123abc", 123, 123, 123},
        {"8 ", 8, 8, 8},
        {"-", 0, 0, 0},
        {"+", 0, 0, 0},
        {"/", 0, 0, 0},  // the byte before "0"
        {":", 0, 0, 0},  // the byte after "9"
        {"1:", 1, 1, 1},
    };
    for (const row& r : rows) {
        str s = make(r.in);
        EXPECT_EQ(s.to_int(), r.as_int) << r.in;
        EXPECT_EQ(s.to_int64(), r.as_int64) << r.in;
        EXPECT_EQ(s.to_unsigned(), r.as_unsigned) << r.in;
    }
    EXPECT_DOUBLE_EQ(str("1.25").to_double(), 1.25);
    EXPECT_DOUBLE_EQ(str("  -3e2x").to_double(), -300);
    EXPECT_EQ(str("abc").to_double(), 0);
    EXPECT_EQ(str("").to_double(), 0);
    std::string long_number = std::string(200, ' ') + "12.5";
    EXPECT_DOUBLE_EQ(make(long_number).to_double(), 12.5);
}

// Decimal digits appended after what the value holds, and written into a
// buffer, as std::to_string prints them: the extremes and every change in
// the count of digits included.
TEST(str_ops, appending_decimals)
{
    std::vector<int64_t> values = {0, 7, -7, 10, -10, 4294967296, INT64_MAX, INT64_MIN, INT64_MIN + 1};
    for (int64_t power = 1; power <= INT64_MAX / 10; power *= 10) {
        values.push_back(power * 10 - 1);
        values.push_back(power * 10);
        values.push_back(-(power * 10 - 1));
    }
    for (int64_t v : values) {
        str s("x=");
        s.append_decimal(v);
        EXPECT_EQ(text(s), "x=" + std::to_string(v));
        char buffer[24];
        const int n = write_decimal(buffer, v);
        EXPECT_EQ(std::string(buffer, size_t(n)), std::to_string(v));
    }
}

TEST(str_ops, number_shapes)
{
    struct row {
        std::string in;
        bool integer;
        bool number;
    } rows[] = {
        {" 12 ", true, true},
        {"1 2", false, false},
        {"-", false, false},
        {"--1", false, false},
        {"-1.5", false, true},
        {".5", false, true},
        {"1.2.3", false, false},
        {"", false, false},
        {"\t-7\t", true, true},
        {"+5", false, false},
        {"5.", false, true},
        {".", false, false},
        {"1-", false, false},
        {"0x10", false, false},
    };
    for (const row& r : rows) {
        EXPECT_EQ(make(r.in).is_integer(), r.integer) << r.in;
        EXPECT_EQ(make(r.in).is_number(), r.number) << r.in;
    }
    EXPECT_TRUE(str("").is_digits());
    EXPECT_TRUE(str("0123").is_digits());
    EXPECT_FALSE(str("12a").is_digits());
    EXPECT_TRUE(str("ok\r\n\tok ~").is_printable());
    EXPECT_FALSE(make(std::string("a\0b", 3)).is_printable());
    EXPECT_FALSE(str("\x7f").is_printable());
    EXPECT_EQ(str("ff").hex_value(), 255u);
    EXPECT_EQ(str("1aB").hex_value(), 0x1abu);
    EXPECT_EQ(str("1g").hex_value(), 0u);
    EXPECT_EQ(str("").hex_value(), 0u);
}

TEST(str_ops, words_and_fields)
{
    str words("  alpha  beta gamma");
    EXPECT_EQ(text(words.word(0, whitespace_str)), "alpha");
    EXPECT_EQ(text(words.word(1, whitespace_str)), "beta");
    EXPECT_EQ(text(words.words_from(1, whitespace_str)), "beta gamma");
    EXPECT_EQ(text(words.word(2, whitespace_str)), "gamma");
    EXPECT_TRUE(words.word(3, whitespace_str).is_empty());
    EXPECT_TRUE(words.words_from(3, whitespace_str).is_empty());
    EXPECT_EQ(text(str("a b ").words_from(1, whitespace_str)), "b ");
    EXPECT_TRUE(str("a b  ").word(2, whitespace_str).is_empty());
    EXPECT_TRUE(str("   ").word(0, whitespace_str).is_empty());
    // A word shares the block of its text.
    EXPECT_EQ(I::block_of(words.word(1, whitespace_str)), I::block_of(words));
    // Any bytes make a set.
    EXPECT_EQ(text(str("a;b,,c").word(2, str(";,"))), "c");
    EXPECT_EQ(text(str("abc").word(0, empty_str)), "abc");

    EXPECT_EQ(text(str("a,,b").field(1, ',')), "b");
    str line("key value\r\nnext");
    EXPECT_EQ(text(line.field(0, ' ')), "key");
    EXPECT_EQ(text(line.field(1, ' ')), "value");
    EXPECT_TRUE(line.field(2, ' ').is_empty());
    EXPECT_EQ(text(line.fields_from(1, ' ')), "value\r\nnext");
    EXPECT_EQ(text(str(",,x,y").field(0, ',')), "x");
    EXPECT_EQ(text(str("x\ny,z").field(1, ',')), "z");
    EXPECT_EQ(text(str("a,b").field(-1, ',')), "a");  // a negative n counts as 0
    EXPECT_EQ(text(str("\xff" "a\xff" "b").field(1, '\xff')), "b");
}

TEST(str_ops, popping_lines)
{
    str s("a\r\nb\n\nc");
    EXPECT_EQ(text(s.pop_line()), "a");
    EXPECT_EQ(text(s.pop_line()), "b");
    EXPECT_EQ(text(s.pop_line()), "");
    EXPECT_EQ(text(s.pop_line()), "c");
    EXPECT_TRUE(s.is_empty());
    EXPECT_EQ(I::block_of(s), nullptr);
    EXPECT_TRUE(s.pop_line().is_empty());

    str last("last\r\n");
    EXPECT_EQ(text(last.pop_line()), "last");
    EXPECT_TRUE(last.is_empty());

    str mixed("one\n\rtwo\rthree\r\n\r\n");
    EXPECT_EQ(text(mixed.pop_line()), "one");  // LF CR is one line end
    EXPECT_EQ(text(mixed.pop_line()), "two");
    EXPECT_EQ(text(mixed.pop_line()), "three");
    EXPECT_EQ(text(mixed), "\r\n");
    EXPECT_EQ(text(mixed.pop_line()), "");
    EXPECT_TRUE(mixed.is_empty());

    // No folding: a continuation line is a line of its own.
    str folded("a: 1\r\n 2\r\nb");
    EXPECT_EQ(text(folded.pop_line()), "a: 1");
    EXPECT_EQ(text(folded.pop_line()), " 2");
}

TEST(str_ops, header_values)
{
    str headers("Via: x\r\nX-Test: 1\r\nContent-Length:  12 \r\nSubject: a\r\n b\r\n\r\nLate: yes\r\nEmpty\r\n");
    EXPECT_EQ(text(headers.get_header(str("x-test"), ':', whitespace_str)), "1");
    EXPECT_EQ(text(headers.get_header(str("content-length"), ':', whitespace_str)), "12");
    EXPECT_EQ(text(headers.get_header(str("subject"), ':', whitespace_str)), "a\r\n b");
    EXPECT_EQ(text(headers.get_header(str("late"), ':', whitespace_str)), "yes");  // after the empty line
    EXPECT_TRUE(headers.get_header(str("missing"), ':', whitespace_str).is_empty());
    EXPECT_TRUE(headers.get_header(str("empty"), ':', whitespace_str).is_empty());
    EXPECT_EQ(text(headers.get_header(str("l"), str("content-length"), ':', whitespace_str)), "12");
    EXPECT_EQ(I::block_of(headers.get_header(str("via"), ':', whitespace_str)), I::block_of(headers));
    str first_wins("A: 1\nA: 2");
    EXPECT_EQ(text(first_wins.get_header(str("a"), ':', whitespace_str)), "1");
    str odd("  Name = value = more ");
    EXPECT_EQ(text(odd.get_header(str("name"), '=', whitespace_str)), "value = more");
    EXPECT_EQ(text(str("Last: end").get_header(str("LAST"), ':', whitespace_str)), "end");
}

TEST(str_ops, substrings_and_search)
{
    str s("abcdef");
    EXPECT_EQ(text(s.substr(-2, 5)), "abc");
    EXPECT_EQ(text(s.substr(4, 10)), "ef");
    EXPECT_TRUE(s.substr(6, 1).is_empty());
    EXPECT_TRUE(s.substr(2, 0).is_empty());
    EXPECT_TRUE(s.substr(-10, 5).is_empty());
    EXPECT_EQ(I::block_of(s.substr(6, 1)), nullptr);
    EXPECT_EQ(text(s.substr_from(-3)), "abcdef");
    EXPECT_EQ(text(s.substr_from(4)), "ef");
    EXPECT_TRUE(s.substr_from(6).is_empty());

    str abc("abc");
    EXPECT_EQ(abc.find(empty_str), 0);
    EXPECT_EQ(abc.find(str("c")), 2);
    EXPECT_EQ(abc.find(str("abcd")), -1);
    EXPECT_EQ(empty_str.find(str("a")), -1);
    EXPECT_EQ(empty_str.find(empty_str), -1);
    str rep("xabxab");
    EXPECT_EQ(rep.find(str("ab")), 1);
    EXPECT_EQ(rep.rfind(str("ab")), 4);
    EXPECT_EQ(rep.rfind(str("zz")), -1);
    EXPECT_EQ(rep.rfind(empty_str), 0);
    EXPECT_EQ(str("aaab").find(str("aab")), 1);
    EXPECT_EQ(rep.find_char('b'), 2);
    EXPECT_EQ(rep.find_char('q'), -1);
    EXPECT_TRUE(rep.contains_char('x'));
    EXPECT_FALSE(empty_str.contains_char('\0'));
    EXPECT_TRUE(nul_str.contains_char('\0'));
}

// assign_substr gives what substr gives, whatever the value held before:
// nothing, another block, a view of the same block, or the source itself.
TEST(str_ops, assign_substr_matches_substr)
{
    struct row {
        int offset, length;
    } rows[] = {{0, 3}, {2, 2}, {-2, 5}, {4, 10}, {6, 1}, {2, 0}, {-10, 5}, {0, 6}, {5, 1}};
    const str source("abcdef");
    const str other("xyz");
    for (const row& r : rows) {
        const str expected = source.substr(r.offset, r.length);
        str from_empty;
        assign_substr(from_empty, source, r.offset, r.length);
        str from_other = other;
        assign_substr(from_other, source, r.offset, r.length);
        str from_view = source.substr(1, 2);
        assign_substr(from_view, source, r.offset, r.length);
        str itself = source;
        assign_substr(itself, itself, r.offset, r.length);
        for (const str* got : {&from_empty, &from_other, &from_view, &itself}) {
            EXPECT_EQ(text(*got), text(expected)) << r.offset << " " << r.length;
            if (expected.is_empty())
                EXPECT_EQ(I::block_of(*got), nullptr);
            else
                EXPECT_EQ(I::block_of(*got), I::block_of(source));
        }
    }
    // The values left behind are untouched.
    EXPECT_EQ(text(other), "xyz");
    EXPECT_EQ(text(source), "abcdef");
}

TEST(str_ops, set_at)
{
    str s("ab");
    s.set_at(5, 0x41);
    EXPECT_EQ(text(s), std::string("ab\0\0\0A", 6));
    s.set_at(-1, 'x');
    EXPECT_EQ(s.length(), 6);
    str shared("xyz");
    str copy(shared);
    copy.set_at(1, 'Y');
    EXPECT_EQ(text(copy), "xYz");
    EXPECT_EQ(text(shared), "xyz");
    str none;
    none.set_at(0, 'q');
    EXPECT_EQ(text(none), "q");
}

TEST(str_ops, trims)
{
    EXPECT_EQ(text(str("   \tx \r\n").trim(whitespace_str)), "x");
    str blanks("   ");
    EXPECT_TRUE(blanks.trim(whitespace_str).is_empty());
    EXPECT_EQ(I::block_of(blanks.trim(whitespace_str)), nullptr);
    EXPECT_EQ(text(str(" a ").trim(empty_str)), " a ");
    EXPECT_EQ(text(str(" a ").trim_left(whitespace_str)), "a ");
    EXPECT_EQ(text(str(" a ").trim_right(whitespace_str)), " a");
    EXPECT_EQ(text(str(" a ").trim_left(empty_str)), " a ");
    EXPECT_EQ(text(str("--a-b--").trim_char('-')), "a-b");
    EXPECT_EQ(text(str("--a-b--").trim_left_char('-')), "a-b--");
    EXPECT_EQ(text(str("--a-b--").trim_right_char('-')), "--a-b");
    EXPECT_TRUE(str("----").trim_char('-').is_empty());
    str base("  shared  ");
    EXPECT_EQ(I::block_of(base.trim(whitespace_str)), I::block_of(base));
}

// Every byte value as a separator, alone and beside its neighbour (which
// may sit in another word of the set), for words, trims and header names:
// only the members separate.
TEST(str_ops, separator_sets_hold_every_byte)
{
    for (int b = 0; b < 256; b++) {
        const auto sep = static_cast<char>(b);
        const auto other = static_cast<char>(b ^ 1);
        const str set(sep, 1);
        const str x((b | 1) == ('x' | 1) ? "q" : "x");  // neither of the two
        const str text = str(other, 1) + set + set + x + set;
        SCOPED_TRACE(b);
        EXPECT_EQ(text.word(0, set), str(other, 1));
        EXPECT_EQ(text.word(1, set), x);
        EXPECT_TRUE(text.word(2, set).is_empty());
        EXPECT_EQ(text.words_from(1, set), x + set);
        EXPECT_EQ(text.trim(set), str(other, 1) + set + set + x);
        EXPECT_EQ(text.trim_char(sep), text.trim(set));
        EXPECT_EQ((set + x).trim_left_char(sep), x);
        EXPECT_EQ((x + set).trim_right_char(sep), x);
        EXPECT_EQ(text.trim_char(other), text.substr_from(1));
        // Both bytes in one set: no word boundary is lost.
        const str both = set + str(other, 1);
        EXPECT_EQ(text.word(0, both), x);
        EXPECT_TRUE(text.trim(both).equals(x));
    }
}

TEST(str_ops, replacing)
{
    EXPECT_EQ(text(str("aaa").replace_all(str("aa"), str("b"))), "ba");
    EXPECT_EQ(text(str("a.b.c").replace_all(str("."), str("::"))), "a::b::c");
    EXPECT_EQ(text(str("abc").replace_all(empty_str, str("x"))), "abc");
    EXPECT_EQ(text(str("abc").replace_all(str("b"), empty_str)), "ac");
    EXPECT_EQ(text(str("xx").replace_all(str("x"), str("xx"))), "xxxx");
    EXPECT_TRUE(str("aa").replace_all(str("a"), empty_str).is_empty());
}

TEST(str_ops, byte_arithmetic)
{
    str a = make("\x0f\xf0");
    str b = make("\xff");
    EXPECT_EQ(text(a ^ b), std::string("\xf0\x00", 2));
    EXPECT_EQ(text(make("\xff\xff\xff") & make("\x0f")), std::string("\x0f\x00\x00", 3));
    EXPECT_EQ(text(make("\x01") | make("\x10\x20")), std::string("\x11\x00", 2));
    EXPECT_TRUE((empty_str ^ empty_str).is_empty());

    str key(static_cast<unsigned char>(0x0b), 20);
    str pad(key);
    pad.xor_byte(0x36, 64);
    ASSERT_EQ(pad.length(), 64);
    for (int i = 0; i < 20; i++)
        EXPECT_EQ(pad.at(i), 0x0b ^ 0x36);
    for (int i = 20; i < 64; i++)
        EXPECT_EQ(pad.at(i), 0x36);
    EXPECT_EQ(key.at(0), 0x0b);  // the shared original is untouched
    str longer("abcd");
    longer.xor_fill(0x20, 2);
    EXPECT_EQ(text(longer), "ABcd");
}

TEST(str_ops, case_mapping)
{
    EXPECT_EQ(text(str("Stra\xc3\x9f" "e \xc3\xa4").to_upper()), "STRASE \xc3\x84");
    EXPECT_EQ(text(str("\xce\x91\xce\x92\xce\x93").to_lower()), "\xce\xb1\xce\xb2\xce\xb3");
    EXPECT_EQ(text(str("x\xf0\x9f\x98\x80y").to_upper()), "X\xf0\x9f\x98\x80Y");
    EXPECT_EQ(text(str("MiXeD 123").to_lower()), "mixed 123");
    EXPECT_TRUE(empty_str.to_lower().is_empty());
    // Broken sequences give nothing; their bytes are consumed.
    EXPECT_EQ(text(str("a\xc3" "b").to_upper()), "A");
    EXPECT_EQ(text(str("a\xe2\x82").to_upper()), "A");
    EXPECT_EQ(text(str("\xc3").to_upper()), "");
    // A two-byte character can map to three bytes: U+0250 to U+2C6F.
    EXPECT_EQ(text(str("\xc9\x90").to_upper()), "\xe2\xb1\xaf");
    // A stray byte maps through its own value; only the low byte is kept.
    EXPECT_EQ(text(make("\xb5").to_upper()), "\x9c");
    // Five- and six-byte forms are copied as they are.
    EXPECT_EQ(text(make("\xf8\x88\x80\x80\x80z").to_upper()), "\xf8\x88\x80\x80\x80Z");
    EXPECT_EQ(text(make("\xfc\x84\x80\x80\x80\x80z").to_upper()), "\xfc\x84\x80\x80\x80\x80Z");
    EXPECT_EQ(text(make("\xf0\x9f").to_upper()), "\xf0\x9f");  // cut short at the end
}

TEST(str_ops, utf8_helpers)
{
    EXPECT_EQ(text(utf8_to_ucs2le(make("\x41\xe2\x82\xac"))), std::string("\x41\x00\xac\x20", 4));
    EXPECT_EQ(text(utf8_from_code_point(0x20ac)), "\xe2\x82\xac");
    EXPECT_EQ(text(utf8_from_code_point(0x41)), "A");
    EXPECT_EQ(text(utf8_from_code_point(0xe4)), "\xc3\xa4");
    EXPECT_EQ(text(utf8_from_code_point(0x7ff)), "\xdf\xbf");
    EXPECT_EQ(text(utf8_from_code_point(0x800)), "\xe0\xa0\x80");

    struct row {
        std::string in;
        std::string out;
    } rows[] = {
        {"\xc3\xa4", std::string("\xe4\x00", 2)},
        {"\xc3" "A", ""},                                // broken: lead and next byte consumed
        {"\xe2\x82" "A", ""},                            // broken three-byte: three consumed
        {"\xf0\x9f\x98\x80" "B", std::string("B\x00", 2)},  // four-byte dropped
        {"\xf8\x80\x80\x80\x80" "C", std::string("C\x00", 2)},
        {"\xfc\x80\x80\x80\x80\x80" "D", std::string("D\x00", 2)},
        {"\x80", std::string("\x80\x00", 2)},
        {"\xff", std::string("\xff\x00", 2)},
        {"", ""},
        {"\xe2", ""},
    };
    for (const row& r : rows)
        EXPECT_EQ(text(utf8_to_ucs2le(make(r.in))), r.out);
}

// Equal bytes hash equal whatever block or view holds them, so a hash map
// keyed by str finds a key through a substring of another text.
TEST(str_hash, equal_bytes_hash_equal_across_blocks_and_views)
{
    const str_hash h;
    const str whole("name,display_name");
    struct row {
        str a, b;
        bool equal;
    };
    const row rows[] = {
        {str("name"), whole.left(4), true},
        {str("display_name"), whole.substr_from(5), true},
        {str(), str(""), true},
        {str("name"), str("Name"), false},
        {str("ab"), str("ba"), false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.a.data(), size_t(r.a.length())));
        EXPECT_EQ(h(r.a) == h(r.b), r.equal);
    }
    std::unordered_map<str, int, str_hash> numbers;
    numbers.emplace(str("name"), 1);
    numbers.emplace(str("display_name"), 2);
    EXPECT_EQ(numbers.at(whole.left(4)), 1);
    EXPECT_EQ(numbers.at(whole.substr_from(5)), 2);
    EXPECT_EQ(numbers.count(str("nam")), 0u);
}

// The hash is FNV-1a over the bytes in order, for every length: the steps
// taken eight and four at a time give what one byte at a time gives.
TEST(str_hash, is_fnv_1a_of_every_length)
{
    const str_hash h;
    unsigned char bytes[40];
    for (int i = 0; i < 40; i++)
        bytes[i] = static_cast<unsigned char>(0x80 + 37 * i);
    for (int n = 0; n <= 40; n++) {
        uint64_t expected = 1469598103934665603ull;
        for (int i = 0; i < n; i++)
            expected = (expected ^ bytes[i]) * 1099511628211ull;
        const str text(bytes, n);
        EXPECT_EQ(h(text), size_t(expected)) << n;
        EXPECT_EQ(h(str_key(text)), size_t(expected)) << n;
        EXPECT_EQ(str_hash_bytes(bytes, n), size_t(expected)) << n;
    }
}
