#include "core/ip_address.h"
#include "sip/sip_transport.h"

#include "core/format.h"
#include "core/str.h"

#include <gtest/gtest.h>
#include <netinet/in.h>

#include <map>
#include <string>
#include <vector>

namespace {

std::string s(const str& v)
{
    return std::string(v.data(), static_cast<size_t>(v.length()));
}

// Address bytes as lower-case hex, for readable expectations.
std::string hex(const str& v)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < v.length(); i++) {
        out += digits[v.at(i) >> 4];
        out += digits[v.at(i) & 15];
    }
    return out;
}

} // namespace

TEST(ip_address, parse_ip_table)
{
    struct parse_case {
        const char* text;
        const char* bytes; // hex
    };
    const std::vector<parse_case> cases = {
        {"", "00000000"},
        {"1.2.3.4", "01020304"},
        {"1.2.3.4:5060", "01020304"},
        {"1.2.3.300", "0102032c"},
        {"1.2.3.-1", "010203ff"},
        {"010.001.000.255", "0a0100ff"},
        {"999.1.1.1", "e7010101"},
        {"1.2.3.4.5", "01020304"},
        {"10.1", "0a010000"},
        {"..1..2.3.4", "01020304"},
        {" 192.168.0.1", "c0a80001"},
        {"host.example.com", "00000000"},
        {"localhost", "00000000"},
        {"[]", "00000000"},
        {"[1.2.3.4]", "01020304"},
        {"::", "00000000000000000000000000000000"},
        {"::1", "00000000000000000000000000000001"},
        {"[::1]", "00000000000000000000000000000001"},
        {"[[::1]]", "00000000000000000000000000000001"},
        {"1::", "00010000000000000000000000000000"},
        {"1:2::3", "00010002000000000000000000000003"},
        {"fe80::1", "fe800000000000000000000000000001"},
        {"2001:DB8::1", "20010db8000000000000000000000001"},
        {"1:2:3", "00010000000000000000000000020003"},
        {"1:2:3:4:5:6:7:8", "00010002000300040005000600070008"},
        {"::ffff:1.2.3.4", "000000000000000000000000ffff0304"},
        {"1:2:3:4:5:6:7:8:9", "000100020003000400050006000700080009"},
        {"12345::", "23450000000000000000000000000000"},
        {"g::z", "00000000000000000000000000000000"},
    };
    for (const parse_case& c : cases)
        EXPECT_EQ(hex(parse_ip(c.text)), c.bytes) << c.text;
}

// Four groups of digits are read straight from the bytes; in brackets the
// same text goes the general way, field by field. Both must agree, on the
// texts that take the direct reading and on those just outside it.
TEST(ip_address, dotted_quads_read_as_the_general_reader_reads_them)
{
    for (const char* text : {"1.2.3.4", "0.0.0.0", "255.255.255.255", "127.0.0.1", "010.001.000.255", "999.999.999.999",
                             "1234.1.1.1", "1.2.3.4.5", "1.2.3.", ".1.2.3", "1..2.3", "1.2.3.4 ", " 1.2.3.4",
                             "1.2.3.a", "1.2.3.-1", "1.2.3.+4", "1.2.3", "1.2.3.0004", "12.34.56.78"}) {
        const str plain(text);
        const str bracketed = str("[") + plain + "]";
        EXPECT_EQ(hex(parse_ip(plain)), hex(parse_ip(bracketed))) << text;
    }
}

TEST(ip_address, text_forms)
{
    struct print_case {
        const char* address;
        int port;
        const char* text;        // ip_address::to_string
        const char* bracketed;   // ip_to_string with bracket set
    };
    const std::vector<print_case> cases = {
        {"10.0.0.1", 5060, "10.0.0.1:5060", "10.0.0.1"},
        {"0.0.0.0", 0, "0.0.0.0:0", "0.0.0.0"},
        {"255.255.255.255", 65535, "255.255.255.255:65535", "255.255.255.255"},
        {"1.20.100.9", 100, "1.20.100.9:100", "1.20.100.9"},
        {"2001:db8:0:0:0:0:0:1", 5061, "[2001:db8::1]:5061", "[2001:db8::1]"},
        {"::", 1, "[::]:1", "[::]"},
        {"::1", 5060, "[::1]:5060", "[::1]"},
        {"1:0:2:3:4:5:6:7", 2, "[1::2:3:4:5:6:7]:2", "[1::2:3:4:5:6:7]"},
        {"1:0:0:2:0:0:0:3", 3, "[1:0:0:2::3]:3", "[1:0:0:2::3]"},
        {"1:0:0:2:0:0:3:4", 4, "[1::2:0:0:3:4]:4", "[1::2:0:0:3:4]"},
        {"1:2:3:4:5:6:7:8", 5, "[1:2:3:4:5:6:7:8]:5", "[1:2:3:4:5:6:7:8]"},
        {"fe80::abcd:0", 6, "[fe80::abcd:0]:6", "[fe80::abcd:0]"},
        {"1:2:3:4:5:6:7:8:9", 7, "0.0.0.0:7", "0.0.0.0"},
    };
    for (const print_case& c : cases) {
        ip_address a(parse_ip(c.address), c.port);
        EXPECT_EQ(s(a.to_string()), c.text) << c.address;
        EXPECT_EQ(s(ip_to_string(a.ip, true)), c.bracketed) << c.address;
        EXPECT_EQ(s(format("%s", format_arg_ip(a))), c.text) << c.address;
    }
    EXPECT_EQ(s(ip_address().to_string()), "0.0.0.0:0");
    EXPECT_EQ(s(ip_address(str("ab"), -1).to_string()), "0.0.0.0:-1");
    EXPECT_EQ(s(ip_address(str(), INT32_MIN).to_string()), "0.0.0.0:-2147483648");
    EXPECT_EQ(s(ip_address(str(), INT32_MAX).to_string()), "0.0.0.0:2147483647");
    EXPECT_EQ(s(ip_to_string(parse_ip("2001:DB8::1"), false)), "2001:db8::1");
    EXPECT_EQ(s(ip_to_string(ipv4_any, true)), "0.0.0.0");
    EXPECT_EQ(s(ip_to_string(ipv6_any, true)), "[::]");
    EXPECT_EQ(ipv4_any.length(), 4);
    EXPECT_EQ(ipv6_any.length(), 16);
}

TEST(ip_address, is_ipv4_text)
{
    struct text_case {
        const char* text;
        bool ipv4;
    };
    const std::vector<text_case> cases = {
        {"1.2.3.4", true},     {" 1.2.3.4", true},   {"1.2.3.4.", true},  {"0.0.0.0", true},
        {"1.2.3", false},      {"1.2.3.4.5", false}, {"1.2.3.256", false}, {"a.b.c.d", false},
        {"1.2.3.-1", false},   {"", false},          {"::1", false},       {"1.2.3.4:5", false},
    };
    for (const text_case& c : cases)
        EXPECT_EQ(is_ipv4_text(c.text), c.ipv4) << c.text;
}

TEST(ip_address, state_and_order)
{
    EXPECT_TRUE(ip_address().is_empty());
    EXPECT_TRUE(ip_address(parse_ip("1.2.3.4"), 0).is_empty());
    EXPECT_TRUE(ip_address(str(), 5060).is_empty());
    ip_address a(parse_ip("1.2.3.4"), 5060);
    EXPECT_FALSE(a.is_empty());
    ip_address b = a;
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a.differs(b));
    b.port = 5061;
    EXPECT_TRUE(a.differs(b));
    b.clear();
    EXPECT_TRUE(b.is_empty());
    EXPECT_TRUE(b.ip.is_empty());

    // The port decides first, then the bytes, unsigned, a prefix first.
    ip_address low(parse_ip("192.168.0.1"), 5060);
    ip_address high(parse_ip("10.0.0.1"), 5061);
    EXPECT_TRUE(low < high);
    EXPECT_FALSE(high < low);
    EXPECT_TRUE(ip_address(parse_ip("1.2.3.4"), 1) < ip_address(parse_ip("200.0.0.0"), 1));
    EXPECT_TRUE(ip_address(str("\x01", 1), 1) < ip_address(str("\x01\x00", 2), 1));
    EXPECT_TRUE(ip_address(parse_ip("::1"), -1) < ip_address(parse_ip("1.1.1.1"), 0));
    std::map<ip_address, int> by_address;
    by_address[a] = 1;
    by_address[ip_address(parse_ip("1.2.3.4"), 5060)] = 2;
    EXPECT_EQ(by_address.size(), 1u);
}

TEST(ip_address, socket_addresses)
{
    sockaddr_in in4;
    ip_address(parse_ip("192.0.2.7"), 5060).to_sockaddr_in(in4);
    EXPECT_EQ(in4.sin_family, AF_INET);
    EXPECT_EQ(ntohs(in4.sin_port), 5060);
    EXPECT_EQ(ntohl(in4.sin_addr.s_addr), 0xC0000207u);
    ip_address(str(), 1).to_sockaddr_in(in4);
    EXPECT_EQ(in4.sin_addr.s_addr, 0u);

    sockaddr_in6 in6;
    ip_address(parse_ip("2001:db8::5"), 443).to_sockaddr_in6(in6);
    EXPECT_EQ(in6.sin6_family, AF_INET6);
    EXPECT_EQ(ntohs(in6.sin6_port), 443);
    EXPECT_EQ(in6.sin6_addr.s6_addr[0], 0x20);
    EXPECT_EQ(in6.sin6_addr.s6_addr[15], 5);
    ip_address(parse_ip("1.2.3.4"), 1).to_sockaddr_in6(in6);
    for (unsigned char b : in6.sin6_addr.s6_addr)
        EXPECT_EQ(b, 0);
}

TEST(ip_address, address_classes)
{
    struct class_case {
        const char* address;
        bool is_private;
        bool is_public;
    };
    const std::vector<class_case> cases = {
        {"10.1.2.3", true, false},        {"172.16.0.1", true, false},
        {"172.31.255.255", true, false},  {"172.32.0.1", false, true},
        {"172.15.0.1", false, true},      {"192.168.1.1", true, false},
        {"169.254.1.1", true, true},      {"0.0.0.0", true, false},
        {"255.255.255.255", true, false}, {"127.0.0.1", false, false},
        {"127.0.0.2", false, true},       {"8.8.8.8", false, true},
    };
    for (const class_case& c : cases) {
        EXPECT_EQ(is_private_ip(parse_ip(c.address)), c.is_private) << c.address;
        EXPECT_EQ(is_public_ip(parse_ip(c.address)), c.is_public) << c.address;
    }
    EXPECT_TRUE(is_private_ip(str())); // missing bytes read as 0.0.0.0
    EXPECT_TRUE(is_link_local_ipv4(169, 254, 0, 1));
    EXPECT_FALSE(is_link_local_ipv4(169, 253, 0, 1));
}

TEST(ip_address, to_transport_string)
{
    struct row {
        int kind;
        const char* address;
        int port;
        const char* text;
    };
    const row rows[] = {
        {1, "10.0.0.5", 5060, "udp:10.0.0.5:5060"},
        {2, "192.0.2.1", 5060, "tcp:192.0.2.1:5060"},
        {3, "2001:db8::1", 5061, "tls:[2001:db8::1]:5061"},
        {1, "::1", 5060, "udp:[::1]:5060"},
        {0, "10.0.0.5", 5060, ":10.0.0.5:5060"},
        {7, "10.0.0.5", 5060, ":10.0.0.5:5060"},
        {2, "", 0, "tcp:0.0.0.0:0"},
        {1, "1.20.100.9", -5, "udp:1.20.100.9:-5"},
    };
    for (const row& r : rows) {
        const ip_address address(parse_ip(str(r.address)), r.port);
        const str text = address.to_transport_string(sip_transport(r.kind));
        EXPECT_EQ(std::string(text.data(), text.length()), r.text) << r.address;
    }
}
