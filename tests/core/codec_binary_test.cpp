#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <string>
#include <vector>

#include "core/codec.h"
#include "core/random.h"
#include "core/str.h"
#include "peer.h"
#include "support/std_text.h"

namespace {

str from_std(const std::string& s)
{
    return str(reinterpret_cast<const unsigned char*>(s.data()), int(s.size()));
}

std::string trim_blanks(const std::string& s)
{
    size_t b = s.find_first_not_of(' ');
    size_t e = s.find_last_not_of(' ');
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Random inputs of every length class base64 distinguishes, with NUL and
// high bytes in them.
std::vector<std::string> random_inputs()
{
    std::vector<std::string> inputs;
    for (int len : {0, 1, 2, 3, 4, 5, 56, 57, 58, 100, 255, 1000, 4099}) {
        std::string s(size_t(len), '\0');
        random_fill(s.data(), s.size());
        inputs.push_back(s);
    }
    return inputs;
}

} // namespace

TEST(codec, rfc4648_vectors)
{
    std::ifstream in(std::string(PBX_TEST_DATA) + "/rfc4648_vectors.txt");
    ASSERT_TRUE(in.good());
    std::string line;
    int cases = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        size_t a = line.find('|'), b = line.find('|', a + 1);
        std::string plain = trim_blanks(line.substr(0, a));
        std::string b64 = trim_blanks(line.substr(a + 1, b - a - 1));
        std::string b16 = trim_blanks(line.substr(b + 1));
        SCOPED_TRACE(plain);
        EXPECT_EQ(to_std(base64_encode(from_std(plain), INT_MAX)), b64);
        EXPECT_EQ(to_std(base64_decode(from_std(b64))), plain);
        EXPECT_EQ(to_std(base64url_decode(from_std(b64))), plain);
        EXPECT_EQ(to_std(hex_decode(from_std(b16))), plain);
        cases++;
    }
    EXPECT_EQ(cases, 7);
}

TEST(codec, base64_matches_coreutils)
{
    for (const std::string& input : random_inputs()) {
        SCOPED_TRACE(input.size());
        std::string theirs = peer_run("base64 -w 0", input);
        EXPECT_EQ(to_std(base64_encode(from_std(input), INT_MAX)), theirs);
        // Their wrapped form (76 columns, LF) decodes to the same bytes.
        EXPECT_EQ(to_std(base64_decode(from_std(peer_run("base64 -w 76", input)))), input);
        // And they decode ours with its CR LF breaks every 72 characters.
        std::string ours = to_std(base64_encode(from_std(input), 18));
        EXPECT_EQ(peer_run("tr -d '\\r' | base64 -d", ours), input);
    }
}

TEST(codec, hex_matches_xxd)
{
    for (const std::string& input : random_inputs()) {
        SCOPED_TRACE(input.size());
        std::string theirs = peer_run("xxd -p | tr -d '\\n'", input);
        EXPECT_EQ(to_std(hex_encode(from_std(input), false)), theirs);
        EXPECT_EQ(to_std(hex_decode(from_std(theirs))), input);
        std::string upper = to_std(hex_encode(from_std(input), true));
        EXPECT_EQ(peer_run("xxd -r -p", upper), input);
        EXPECT_EQ(to_std(hex_decode(from_std(upper))), input);
    }
}

TEST(codec, hex_edge_cases)
{
    EXPECT_EQ(to_std(hex_decode(str("0aFF"))), std::string("\x0a\xff"));
    EXPECT_EQ(to_std(hex_decode(str("abc"))), std::string("\xab"));
    EXPECT_TRUE(hex_decode(str("0g")).is_empty());
    EXPECT_TRUE(hex_decode(str("a")).is_empty());
    EXPECT_EQ(str("ff").hex_to_uint(), 255u);
    EXPECT_EQ(str("DEADbeef").hex_to_uint(), 0xdeadbeefu);
    EXPECT_EQ(str("123456789").hex_to_uint(), 0x23456789u);   // wraps at 32 bits
    EXPECT_EQ(str("12x").hex_to_uint(), 0u);
    EXPECT_EQ(str("").hex_to_uint(), 0u);

    struct {
        uint32_t value;
        int width;
        const char* text;
    } cases[] = {
        {0, 0, "0"}, {0xabc, 0, "ABC"}, {0xabc, 6, "000ABC"}, {0x12345, 2, "45"},
        {0xffffffff, 0, "FFFFFFFF"}, {1, 20, "00000000000000001"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(to_std(uint_to_hex(c.value, c.width)), c.text) << c.value << " " << c.width;
}

TEST(codec, base64_edge_cases)
{
    EXPECT_EQ(to_std(base64_encode(str("abc"), 18)), "YWJj");
    EXPECT_EQ(to_std(base64_encode(str("ab"), 18)), "YWI=");
    EXPECT_EQ(to_std(base64_encode(str("a"), 18)), "YQ==");
    EXPECT_TRUE(base64_encode(str(), 18).is_empty());

    std::string bytes57(57, 'x');
    std::string wrapped = to_std(base64_encode(from_std(bytes57), 18));
    ASSERT_EQ(wrapped.size(), 72u + 2 + 4);
    EXPECT_EQ(wrapped.substr(72, 2), "\r\n");
    EXPECT_EQ(wrapped.find("\r\n", 74), std::string::npos);
    // 0 groups per line: exactly one break, in front of everything.
    EXPECT_EQ(to_std(base64_encode(str("abcdef"), 0)), "\r\nYWJjZGVm");

    EXPECT_EQ(to_std(base64_decode(str("YW\r\nJj"))), "abc");
    EXPECT_EQ(to_std(base64_decode(str("YW Jj"))), "abc");
    EXPECT_EQ(to_std(base64_decode(str("YQ==YWJj"))), "a");
    // The URL decoder skips "=" like any other byte and reads on.
    EXPECT_EQ(to_std(base64url_decode(str("YQ==YWJj"))), to_std(base64url_decode(str("YQYWJj"))));
    // 62 and 63 in the URL alphabet: 0xfb 0xff 0xbf.
    EXPECT_EQ(to_std(base64url_decode(str("-_-_"))), std::string("\xfb\xff\xbf"));
    EXPECT_EQ(to_std(base64_decode(str("+/+/"))), std::string("\xfb\xff\xbf"));
    EXPECT_TRUE(base64_decode(str("Y")).is_empty());   // six bits make no byte
}

TEST(codec, big_endian_integers)
{
    const unsigned char five[] = {1, 2, 3, 4, 5};
    EXPECT_EQ(bytes_to_uint(str(five, 5)), 0x02030405u);
    EXPECT_EQ(bytes_to_uint(str()), 0u);
    EXPECT_EQ(to_std(str_from_uint_be(0x01020304, 2)), std::string("\x03\x04"));
    EXPECT_EQ(to_std(uint_to_bytes(0x01020304, 4)), std::string("\x01\x02\x03\x04"));
    EXPECT_EQ(to_std(str_from_u64_be(0x0102, 8)), std::string("\x00\x00\x01\x02", 4));
    EXPECT_EQ(to_std(str_from_u64_be(0x0102030405060708ull, 16)), std::string("\x01\x02\x03\x04\x05\x06\x07\x08"));
    EXPECT_EQ(to_std(str_from_u64_be(0xaabbccull, 4)), std::string("\xbb\xcc"));
}

TEST(codec, small_codecs)
{
    str t = time_hex();
    EXPECT_EQ(t.length(), 8);
    EXPECT_NE(t.hex_to_uint(), 0u);
    EXPECT_TRUE(is_dotted_digits(str("10.0.0.1")));
    EXPECT_TRUE(is_dotted_digits(str("300.1..2.3.x")));   // runs of "." are one, fifth field unread
    EXPECT_FALSE(is_dotted_digits(str("10.0.0")));
    EXPECT_FALSE(is_dotted_digits(str("10.0.a.1")));
    EXPECT_EQ(to_std(ipv4_text_from_numbers(192, 168, 0, 1)), "192.168.0.1");
}

TEST(codec, message_text)
{
    str m("\r\n\r\nINVITE x SIP/2.0\r\nA: b\r\n\r\nbody");
    EXPECT_EQ(m.skip_blank_prefix(), 4);
    EXPECT_EQ(m.find_header_end(), 30);   // just before "body"
    EXPECT_EQ(to_std(get_message_body(m)), "body");
    EXPECT_EQ(to_std(get_message_headers(m)), "INVITE x SIP/2.0\r\nA: b\r\n\r\n");

    str lf("HTTP/1.1 200 OK\nA: b\n\nrest\n\n");
    EXPECT_EQ(to_std(get_message_body(lf)), "rest\n\n");
    EXPECT_EQ(to_std(get_message_headers(lf)), "HTTP/1.1 200 OK\nA: b\n\n");

    // CR LF followed by a lone LF: found at its LF LF.
    str mixed("A: b\r\n\nx");
    EXPECT_EQ(mixed.find_header_end(), 7);

    str none("A: b\r\nC: d\r\n");
    EXPECT_EQ(none.find_header_end(), 0);
    EXPECT_TRUE(get_message_body(none).is_empty());
    EXPECT_TRUE(get_message_headers(none).is_empty());
    EXPECT_EQ(str("").find_header_end(), 0);
    EXPECT_EQ(str(" \t").skip_blank_prefix(), 2);
}

TEST(codec, take_hex_group)
{
    const unsigned char raw[] = {0xab, 0xcd, 0x12, 0x34, 0x56};
    str bytes(raw, 5);
    EXPECT_EQ(to_std(take_hex_group(bytes, 0xffff, 0)), "abcd");
    EXPECT_EQ(bytes.length(), 3);
    EXPECT_EQ(to_std(take_hex_group(bytes, 0x0fff, 0x4000)), "4234");
    EXPECT_EQ(to_std(take_hex_group(bytes, 0xffff, 0)), "0056");
    EXPECT_TRUE(bytes.is_empty());
}
