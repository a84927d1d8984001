#include "core/format.h"

#include "core/pool.h"
#include "core/random.h"
#include "core/str.h"
#include "core/ip_address.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::string s(const str& v)
{
    return std::string(v.data(), static_cast<size_t>(v.length()));
}

str bytes(const std::string& b)
{
    return str(b.data(), static_cast<int>(b.size()));
}

str v4(int a, int b, int c, int d)
{
    const unsigned char raw[4] = {uint8_t(a), uint8_t(b), uint8_t(c), uint8_t(d)};
    return str(raw, 4);
}

struct format_case {
    const char* what;
    std::function<str()> run;
    std::string expected;
};

} // namespace

TEST(format, directive_table)
{
    const std::vector<format_case> cases = {
        // Width and the zero flag.
        {"%05d of 42", [] { return format("%05d", format_arg_int(42)); }, "00042"},
        {"%5d of 42", [] { return format("%5d", format_arg_int(42)); }, "   42"},
        {"%2d never cuts", [] { return format("%2d", format_arg_int(123)); }, "123"},
        {"pad before the sign", [] { return format("%05d", format_arg_int(-5)); }, "000-5"},
        {"%4d of a text", [] { return format("%4d", format_arg_str("ab")); }, "  ab"},
        {"%5s ignores width", [] { return format("%5s", format_arg_str("ab")); }, "ab"},
        {"%4d of a bool pads nothing", [] { return format("%4d", format_arg_bool(true)); }, "    "},
        {"%d of INT_MIN", [] { return format("%d", format_arg_int(INT32_MIN)); }, "-2147483648"},
        {"%d of uint", [] { return format("%d", format_arg_uint(4294967295u)); }, "4294967295"},
        {"%s of uint", [] { return format("%s", format_arg_uint(7)); }, "7"},
        {"%d of a char", [] { return format("%d", format_arg_char(char(0xFF))); }, "-1"},
        {"%d of an unsigned char", [] { return format("%d", format_arg_uchar(0xFF)); }, "255"},
        {"%s of a char", [] { return format("<%s>", format_arg_char('x')); }, "<x>"},
        {"%m of a char", [] { return format("<%m>", format_arg_char('x')); }, "<>"},
        // Hexadecimal.
        {"%x of 255", [] { return format("%x", format_arg_int(255)); }, "ff"},
        {"%X of 255", [] { return format("%X", format_arg_int(255)); }, "FF"},
        {"%04x of 18", [] { return format("%04x", format_arg_int(18)); }, "0012"},
        {"%x of 0", [] { return format("%x", format_arg_int(0)); }, "00"},
        {"%x of 5", [] { return format("%x", format_arg_int(5)); }, "05"},
        {"%x of 0x1234", [] { return format("%x", format_arg_int(0x1234)); }, "1234"},
        {"%x of 0xABC", [] { return format("%x", format_arg_int(0xABC)); }, "0abc"},
        {"%x of -1", [] { return format("%x", format_arg_int(-1)); }, "ffffffff"},
        {"%x of 0x10000", [] { return format("%x", format_arg_uint(0x10000)); }, "010000"},
        {"%X of A LF", [] { return format("%X", format_arg_str("A\n")); }, "410A"},
        {"%x of a char", [] { return format("%x", format_arg_char('A')); }, "41"},
        {"%6x of a text", [] { return format("%06x", format_arg_str("\x01")); }, "000001"},
        {"%x of a bool", [] { return format("%3x", format_arg_bool(true)); }, "   "},
        // 64-bit values print only under %d.
        {"%s of int64", [] { return format("[%s]", format_arg_int64(-9000000000LL)); }, "[]"},
        {"%d of int64", [] { return format("%d", format_arg_int64(-9000000000LL)); }, "-9000000000"},
        {"%d of INT64_MIN", [] { return format("%d", format_arg_int64(INT64_MIN)); },
         "-9223372036854775808"},
        {"%d of UINT64_MAX", [] { return format("%d", format_arg_uint64(UINT64_MAX)); },
         "18446744073709551615"},
        {"%x of int64", [] { return format("[%x]", format_arg_int64(1)); }, "[]"},
        {"size keeps 32 bits", [] { return format("%d", format_arg_size((1ULL << 32) + 5)); }, "5"},
        // Texts, C strings, bools.
        {"%s of a C string", [] { return format("a%sb", format_arg_cstr("-x-")); }, "a-x-b"},
        {"%s of a null C string", [] { return format("a%sb", format_arg_cstr(nullptr)); }, "ab"},
        {"%d of a C string", [] { return format("[%d]", format_arg_cstr("x")); }, "[]"},
        {"%s of bools", [] { return format("%s %s", format_arg_bool(true), format_arg_bool(false)); },
         "true false"},
        {"%m of a bool", [] { return format("%m", format_arg_bool(false)); }, "false"},
        {"%r of a bool", [] { return format("%r", format_arg_bool(true)); }, "true"},
        {"%m of an int", [] { return format("%m", format_arg_int(-3)); }, "-3"},
        {"%r of an int", [] { return format("%r", format_arg_uint(3)); }, "3"},
        {"%s of a text with NUL", [] { return format("%s", format_arg_str(bytes(std::string("a\0b", 3)))); },
         std::string("a\0b", 3)},
        {"%m escapes XML", [] { return format("%m", format_arg_str("<a href='x'>&\"</a>")); },
         "&lt;a href=&apos;x&apos;&gt;&amp;&quot;&lt;/a&gt;"},
        {"%r percent-encodes", [] { return format("%r", format_arg_str("a b/c~_.-Z9")); },
         "a%20b%2fc%7e_.-Z9"},
        {"%r of high bytes", [] { return format("%r", format_arg_str(bytes("\xff\x00"))); }, "%ff"},
        // JSON.
        {"%j of a quote", [] { return format("%j", format_arg_str("a\"b")); }, "\"a\\\"b\""},
        {"%j of a bool", [] { return format("%j", format_arg_bool(true)); }, "true"},
        {"%j of an int", [] { return format("%j", format_arg_int(-12)); }, "-12"},
        {"%j of a list", [] { return format("%j", format_arg_json_list({str("1"), str("2")})); }, "[1,2]"},
        {"%j of an empty list", [] { return format("%j", format_arg_json_list({})); }, "[]"},
        {"%s of a list", [] { return format("<%s>", format_arg_json_list({str("1")})); }, "<>"},
        {"%j of controls", [] { return format("%j", format_arg_str(bytes(std::string("\b\f\n\r\t\x01\x0b\x7f/\\", 10)))); },
         "\"\\b\\f\\n\\r\\t\\u0001\\u000b\x7f/\\\\\""},
        {"%j keeps UTF-8", [] { return format("%j", format_arg_str("\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80")); },
         "\"\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80\""},
        {"%j of Latin-1", [] { return format("%j", format_arg_str("caf\xe9 \"\x7f\x0b")); },
         "\"caf\\u00e9 \\\"\\u007f\\u000b\""},
        {"%j of a cut sequence", [] { return format("%j", format_arg_str("\xc3\xa4\xe2\x82")); },
         "\"\\u00c3\\u00a4\\u00e2\\u0082\""},
        {"%j of a surrogate", [] { return format("%j", format_arg_str("\xed\xa0\x80")); },
         "\"\\u00ed\\u00a0\\u0080\""},
        {"%j of a char", [] { return format("[%j]", format_arg_char('a')); }, "[]"},
        // Addresses.
        {"%s of an IPv4 address", [] { return format("%s", format_arg_ip(ip_address(v4(10, 0, 0, 1), 5060))); },
         "10.0.0.1:5060"},
        {"%s of an IPv6 address",
         [] { return format("to %s.", format_arg_ip(ip_address(parse_ip("2001:db8::1"), 5061))); },
         "to [2001:db8::1]:5061."},
        {"%d of an address", [] { return format("[%d]", format_arg_ip(ip_address(v4(1, 2, 3, 4), 1))); }, "[]"},
        // The template.
        {"%% prints one", [] { return format("100%%"); }, "100%"},
        {"%5% ignores width", [] { return format("a%05%b"); }, "a%b"},
        {"lone % at the end", [] { return format("abc%"); }, "abc"},
        {"unfinished directive", [] { return format("abc%12"); }, "abc"},
        {"unknown letter is dropped",
         [] { return format("%q%d", format_arg_int(7)); }, "7"},
        {"minus is no flag", [] { return format("%-5d|%d", format_arg_int(1)); }, "5d|1"},
        {"%u prints nothing", [] { return format("<%u>%d", format_arg_int(1), format_arg_int(2)); }, "<>2"},
        {"index out of range", [] { return format("<%d>", 300); }, "<>"},
        {"negative index", [] { return format("<%d>", -1); }, "<>"},
        {"fewer indexes than directives", [] { return format("%d,%d", format_arg_int(1)); }, "1,"},
        {"null template", [] { return format(nullptr); }, ""},
        {"literal runs", [] { return format("Port %d: Receive DIS %x", format_arg_int(5060), format_arg_str("\x01\xab")); },
         "Port 5060: Receive DIS 01ab"},
    };
    int before = format_slots_in_use();
    for (const format_case& c : cases) {
        EXPECT_EQ(s(c.run()), c.expected) << c.what;
        EXPECT_EQ(format_slots_in_use(), before) << c.what;
    }
}

TEST(format, huge_width_is_bounded)
{
    str out = format("%99999999999999999999d", format_arg_int(1));
    EXPECT_EQ(out.length(), 1 << 20);
    EXPECT_EQ(out.at(out.length() - 1), '1');
    EXPECT_EQ(format_slots_in_use(), 0);
}

TEST(format, vector_entry)
{
    struct vector_case {
        const char* what;
        std::function<str()> run;
        std::string expected;
    };
    const std::vector<vector_case> cases = {
        {"lone % is text", [] { return format_vector("abc%", {}); }, "abc%"},
        {"% and digits at the end", [] { return format_vector("abc%12", {}); }, "abc"},
        {"NUL is text", [] { return format_vector(bytes(std::string("a\0%d", 4)), {format_arg_int(3)}); },
         std::string("a\0" "3", 3)},
        {"beyond the vector", [] { return format_vector("%d-%d-%s", {format_arg_int(1)}); }, "1--"},
        {"extra indexes released",
         [] { return format_vector("%d", {format_arg_int(1), format_arg_str("x")}); }, "1"},
        {"empty template", [] { return format_vector(str(), {format_arg_str("x")}); }, ""},
        {"out of range index", [] { return format_vector("<%d>", {-4}); }, "<>"},
    };
    for (const vector_case& c : cases) {
        EXPECT_EQ(s(c.run()), c.expected) << c.what;
        EXPECT_EQ(format_slots_in_use(), 0) << c.what;
    }
}

// The copies made for a call share the argument's block; they are gone once
// the call returns.
TEST(format, copies_are_released)
{
    str text("a text long enough to have its own block");
    str list_item("[1]");
    ip_address address(parse_ip("::1"), 5060);
    int lo, hi;
    int before_text = str::count_references_nolock(text, lo, hi);
    int before_ip = str::count_references_nolock(address.ip, lo, hi);
    int before_item = str::count_references_nolock(list_item, lo, hi);
    str out = format("%s %s %j", format_arg_str(text), format_arg_ip(address),
                     format_arg_json_list({list_item}));
    EXPECT_EQ(s(out), "a text long enough to have its own block [::1]:5060 [[1]]");
    EXPECT_EQ(str::count_references_nolock(text, lo, hi), before_text);
    EXPECT_EQ(str::count_references_nolock(address.ip, lo, hi), before_ip);
    EXPECT_EQ(str::count_references_nolock(list_item, lo, hi), before_item);
    EXPECT_EQ(format_slots_in_use(), 0);
}

TEST(format, nested_calls)
{
    str out = format("%s|%d|%s", format_arg_str(format("<%d:%s>", format_arg_int(1), format_arg_str("in"))),
                     format_arg_int(2),
                     format_arg_str(format("%s", format_arg_ip(ip_address(v4(1, 2, 3, 4), 5)))));
    EXPECT_EQ(s(out), "<1:in>|2|1.2.3.4:5");
    EXPECT_EQ(format_slots_in_use(), 0);
}

// Each thread has its own slots: a slot held by one thread is not disturbed
// by another thread's calls, which start from index 0 themselves.
TEST(format, slots_are_per_thread)
{
    int held = format_arg_str("mine");
    EXPECT_EQ(held, 0);
    int other_index = -1;
    std::string other_text;
    std::thread other([&] {
        other_index = format_arg_int(7);
        other_text = s(format("%d", other_index));
    });
    other.join();
    EXPECT_EQ(other_index, 0);
    EXPECT_EQ(other_text, "7");
    EXPECT_EQ(s(format("%s", held)), "mine");
    EXPECT_EQ(format_slots_in_use(), 0);
}

// Slots beyond 256 reuse slot 255; nothing is leaked and the count comes back
// to zero once every index is handed back.
TEST(format, slot_overflow_reuses_the_last_slot)
{
    std::vector<int> indexes;
    for (int i = 0; i < 300; i++)
        indexes.push_back(format_arg_str(str(std::to_string(i).c_str())));
    EXPECT_EQ(indexes[254], 254);
    EXPECT_EQ(indexes[255], 255);
    EXPECT_EQ(indexes[299], 255);
    str out = format_vector("%s %s %s", {indexes[0], indexes[254], indexes[299]});
    EXPECT_EQ(s(out), "0 254 299");
    // Hand the rest back.
    std::vector<int> rest;
    for (int i = 1; i < 299; i++)
        if (i != 254)
            rest.push_back(indexes[i]);
    format_vector(str(), rest);
    EXPECT_EQ(format_slots_in_use(), 0);
}

// Every "%j" output of arbitrary bytes is a JSON string that a standard
// reader accepts and decodes back to the text (as UTF-8 when it is, else as
// ISO-8859-1).
TEST(format, json_output_parses_with_python)
{
    char path[] = "/tmp/pbx_json_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    FILE* f = fdopen(fd, "w");
    ASSERT_NE(f, nullptr);
    const char* pieces[] = {"\xc3\xa4", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xed\x9f\xbf", "\xf4\x8f\xbf\xbf",
                            "\"", "\\", "/", "\x7f", "\x0b", "a"};
    for (int n = 0; n < 3000; n++) {
        std::string text;
        int length = static_cast<int>(random_below(40));
        int mode = n % 3;
        for (int i = 0; i < length; i++) {
            if (mode == 0) {
                text += static_cast<char>(random_below(256));
            } else if (mode == 1) {
                text += pieces[random_below(sizeof pieces / sizeof pieces[0])];
            } else {
                // Mostly well-formed text with a rare stray byte.
                if (random_below(50) == 0)
                    text += static_cast<char>(0x80 + random_below(128));
                else
                    text += pieces[random_below(sizeof pieces / sizeof pieces[0])];
            }
        }
        str out = format("%j", format_arg_str(bytes(text)));
        for (unsigned char c : text)
            std::fprintf(f, "%02x", c);
        std::fputc('\t', f);
        std::fwrite(out.data(), 1, static_cast<size_t>(out.length()), f);
        std::fputc('\n', f);
    }
    std::fclose(f);

    std::string script =
        "import json,sys\n"
        "bad=0\n"
        "for n,line in enumerate(open(sys.argv[1],'rb')):\n"
        "  raw,out=line.rstrip(b'\\n').split(b'\\t',1)\n"
        "  raw=bytes.fromhex(raw.decode())\n"
        "  try:\n"
        "    want=raw.decode('utf-8')\n"
        "  except UnicodeDecodeError:\n"
        "    want=raw.decode('latin-1')\n"
        "  try:\n"
        "    got=json.loads(out.decode('utf-8'))\n"
        "  except Exception as e:\n"
        "    print('line',n,'not JSON:',out,e); bad+=1; continue\n"
        "  if got!=want:\n"
        "    print('line',n,'decodes wrong:',out); bad+=1\n"
        "sys.exit(1 if bad else 0)\n";
    std::string script_path = std::string(path) + ".py";
    FILE* sf = std::fopen(script_path.c_str(), "w");
    ASSERT_NE(sf, nullptr);
    std::fputs(script.c_str(), sf);
    std::fclose(sf);
    std::string cmd = "python3 " + script_path + " " + path;
    int status = std::system(cmd.c_str());
    unlink(path);
    unlink(script_path.c_str());
    EXPECT_EQ(status, 0);
}

TEST(format, json_escape_string_has_no_quotes)
{
    EXPECT_EQ(s(json_escape_string("say \"hi\"\n")), "say \\\"hi\\\"\\n");
    EXPECT_EQ(s(json_escape_string(str())), "");
}
