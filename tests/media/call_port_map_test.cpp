#include <gtest/gtest.h>

#include "call_port_fixture.h"
#include "media/call_port.h"
#include "media/call_port_alloc.h"
#include "media/port_lookup.h"
#include "system/bridge/srv_catalogue.h"
#include "sip/cseq_table.h"
#include "sip/user_agent.h"

namespace {

call_port& port_at(int index)
{
    return *get_call_port(index);
}

int take(const char* call_id, const char* local_tag = "lt")
{
    const int n = allocate_call_port(str(call_id), str(local_tag));
    if (n >= 0)
        setup_call_port(port_at(n), str(call_id));
    return n;
}

bool has_cseq_entry(const str& call_id, const str& tag)
{
    return cseq_table.count(cseq_key(call_id, tag)) > 0;
}

size_t listed(const char* call_id)
{
    return call_port_map.count(str(call_id));
}

}  // namespace

TEST_F(call_port_test, allocation_takes_ports_in_rotation)
{
    EXPECT_EQ(take("one@h"), 0);
    EXPECT_EQ(take("two@h"), 1);
    EXPECT_EQ(take("three@h"), 2);
    EXPECT_EQ(port_at(1).index, 1);
    EXPECT_EQ(call_port_map_size(), 3u);
    EXPECT_TRUE(log_has("Port 1: Allocating port for SIP Call-ID two@h"));
    EXPECT_TRUE(has_cseq_entry(str("two@h"), str("lt")));

    // A released port is not handed out again before the cursor comes
    // round to it.
    erase_call_port(1);
    EXPECT_EQ(take("four@h"), 3);

    port_cursor = 1023;
    EXPECT_EQ(take("last@h"), 1023);
    EXPECT_EQ(port_cursor, 0);
    EXPECT_EQ(take("wrapped@h"), 1);  // 0 is taken, 1 free again
}

TEST_F(call_port_test, one_call_id_may_hold_several_ports)
{
    EXPECT_EQ(take("fork@h", "a"), 0);
    EXPECT_EQ(take("fork@h", "b"), 1);
    EXPECT_EQ(listed("fork@h"), 2u);
    erase_call_port(1);
    ASSERT_EQ(listed("fork@h"), 1u);
    EXPECT_EQ(call_port_map.find(str("fork@h"))->second, 0);
}

TEST_F(call_port_test, no_port_when_all_are_listed_or_taken)
{
    for (int i = 0; i < call_port_count; i++)
        ASSERT_EQ(allocate_call_port(str(int64_t(i), 1) + "@full", str()), i);
    EXPECT_EQ(allocate_call_port(str("more@h"), str()), -1);
    EXPECT_EQ(call_port_map_size(), 1024u);

    // One port freed without its entry going: the map is full, nothing is
    // taken. With the entry gone, the port comes back.
    port_at(7).index = -1;
    EXPECT_EQ(allocate_call_port(str("more@h"), str()), -1);
    call_port_map.erase(call_port_map.find(str("7@full")));
    EXPECT_EQ(allocate_call_port(str("more@h"), str()), 7);
}

TEST_F(call_port_test, a_stale_entry_blocks_its_port)
{
    call_port_map.emplace(str("stale@h"), 0);
    EXPECT_EQ(take("fresh@h"), 1);
    EXPECT_TRUE(log_has("Port 0: Slot seems to be empty, but Call-ID stale@h ist still listed (1 ports active)"));
    EXPECT_TRUE(port_at(0).is_free());
}

TEST_F(call_port_test, find_port_by_tags)
{
    const int a = take("dialog@h", "ours");
    port_at(a).local_party.set_tag(str("ours"));
    port_at(a).remote_party.set_tag(str("theirs"));

    struct row {
        const char* name;
        const char* call_id;
        const char* local;
        const char* remote;
        bool no_fallback;
        int expected;
    };
    const row single[] = {
        {"local tag", "dialog@h", "ours", "", false, a},
        {"remote tag, no local tag", "dialog@h", "", "theirs", false, a},
        {"neither matches: the only port", "dialog@h", "x", "y", false, a},
        {"neither matches, no fallback", "dialog@h", "x", "y", true, -1},
        {"unknown Call-ID", "other@h", "ours", "theirs", false, -1},
    };
    for (const row& r : single)
        EXPECT_EQ(find_port(str(r.call_id), str(r.local), str(r.remote), r.no_fallback), r.expected) << r.name;

    // A second port of the Call-ID with other tags: no fallback any more.
    const int b = take("dialog@h", "second");
    port_at(b).local_party.set_tag(str("second"));
    port_at(b).remote_party.set_tag(str("fork"));
    EXPECT_EQ(find_port(str("dialog@h"), str(), str("theirs"), false), a);
    EXPECT_EQ(find_port(str("dialog@h"), str("second"), str(), false), b);
    EXPECT_EQ(find_port(str("dialog@h"), str(), str("nobody"), false), -1);
}

TEST_F(call_port_test, find_port_fills_missing_tags)
{
    const int a = take("fill@h");
    port_at(a).local_party.set_tag(str("mine"));
    // The first response with a To tag fixes the dialog's remote tag.
    EXPECT_EQ(find_port(str("fill@h"), str("mine"), str("peer"), false), a);
    EXPECT_EQ(text_of(port_at(a).remote_party.get_tag()), "peer");
    // A later tag does not replace it.
    EXPECT_EQ(find_port(str("fill@h"), str("mine"), str("late"), false), a);
    EXPECT_EQ(text_of(port_at(a).remote_party.get_tag()), "peer");

    // Taken by fallback, an empty local tag is filled, but never with the
    // remote side's own tag.
    const int b = take("loop@h");
    port_at(b).remote_party.set_tag(str("same"));
    EXPECT_EQ(find_port(str("loop@h"), str("same"), str(), false), b);
    EXPECT_TRUE(port_at(b).local_party.get_tag().is_empty());
    EXPECT_EQ(find_port(str("loop@h"), str("new"), str(), false), b);
    EXPECT_EQ(text_of(port_at(b).local_party.get_tag()), "new");
}

TEST_F(call_port_test, erase_releases_and_reports)
{
    const int a = take("gone@h", "tag1");
    port_at(a).local_party.set_tag(str("tag1"));
    take_events();
    erase_call_port(a);
    EXPECT_TRUE(port_at(a).is_free());
    EXPECT_EQ(listed("gone@h"), 0u);
    EXPECT_FALSE(has_cseq_entry(str("gone@h"), str("tag1")));
    const std::vector<str> events = take_events();
    ASSERT_EQ(events.size(), 2u);  // the DTLS clean-up, then the release
    int tag = 0;
    str value;
    ASSERT_TRUE(decode_event(events[1], tag, value));
    EXPECT_EQ(tag, evt_port_erased);
    EXPECT_EQ(text_of(tlv_element(value, 19)), std::to_string(a));

    // Out of range: nothing at all.
    erase_call_port(2000);
    erase_call_port(-1);
    EXPECT_TRUE(take_events().empty());

    // A free port without an entry is still reported.
    erase_call_port(500);
    EXPECT_EQ(take_events().size(), 1u);
}

TEST_F(call_port_test, erase_hangs_up_monitors_and_unlinks_partners)
{
    const int a = take("watched@h");
    const int l = take("monitor@h");
    const int d = take("partner@h");
    port_at(l).log_domain = 0;
    port_at(a).listeners.insert(l);
    ASSERT_NE(take_relay_slot(port_at(l), a, 1), nullptr);
    port_at(a).rtp_dest.insert(d);
    port_at(d).rtp_dest.insert(a);
    ASSERT_NE(take_relay_slot(port_at(d), a, 0), nullptr);
    ASSERT_NE(take_relay_slot(port_at(a), d, 0), nullptr);
    const int64_t hangups = hangups_sent;

    erase_call_port(a);
    EXPECT_TRUE(log_has("Port " + std::to_string(l) + ": Monitored call ended"));
    EXPECT_EQ(hangups_sent, hangups + 1);
    EXPECT_EQ(port_at(l).relay[0].source, -1);
    EXPECT_EQ(port_at(d).relay[0].source, -1);
    EXPECT_EQ(port_at(d).rtp_dest.count(a), 0u);
    EXPECT_FALSE(port_at(l).is_free());
    EXPECT_FALSE(port_at(d).is_free());
}

TEST_F(call_port_test, a_port_released_before_its_setup_leaves_no_entry)
{
    const int n = allocate_call_port(str("early@h"), str());
    ASSERT_EQ(n, 0);
    EXPECT_EQ(text_of(port_at(n).call_id), "early@h");
    erase_call_port(n);
    EXPECT_EQ(listed("early@h"), 0u);
    // The port is usable again when the cursor comes round.
    port_cursor = 0;
    EXPECT_EQ(allocate_call_port(str("next@h"), str()), 0);
    EXPECT_FALSE(log_has("Port 0: Slot seems to be empty, but Call-ID early@h ist still listed (1 ports active)"));
}

TEST_F(call_port_test, a_command_naming_a_call_id_reaches_its_first_port)
{
    EXPECT_EQ(take("forked@h", "a"), 0);
    EXPECT_EQ(take("forked@h", "b"), 1);
    EXPECT_EQ(lookup_index(str(), str("forked@h")), 0);
    erase_call_port(0);
    EXPECT_EQ(lookup_index(str(), str("forked@h")), 1);
    erase_call_port(1);
    EXPECT_EQ(lookup_index(str(), str("forked@h")), -1);
}
