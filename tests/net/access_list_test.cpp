// The IP access lists: key forms, precedence of manual over automatic
// entries, white counts and expiry arithmetic.
#include <gtest/gtest.h>

#include <string>

#include "core/timer.h"
#include "net/access_list.h"
#include "net/blacklist.h"
#include "system/registry.h"

namespace {

std::string text(const str& v) { return std::string(v.data(), size_t(v.length())); }

ip_address v4(const char* text, int port) { return ip_address(parse_ip(str(text)), port); }

class access_list_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        registry_assign_defaults();
        clear_access_lists();
    }
    void TearDown() override { clear_access_lists(); }
};

TEST_F(access_list_test, key_forms_and_text_round_trip)
{
    bitstring full = bitstring::of_address(v4("192.0.2.77", 5060));
    EXPECT_EQ(full.bits, 48);
    EXPECT_EQ(full.port, 5060);
    bitstring prefix = full.prefix(27);
    EXPECT_EQ(prefix.port, 0);
    EXPECT_EQ(prefix.address[3], 64);   // 77 with the low 5 bits cleared
    EXPECT_EQ(bitstring::of_address(ip_address(parse_ip(str("2001:db8::1")), 5)).bits, 144);
    EXPECT_EQ(bitstring::of_address(ip_address()).bits, 16);
    EXPECT_EQ(full.address_only().bits, 32);

    bitstring back;
    ASSERT_TRUE(bitstring::from_text(full.to_text(), back));
    EXPECT_TRUE(back == full);
    EXPECT_FALSE(bitstring::from_text(str("short"), back));
}

TEST_F(access_list_test, manual_prefix_outranks_automatic_entries)
{
    add_address_entry(v4("192.0.2.7", 5060), 48, true, 1, 0, str("registered"));
    EXPECT_EQ(check_address_lists(v4("192.0.2.7", 5060), 1), 1);
    set_address_entry(v4("192.0.2.0", 0), 24, false, 3);
    for (int list = 1; list <= 3; list++)
        EXPECT_EQ(check_address_lists(v4("192.0.2.7", 5060), list), -1) << list;
    set_address_entry(v4("192.0.2.7", 0), 32, true, 4);
    EXPECT_EQ(check_address_lists(v4("192.0.2.7", 5060), 2), 1);
    EXPECT_EQ(check_address_lists(v4("192.0.2.8", 5060), 2), -1);
    remove_address_entry(v4("192.0.2.0", 0), 24, 0);
    EXPECT_EQ(check_address_lists(v4("192.0.2.8", 5060), 2), 0);
}

TEST_F(access_list_test, the_longest_manual_prefix_decides_as_entries_come_and_go)
{
    // Nested entries of alternating verdicts; each address is decided by
    // the longest prefix that holds it, also once longer ones are gone and
    // after the lists were emptied and filled again.
    const struct {
        const char* address;
        int bits;
        bool allow;
    } entries[] = {
        {"10.0.0.0", 8, false}, {"10.1.0.0", 16, true}, {"10.1.2.0", 24, false},
        {"10.1.2.8", 29, true}, {"10.1.2.9", 32, false},
    };
    const struct {
        const char* address;
        int verdicts[6];  // with all entries, then without the longest, ... none
    } checks[] = {
        {"10.1.2.9", {-1, 1, -1, 1, -1, 0}},  {"10.1.2.10", {1, 1, -1, 1, -1, 0}},
        {"10.1.2.100", {-1, -1, -1, 1, -1, 0}}, {"10.1.9.9", {1, 1, 1, 1, -1, 0}},
        {"10.9.9.9", {-1, -1, -1, -1, -1, 0}},  {"11.0.0.1", {0, 0, 0, 0, 0, 0}},
    };
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        for (int i = 0; i < 5; i++)
            set_address_entry(v4(entries[i].address, 0), entries[i].bits, entries[i].allow, i + 1);
        for (int removed = 0; removed <= 5; removed++) {
            if (removed > 0)
                remove_address_entry(v4(entries[5 - removed].address, 0), entries[5 - removed].bits, 0);
            for (const auto& c : checks)
                EXPECT_EQ(check_address_lists(v4(c.address, 5060), 1), c.verdicts[removed])
                    << c.address << " with " << 5 - removed << " entries";
        }
        set_address_entry(v4("10.0.0.0", 0), 8, true, 9);
        EXPECT_EQ(check_address_lists(v4("10.1.2.9", 5060), 1), 1);
        clear_access_lists();
        EXPECT_EQ(check_address_lists(v4("10.1.2.9", 5060), 1), 0);
    }
}

TEST_F(access_list_test, lengths_without_a_list_are_not_held)
{
    set_address_entry(v4("198.51.100.0", 0), 31, false, 1);
    set_address_entry(v4("198.51.100.0", 0), 18, false, 2);
    EXPECT_EQ(check_address_lists(v4("198.51.100.1", 1), 1), 0);
    EXPECT_TRUE(address_allowed(v4("198.51.100.1", 1), 1));
}

TEST_F(access_list_test, zero_length_entries_stay_in_their_family)
{
    set_address_entry(ip_address(parse_ip(str("::")), 0), 0, false, 1);
    EXPECT_EQ(check_address_lists(ip_address(parse_ip(str("2001:db8::5")), 9), 3), -1);
    EXPECT_EQ(check_address_lists(v4("203.0.113.5", 9), 3), 0);
    set_address_entry(v4("0.0.0.0", 0), 0, false, 2);
    EXPECT_EQ(check_address_lists(v4("203.0.113.5", 9), 3), -1);
}

TEST_F(access_list_test, port_entries_and_whole_address_entries)
{
    add_address_entry(v4("198.51.100.9", 5060), 48, true, 1, 0, str());
    EXPECT_EQ(check_address_lists(v4("198.51.100.9", 5060), 1), 1);
    EXPECT_EQ(check_address_lists(v4("198.51.100.9", 5070), 1), 0);
    add_address_entry(v4("198.51.100.9", 0), 32, true, 1, 0, str());
    EXPECT_EQ(check_address_lists(v4("198.51.100.9", 5070), 1), 1);
    EXPECT_EQ(check_address_lists(v4("198.51.100.9", 5070), 2), 0);
}

TEST_F(access_list_test, white_counts_count_each_port_once)
{
    add_address_entry(v4("198.51.100.9", 5060), 48, true, 2, 600, str("a"));
    add_address_entry(v4("198.51.100.9", 5060), 48, true, 2, 600, str());
    EXPECT_NE(access_lists_json().find(str("\"count\":1")), -1);
    // The comment of an earlier add stays when a later one gives none.
    EXPECT_NE(access_entries_json().find(str("\"comment\":\"a\"")), -1);
    expire_tcp_entry(bitstring::of_address(v4("198.51.100.9", 5060)).to_text());
    EXPECT_EQ(white_count_rows(2), 0);
    EXPECT_EQ(auto_list_size(2), 0);
}

TEST_F(access_list_test, durations_only_ever_extend_and_zero_makes_permanent)
{
    ip_address a = v4("203.0.113.1", 5060);
    add_address_entry(a, 48, true, 1, 7000, str());
    add_address_entry(a, 48, true, 1, 3600, str());
    EXPECT_NE(access_entries_json().find(str("\"duration\":7000")), -1) << text(access_entries_json());
    add_address_entry(a, 48, true, 1, 0, str());
    EXPECT_NE(access_entries_json().find(str("\"duration\":0")), -1);
    add_address_entry(a, 48, true, 1, 3600, str());
    EXPECT_NE(access_entries_json().find(str("\"duration\":0")), -1);
}

// A re-add that pushes the end leaves the timer where it was: the expiry job
// that comes at the first end keeps the entry and waits for the rest, and
// one that comes at the end removes it.
TEST_F(access_list_test, a_pushed_end_outlives_the_first_expiry)
{
    // Leftover jobs of earlier tests, if any, are run first.
    time_ns now;
    int32_t id = 0;
    while (job_queue.delay(now, id) >= 0)
        job_queue.next();
    ip_address a = v4("203.0.113.2", 5060);
    add_address_entry(a, 48, true, 1, 1, str());
    add_address_entry(a, 48, true, 1, 7000, str());
    EXPECT_NE(access_entries_json().find(str("\"duration\":7000")), -1) << text(access_entries_json());
    // The one timer, still armed for the first end, runs now.
    ASSERT_GE(job_queue.delay(now, id), 0);
    ASSERT_LE(job_queue.delay(now, id), 1000);
    job_queue.next();
    EXPECT_EQ(auto_list_size(1), 1);
    EXPECT_NE(access_entries_json().find(str("\"duration\":7000")), -1) << text(access_entries_json());
    // Armed again for the rest: its run at the end removes the entry.
    ASSERT_GT(job_queue.delay(now, id), 6000 * 1000);
    job_queue.next();
    EXPECT_EQ(auto_list_size(1), 0);
    EXPECT_EQ(job_queue.delay(now, id), -1);

    // Not pushed: the first run removes it.
    add_address_entry(a, 48, true, 1, 1, str());
    job_queue.next();
    EXPECT_EQ(auto_list_size(1), 0);
}

// The same destination added again and again (a packet sent to it each
// time) stays one entry; once it has left its list by any way, the next add
// makes it anew, counted white again, and other keys and lists in between
// are entries of their own.
TEST_F(access_list_test, a_destination_added_again_after_it_left_is_new)
{
    const ip_address a = v4("198.51.100.20", 5060);
    const ip_address b = v4("198.51.100.21", 5060);
    struct removal {
        const char* name;
        void (*remove)(const ip_address&);
    };
    const removal removals[] = {
        {"removed", [](const ip_address& x) { remove_address_entry(x, 48, 1); }},
        {"expired", [](const ip_address& x) { expire_udp_entry(bitstring::of_address(x).to_text()); }},
        {"lists cleared", [](const ip_address&) { clear_access_lists(); }},
    };
    for (const removal& r : removals) {
        SCOPED_TRACE(r.name);
        for (int i = 0; i < 3; i++)
            add_address_entry(a, 48, true, 1, 600, str());
        EXPECT_EQ(auto_list_size(1), 1);
        EXPECT_EQ(white_count_rows(1), 1);
        r.remove(a);
        EXPECT_EQ(auto_list_size(1), 0);
        EXPECT_EQ(check_address_lists(a, 1), 0);
        add_address_entry(a, 48, true, 1, 600, str());
        EXPECT_EQ(auto_list_size(1), 1);
        EXPECT_EQ(white_count_rows(1), 1);
        EXPECT_EQ(check_address_lists(a, 1), 1);
        add_address_entry(b, 48, true, 1, 600, str());
        add_address_entry(a, 48, true, 2, 600, str());
        add_address_entry(a, 48, true, 1, 600, str());
        EXPECT_EQ(auto_list_size(1), 2);
        EXPECT_EQ(auto_list_size(2), 1);
        EXPECT_EQ(white_count_rows(1), 2);
        clear_access_lists();
    }
}

TEST_F(access_list_test, empty_reports)
{
    EXPECT_EQ(text(access_counters_json()), "{}");
    EXPECT_EQ(text(access_entries_json()), "[]");
    EXPECT_EQ(text(access_lists_json()), "[]");
}

}  // namespace
