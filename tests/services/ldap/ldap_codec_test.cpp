// The directory server's BER framing, DN escapes and comparisons, and the
// TFTP helpers, as tables of cases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/str.h"
#include "services/ldap/ber.h"
#include "services/ldap/ldap_controls.h"
#include "services/ldap/ldap_filter.h"
#include "services/ldap/ldap_search.h"
#include "services/tftp/tftp_server.h"

namespace {

str bytes(const std::vector<int>& list)
{
    str out;
    for (int b : list)
        out.append_char(char(b));
    return out;
}

TEST(ber_take, length_forms)
{
    struct row {
        std::vector<int> head;  // tag and length bytes
        int value_bytes;        // bytes of value that follow
        ber_status status;
        int length;             // of the value when complete
    };
    const row rows[] = {
        {{0x04, 0x03}, 3, ber_status::complete, 3},
        {{0x04, 0x03}, 2, ber_status::incomplete, 0},
        {{0x04, 0x81, 0xc8}, 200, ber_status::complete, 200},
        {{0x04, 0x81, 0xc8}, 199, ber_status::incomplete, 0},
        {{0x04, 0x82, 0x01, 0x00}, 256, ber_status::complete, 256},
        {{0x04, 0x84, 0x00, 0x00, 0x00, 0x02}, 2, ber_status::complete, 2},
        {{0x04, 0x82}, 0, ber_status::incomplete, 0},
        {{0x04}, 0, ber_status::incomplete, 0},
        // The indefinite form and more than four length bytes end framing.
        {{0x30, 0x80}, 4, ber_status::invalid, 0},
        {{0x30, 0x85, 0, 0, 0, 0, 1}, 1, ber_status::invalid, 0},
        // Beyond the limit of 1000 bytes.
        {{0x30, 0x82, 0x03, 0xe9}, 0, ber_status::invalid, 0},
        {{0x30, 0x84, 0xff, 0xff, 0xff, 0xff}, 0, ber_status::invalid, 0},
    };
    for (const row& r : rows) {
        // Bytes after the element only where it is whole.
        str buffer = bytes(r.head) + str('x', r.value_bytes);
        if (r.status == ber_status::complete)
            buffer.append(str("after"));
        const str before = buffer;
        unsigned char tag = 0;
        str value;
        const ber_status status = ber_take(buffer, tag, value, 1000);
        ASSERT_EQ(int(status), int(r.status)) << r.head.size() << " " << r.value_bytes;
        if (status == ber_status::complete) {
            EXPECT_EQ(tag, r.head[0]);
            EXPECT_EQ(value.length(), r.length);
            EXPECT_TRUE(buffer == "after");
        } else {
            EXPECT_TRUE(buffer == before);
        }
    }
}

TEST(ber_tlv, length_encodings_read_back)
{
    struct row {
        int length;
        std::vector<int> head;
    };
    const row rows[] = {
        {0, {0x04, 0x00}},
        {127, {0x04, 0x7f}},
        {128, {0x04, 0x81, 0x80}},
        {255, {0x04, 0x81, 0xff}},
        {256, {0x04, 0x82, 0x01, 0x00}},
        {65535, {0x04, 0x82, 0xff, 0xff}},
        {65536, {0x04, 0x84, 0x00, 0x01, 0x00, 0x00}},
    };
    for (const row& r : rows) {
        const str value('v', r.length);
        str encoded = ber_tlv(0x04, value);
        EXPECT_TRUE(encoded.left(int(r.head.size())) == bytes(r.head)) << r.length;
        unsigned char tag = 0;
        str back;
        ASSERT_TRUE(ber_read_tlv(encoded, tag, back));
        EXPECT_TRUE(back == value);
        EXPECT_TRUE(encoded.is_empty());
    }
}

TEST(dn_escape, values_and_back)
{
    struct row {
        const char* plain;
        const char* escaped;
    };
    const row rows[] = {
        {"Ann Smith", "Ann Smith"},
        {"Smith, Ann", "Smith\\, Ann"},
        {"Ann ", "Ann\\ "},
        {" Ann", "\\ Ann"},
        {"#1", "\\#1"},
        {"a=b+c", "a\\=b\\+c"},
        {"a=b", "a=b"},  // "=" alone needs no escaping
        {"x<y>\"z\";\\", "x\\<y\\>\\\"z\\\"\\;\\\\"},
    };
    for (const row& r : rows) {
        EXPECT_TRUE(dn_escape_value(str(r.plain)) == r.escaped) << r.plain;
        EXPECT_TRUE(dn_unescape(str(r.escaped)) == r.plain) << r.escaped;
    }
    EXPECT_TRUE(dn_unescape(str("end\\")) == "end\\");
}

TEST(ldap_compare, comparisons)
{
    using c = ldap_comparison;
    struct row {
        c comparison;
        const char* value;
        const char* assertion;
        bool expected;
    };
    const row rows[] = {
        {c::equal, "ann", "ann", true},       {c::equal, "", "", true},
        {c::equal, "ann", "an", false},       {c::starts_with, "jane", "ja", true},
        {c::starts_with, "ja", "jane", false}, {c::contains, "jane", "an", true},
        {c::contains, "", "", false},         {c::contains, "x", "", true},
        {c::ends_with, "jane", "ne", true},   {c::ends_with, "jane", "ja", false},
        {c::at_least, "b", "a", true},        {c::at_least, "a", "ab", false},
        {c::at_most, "a", "ab", true},        {c::at_most, "b", "a", false},
        {c::present, "", "", false},          {c::present, "x", "", true},
    };
    for (const row& r : rows)
        EXPECT_EQ(ldap_compare(r.comparison, str(r.value), str(r.assertion)), r.expected)
            << int(r.comparison) << " " << r.value << " " << r.assertion;
}

TEST(ldap_filter_text, readable_forms)
{
    auto ava = [](int tag, const char* d, const char* v) {
        return ber_tlv(static_cast<unsigned char>(tag), ber_tlv(0x04, str(d)) + ber_tlv(0x04, str(v)));
    };
    const str eq = ava(0xa3, "cn", "Ann");
    const str initial = ber_tlv(0xa4, ber_tlv(0x04, str("cn")) + ber_tlv(0x30, ber_tlv(0x80, str("J"))));
    EXPECT_TRUE(ldap_filter_text(0xa3, eq.substr_from(2)) == "cn=Ann");
    EXPECT_TRUE(ldap_filter_text(0xa4, initial.substr_from(2)) == "cn=J*");
    EXPECT_TRUE(ldap_filter_text(0x87, str("sn")) == "sn=*");
    EXPECT_TRUE(ldap_filter_text(0xa0, eq + ber_tlv(0x87, str("sn"))) == "(&(cn=Ann)(sn=*))");
    EXPECT_TRUE(ldap_filter_text(0xa8, str()) == "???");
}

TEST(ldap_search_budget, clock_every_hundredth)
{
    int64_t counter = 0;
    const time_ns long_ago(time_ns::now().value - int64_t(1000000000));
    for (int i = 1; i < 100; i++)
        EXPECT_TRUE(ldap_search_budget(counter, long_ago));
    EXPECT_FALSE(ldap_search_budget(counter, long_ago));
    EXPECT_TRUE(ldap_search_budget(counter, long_ago));
    int64_t fresh = 99;
    EXPECT_TRUE(ldap_search_budget(fresh, time_ns::now()));
}

TEST(ldap_controls, read_for_each_operation)
{
    auto control = [](const char* type, int critical, const str& value, bool with_value) {
        str content = ber_tlv(0x04, str(type));
        if (critical >= 0)
            content.append(ber_tlv(0x01, str(char(critical ? 0xff : 0), 1)));
        if (with_value)
            content.append(ber_tlv(0x04, value));
        return ber_tlv(0x30, content);
    };
    auto paging = [](int size, const char* cookie) {
        return ber_tlv(0x30, ber_tlv(0x02, ldap_integer_bytes(size)) + ber_tlv(0x04, str(cookie)));
    };
    const char* paged = "1.2.840.113556.1.4.319";
    const char* sort = "1.2.840.113556.1.4.473";
    struct row {
        const char* what;
        str rest;  // what follows the operation
        int operation;
        bool malformed, refused, paging_asked;
        int64_t page_size;
    };
    const row rows[] = {
        {"no controls", str(), 3, false, false, false, 0},
        {"paging on a search", ber_tlv(0xa0, control(paged, -1, paging(2, ""), true)), 3, false, false, true, 2},
        {"paging marked critical on a search", ber_tlv(0xa0, control(paged, 1, paging(500, "c"), true)), 3, false,
         false, true, 500},
        {"paging on a bind, not critical: ignored", ber_tlv(0xa0, control(paged, 0, paging(2, ""), true)), 0, false,
         false, false, 0},
        {"paging on a bind, critical: refused", ber_tlv(0xa0, control(paged, 1, paging(2, ""), true)), 0, false,
         true, false, 0},
        {"sort, critical", ber_tlv(0xa0, control(sort, 1, str("x"), true)), 3, false, true, false, 0},
        {"sort, not critical", ber_tlv(0xa0, control(sort, 0, str("x"), true)), 3, false, false, false, 0},
        {"an unknown control without criticality", ber_tlv(0xa0, control("1.2.3", -1, str(), false)), 3, false,
         false, false, 0},
        {"a paging value that does not read", ber_tlv(0xa0, control(paged, 0, str("xx"), true)), 3, true, false,
         false, 0},
        {"a negative page size", ber_tlv(0xa0, control(paged, 0, ber_tlv(0x30, ber_tlv(0x02, str("\xff", 1)) +
                                                                           ber_tlv(0x04, str())),
                                                       true)),
         3, true, false, false, 0},
        {"not a controls element", ber_tlv(0x30, str()), 3, true, false, false, 0},
        {"a control cut short", ber_tlv(0xa0, str("\x30\x05\x04", 3)), 3, true, false, false, 0},
    };
    for (const row& r : rows) {
        const ldap_request_controls c = ldap_read_controls(r.rest, r.operation);
        EXPECT_EQ(c.malformed, r.malformed) << r.what;
        EXPECT_EQ(c.refused, r.refused) << r.what;
        EXPECT_EQ(c.paging.asked, r.paging_asked) << r.what;
        EXPECT_EQ(c.paging.page_size, r.page_size) << r.what;
    }
    // The answer's control carries the size and the cookie as given.
    EXPECT_TRUE(ldap_paging_response_controls(200, str("next")) ==
                ber_tlv(0xa0, control(paged, -1, paging(200, "next"), true)));
    for (const int64_t n : {int64_t(0), int64_t(127), int64_t(128), int64_t(65535), int64_t(2147483647)})
        EXPECT_EQ(ldap_integer_value(ldap_integer_bytes(n)), n) << n;
    EXPECT_TRUE(ldap_integer_bytes(128) == str("\x00\x80", 2));
}

TEST(tftp_helpers, names_end_at_the_nul)
{
    EXPECT_TRUE(text_before_nul(str("a.cfg", 5) + str(char(0), 1) + str("octet")) == "a.cfg");
    EXPECT_TRUE(text_before_nul(str("no-nul")).is_empty());
}

} // namespace
