#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/mutex.h"
#include "core/random.h"
#include "core/str.h"
#include "core/text_util.h"
#include "core/ip_address.h"
#include "peer.h"
#include "support/std_text.h"

namespace {

std::vector<std::string> to_std(const str_vector& v)
{
    std::vector<std::string> out;
    for (const str& s : v)
        out.push_back(to_std(s));
    return out;
}

template <typename container>
std::vector<std::string> to_std_seq(const container& c)
{
    std::vector<std::string> out;
    for (const str& s : c)
        out.push_back(to_std(s));
    return out;
}

using strings = std::vector<std::string>;

} // namespace

TEST(text_util, split)
{
    EXPECT_EQ(to_std(str_split(str("a,,b"), ',')), (strings{"a", "", "b"}));
    EXPECT_EQ(to_std(str_split(str(""), ',')), (strings{""}));
    EXPECT_EQ(to_std(str_split(str(",a,"), ',')), (strings{"", "a", ""}));
    EXPECT_EQ(to_std(str_split_str(str("a::b::::c"), str("::"))), (strings{"a", "b", "", "c"}));
    EXPECT_EQ(to_std(str_split_str(str("aaa"), str("aa"))), (strings{"", "a"}));
    EXPECT_EQ(to_std(str_split_str(str("abc"), str(""))), (strings{"a", "b", "c"}));
    EXPECT_EQ(to_std(str_split_str(str("abc"), str("x"))), (strings{"abc"}));
    EXPECT_EQ(to_std(str_words(str("  sales 17\t x  "), str(" "))), (strings{"sales", "17\t", "x"}));
    EXPECT_EQ(to_std(str_words(str("a/b c//"), str("/ "))), (strings{"a", "b", "c"}));
    EXPECT_EQ(to_std(str_words(str("   "), str(" "))), (strings{}));
    EXPECT_EQ(to_std(str_words(str(""), str(" "))), (strings{}));
    EXPECT_EQ(to_std_seq(str_split_list(str(",a,,b,"), ',')), (strings{"a", "b"}));
    EXPECT_EQ(to_std_seq(str_split_list(str(",,,"), ',')), (strings{}));
    EXPECT_EQ(to_std_seq(str_split_set(str("b a b"), ' ')), (strings{"a", "b"}));
    EXPECT_TRUE(str_list_contains(str("x, y,z"), str("z"), ','));
    EXPECT_TRUE(str_list_contains(str("x, y,z"), str(" y"), ','));
    EXPECT_FALSE(str_list_contains(str("x, y,z"), str("y"), ','));
}

TEST(text_util, join)
{
    EXPECT_EQ(to_std(str_join({str("a"), str(), str("b")}, ',')), "a,,b");
    EXPECT_EQ(to_std(str_join({}, ',')), "");
    EXPECT_EQ(to_std(str_join({str("only")}, ',')), "only");
    EXPECT_EQ(to_std(str_join_with({str("a"), str("b")}, str(", "))), "a, b");
    EXPECT_EQ(to_std(str_join_list({str(), str("b")}, ',')), "b");
    EXPECT_EQ(to_std(str_join_list({str("a"), str(), str("b")}, ',')), "a,,b");
    EXPECT_EQ(to_std(str_join_list_space({str("a"), str("b")})), "a b");
    EXPECT_EQ(to_std(str_join_set_space(str_split_set(str("b a b"), ' '))), "a b");
    EXPECT_EQ(to_std(str_join_set(str_split_set(str("c,a"), ','), ';')), "a;c");
}

TEST(text_util, random_values)
{
    str id = random_id(64);
    ASSERT_EQ(id.length(), 64);
    for (int i = 0; i < id.length(); i++)
        EXPECT_NE(std::strchr("0123456789abcdefghijklmnopqrstuvwxyz", id.at(i)), nullptr);
    EXPECT_TRUE(random_id(0).is_empty());
    EXPECT_EQ(random_bytes(16).length(), 16);
    EXPECT_NE(to_std(random_bytes(16)), to_std(random_bytes(16)));
    for (int i = 0; i < 1000; i++) {
        uint32_t v = random_range(10, 13);
        EXPECT_GE(v, 10u);
        EXPECT_LT(v, 13u);
        EXPECT_GE(random_int(), 0);
    }
    EXPECT_EQ(random_range(5, 5), 5u);
}

namespace {

void fixed_source(void* out, size_t len)
{
    std::memset(out, 0x41, len);
}

} // namespace

TEST(text_util, random_values_come_from_the_one_source)
{
    set_random_source(fixed_source);
    str bytes = random_bytes(3);
    int n = random_int();
    set_random_source(nullptr);
    EXPECT_EQ(to_std(bytes), "AAA");
    EXPECT_EQ(n, int(0x41414141u >> 1));
}

TEST(text_util, uuid_from_bytes)
{
    str zeros(char(0), 20);
    EXPECT_EQ(to_std(uuid_from_bytes(zeros)), "00000000-0000-4000-8000-000000000000");
    EXPECT_EQ(zeros.length(), 4);
    str ones(char(0xff), 16);
    EXPECT_EQ(to_std(uuid_from_bytes(ones)), "ffffffff-ffff-4fff-bfff-ffffffffffff");

    // Python's uuid module reads each as an RFC 4122 version-4 UUID.
    std::string lines;
    for (int i = 0; i < 50; i++) {
        str b = random_bytes(16);
        lines += to_std(uuid_from_bytes(b)) + "\n";
    }
    std::string verdict = peer_run(
        "python3 -c \"import sys,uuid\n"
        "bad=[l for l in sys.stdin.read().split() if (lambda u: u.version!=4 or u.variant!=uuid.RFC_4122 or str(u)!=l)(uuid.UUID(l))]\n"
        "print(len(bad))\"",
        lines);
    EXPECT_EQ(verdict, "0\n");
}

TEST(text_util, address_in_list_agrees_with_python_ipaddress)
{
    struct entry {
        const char* address;
        const char* list;
    } cases[] = {
        {"10.1.2.3", "192.168.0.0/16 10.0.0.0/8"},
        {"10.1.2.3", "10.1.2.4"},
        {"10.1.2.3", "10.1.2.3"},
        {"127.0.0.1", "LOCALHOST"},
        {"127.0.0.2", "localhost"},
        {"::1", "localhost"},
        {"::2", "localhost"},
        {"8.8.8.8", "0.0.0.0/0"},
        {"8.8.8.8", "8.8.8.0/24"},
        {"8.8.9.8", "8.8.8.0/23"},
        {"8.8.10.8", "8.8.8.0/23"},
        {"192.168.1.77", "192.168.1.64/26"},
        {"192.168.1.128", "192.168.1.64/26"},
        {"192.168.1.1", "192.168.1.1/32"},
        {"192.168.1.2", "192.168.1.1/32"},
        {"172.31.255.255", "172.16.0.0/12"},
        {"172.32.0.0", "172.16.0.0/12"},
        {"1.2.3.4", "  1.2.3.4  "},
        {"1.2.3.4", ""},
        {"2001:db8::1", "2001:db8::/64"},
        {"2001:db8:0:1::1", "2001:db8::/64"},
        {"2001:db8::1", "2001:DB8::1"},
        {"2001:db8::1", "::/0"},
        {"fe80::1:2", "fe80::/10"},
        {"fec0::1", "fe80::/10"},
        {"::1", "::1/128"},
        {"10.0.0.1", "::/0"},
        {"10.0.0.1", "::ffff:10.0.0.0/104"},
        {"2001:db8::1", "0.0.0.0/0"},
        {"2001:db8::1", "10.0.0.0/8 2001:db8::1/127"},
        {"2001:db8::2", "2001:db8::1/127"},
        {"2001:db8:ffff:ffff:ffff:ffff:ffff:ffff", "2001:db8::/32"},
    };
    std::string input;
    for (const entry& c : cases)
        input += std::string(c.address) + "|" + c.list + "\n";
    std::string expected = peer_run(
        "python3 -c \"import sys,ipaddress\n"
        "for line in sys.stdin.read().splitlines():\n"
        "  addr,lst=line.split('|'); a=ipaddress.ip_address(addr); r=0\n"
        "  for e in lst.split(' '):\n"
        "    e=e.lower()\n"
        "    if not e: continue\n"
        "    if '/' in e: n=ipaddress.ip_network(e,strict=False); hit=(n.version==a.version and a in n)\n"
        "    elif e=='localhost': hit=(a in (ipaddress.ip_address('127.0.0.1'),ipaddress.ip_address('::1')))\n"
        "    else: hit=(ipaddress.ip_address(e)==a)\n"
        "    if hit: r=1; break\n"
        "  print(r)\"",
        input);
    ASSERT_EQ(expected.size(), 2 * (sizeof cases / sizeof cases[0])) << expected;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        int ours = address_in_list(parse_ip(str(cases[i].address)), str(cases[i].list));
        EXPECT_EQ(ours, expected[2 * i] - '0') << cases[i].address << " in " << cases[i].list;
    }
}

TEST(text_util, address_list_entries_without_a_number_match_nothing)
{
    logging_active = true;
    set_log_level(fac_general, str("5"));
    set_log_length(100);
    clear_log();
    // Read as a number "x" would give /0, which admits every address.
    EXPECT_EQ(address_in_list(parse_ip(str("8.8.8.8")), str("10.0.0.0/x")), 0);
    EXPECT_EQ(address_in_list(parse_ip(str("10.0.0.5")), str("10.0.0.0/8x")), 0);
    EXPECT_EQ(address_in_list(parse_ip(str("10.0.0.5")), str("10.0.0.0/x 10.0.0.5")), 1);
    // Unusable numbers compare the address exactly.
    EXPECT_EQ(address_in_list(parse_ip(str("10.0.0.0")), str("10.0.0.0/33")), 1);
    EXPECT_EQ(address_in_list(parse_ip(str("10.0.0.1")), str("10.0.0.0/33")), 0);
    EXPECT_EQ(address_in_list(parse_ip(str("10.0.0.1")), str("10.0.0.0/")), 0);
    // A word that is no address matches nothing: read as one, "gateway"
    // was 0.0.0.0, and an octet past 255 another address.
    struct {
        const char* address;
        const char* list;
    } no_address[] = {
        {"0.0.0.0", "gateway"},          {"10.0.0.44", "10.0.0.300"},  {"10.0.0.44", "10.0.0.300/32"},
        {"127.0.0.2", "127.0.0.2.5"},    {"10.0.0.1", "10.0.0"},       {"231.1.1.1", "999.1.1.1"},
        {"10.0.0.1", "user:secret"},
    };
    for (const auto& c : no_address)
        EXPECT_EQ(address_in_list(parse_ip(str(c.address)), str(c.list)), 0) << c.address << " in " << c.list;
    EXPECT_EQ(address_in_list(parse_ip(str("10.0.0.44")), str("10.0.0.300 10.0.0.44")), 1);
    EXPECT_EQ(address_in_list(parse_ip(str("2001:db8::1")), str("[2001:db8::1]")), 1);

    log_mutex.lock("test", 1);
    int warnings = 0;
    for (const log_entry& e : global_log_state().records)
        if (to_std(e.text).find("10.0.0.0/x") != std::string::npos)
            warnings++;
    log_mutex.unlock("test", 2);
    EXPECT_EQ(warnings, 2);
    logging_active = false;
}

TEST(text_util, wrap_text)
{
    EXPECT_EQ(to_std(wrap_text(str("one two three four"), 9)), "one two\r\nthree\r\nfour\r\n");
    EXPECT_EQ(to_std(wrap_text(str("a\n\nb"), 10)), "a\r\n\r\nb\r\n");
    // A bullet's continuation lines hang two blanks deeper.
    EXPECT_EQ(to_std(wrap_text(str("  - alpha beta gamma"), 14)),
              "  - alpha beta\r\n    gamma\r\n");
    EXPECT_EQ(to_std(wrap_text(str("o item text here"), 10)), "o item\r\n  text\r\n  here\r\n");
    // An unbreakable word stands alone and overruns.
    EXPECT_EQ(to_std(wrap_text(str("abcdefghijkl xy"), 5)), "abcdefghijkl\r\nxy\r\n");
    EXPECT_EQ(to_std(wrap_text(str(""), 5)), "");
}

TEST(text_util, fold_text)
{
    std::string hundred(100, 'x');
    std::string folded = to_std(fold_text(str(hundred.c_str()), 60));
    EXPECT_EQ(folded, std::string(60, 'x') + "\r\n  " + std::string(40, 'x'));

    std::string text = "SUMMARY:Meeting about the quarterly numbers and the plan for the next year";
    std::string out = to_std(fold_text(str(text.c_str()), 30));
    EXPECT_NE(out.substr(out.size() - 2), "\r\n");
    // Unfolding (CR LF and one blank removed) restores the text.
    std::string unfolded;
    for (size_t i = 0; i < out.size(); i++) {
        if (out.compare(i, 3, "\r\n ") == 0) {
            i += 2;
            continue;
        }
        unfolded += out[i];
    }
    EXPECT_EQ(unfolded, text);
    for (size_t start = 0, end; start < out.size(); start = end + 2) {
        end = out.find("\r\n", start);
        if (end == std::string::npos)
            end = out.size();
        EXPECT_LE(end - start, 30u);
    }
    EXPECT_EQ(to_std(fold_text(str("short"), 60)), "short");
}

TEST(text_util, is_host_name)
{
    for (const char* literal : {"192.168.1.1", "[::1]", "fe80::1", "0.0.0.0", "::"})
        EXPECT_EQ(is_host_name(str(literal)), 0) << literal;
    for (const char* host : {"gateway", "1.2.3.4.5", "256.1.1.1", "", "sip.example.com", "fe80:1", "1.2.3"})
        EXPECT_EQ(is_host_name(str(host)), 1) << host;
}

TEST(text_util, numbers_and_uris)
{
    struct {
        const char* in;
        const char* out;
    } increments[] = {{"9", "10"}, {"99", "100"}, {"ab12", "ab13"}, {"ab", "ab"}, {"", "1"},
                      {"x9", "x9"}, {"x8", "x9"}, {"0", "1"}, {"1299", "1300"}};
    for (const auto& c : increments)
        EXPECT_EQ(to_std(str_increment_number(str(c.in))), c.out) << c.in;
    EXPECT_EQ(str_ms_to_seconds(str("1500")), 2);
    EXPECT_EQ(str_ms_to_seconds(str("1499")), 1);
    EXPECT_EQ(str_ms_to_seconds(str("")), 0);
    EXPECT_EQ(to_std(strip_uri_scheme(str("sip:alice@example.com"))), "alice@example.com");
    EXPECT_EQ(to_std(strip_uri_scheme(str("sip:alice@example.com:5060"))), "alice@example.com");
    EXPECT_EQ(to_std(strip_uri_scheme(str("alice"))), "alice");
}

TEST(text_util, utf8_to_html_entities)
{
    EXPECT_EQ(to_std(utf8_to_html_entities(str("a\xc3\xa9z"))), "a&#233;z");
    EXPECT_EQ(to_std(utf8_to_html_entities(str("\xe2\x82\xac"))), "&#8364;");
    EXPECT_EQ(to_std(utf8_to_html_entities(str("\xf0\x9f\x98\x80"))), "&#128512;");
    EXPECT_EQ(to_std(utf8_to_html_entities(str("\xc3x!"))), "!");   // broken pair dropped
    EXPECT_EQ(to_std(utf8_to_html_entities(str("ok\xe2\x82"))), "ok");  // cut short by the end
}
