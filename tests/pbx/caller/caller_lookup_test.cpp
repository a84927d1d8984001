// The leg a Replaces header names, who may take it over, and the
// continuation of a call after a caller-ID lookup.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tlv_message.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "media/call_port.h"
#include "media/call_port_map.h"
#include "media/call_port_alloc.h"
#include "pbx/caller/caller_lookup.h"
#include "pbx/incoming/incoming_calls.h"
#include "server/leg_incoming.h"
#include "support/log_capture.h"
#include "system/threads.h"

namespace {

std::string text(const str& s)
{
    return std::string(s.data(), size_t(s.length()));
}

class caller_lookup : public ::testing::Test {
protected:
    static constexpr int domain_a = 2;
    static constexpr int domain_b = 3;
    static constexpr int alice = 20;  // a.example
    static constexpr int bob = 21;    // a.example
    static constexpr int carol = 22;  // a.example
    static constexpr int dave = 30;   // b.example

    static void SetUpTestSuite()
    {
        create_call_ports();
        ctrl_run_mutex.lock("caller_lookup_test", 1);
        if (tbl_legs.column_index(str("cid")) < 0)
            init_tables();
        ctrl_run_mutex.unlock("caller_lookup_test", 2);
    }
    void SetUp() override
    {
        start_log_capture();
        ctrl_run_mutex.lock("caller_lookup_test", 3);
        clear();
        tbl_domains.set(domain_a, col::domains::name, str("a.example"), save::later);
        tbl_domains.set(domain_b, col::domains::name, str("b.example"), save::later);
        for (int a : {alice, bob, carol})
            account(a, domain_a);
        account(dave, domain_b);
    }
    void TearDown() override
    {
        srv_run_mutex.lock("caller_lookup_test", 5);
        for (int index : ports)
            erase_call_port(index);
        srv_run_mutex.unlock("caller_lookup_test", 6);
        clear();
        ctrl_run_mutex.unlock("caller_lookup_test", 4);
        stop_log_capture();
    }
    static void clear()
    {
        for (table* t : {&tbl_domains, &tbl_users, &tbl_extensions, &tbl_legs, &tbl_cobjs, &tbl_groups})
            t->clear();
    }
    static void account(int row, int domain)
    {
        tbl_users.set(row, col::users::type, str("extensions"), save::later);
        tbl_users.set(row, col::users::domain, str(domain, 0), save::later);
        tbl_users.set(row, col::users::id, str(row, 0), save::later);
    }
    static int new_call(int domain, const char* call_id)
    {
        const int call = tbl_cobjs.new_row(false);
        tbl_cobjs.set(call, col::cobjs::id, str(call_id), save::later);
        tbl_cobjs.set(call, col::cobjs::domain, str(domain, 0), save::later);
        return call;
    }
    // A leg of the call on a call port in use for its Call-ID, whose dialog
    // has the two tags (none: the leg has no port).
    int new_leg(int call, bool inbound, const char* call_id, int account, const char* local_tag,
                const char* remote_tag)
    {
        const int leg = tbl_legs.new_row(false);
        tbl_legs.set(leg, col::legs::ref, str(call, 0), save::later);
        tbl_legs.set(leg, col::legs::cid, str(call_id), save::later);
        tbl_legs.set(leg, col::legs::inbound, str(inbound ? "true" : "false"), save::later);
        tbl_legs.set(leg, col::legs::domain, tbl_cobjs.get(call, col::cobjs::domain), save::later);
        if (account > 0)
            tbl_legs.set(leg, col::legs::ext, str(account, 0), save::later);
        if (local_tag) {
            srv_run_mutex.lock("caller_lookup_test", 7);
            const int index = allocate_call_port(str(call_id), str(local_tag));
            call_port* port = get_call_port(index);
            port->local_party.set_tag(str(local_tag));
            port->remote_party.set_tag(str(remote_tag));
            srv_run_mutex.unlock("caller_lookup_test", 8);
            ports.push_back(index);
            tbl_legs.set(leg, col::legs::id, str(index, 0), save::later);
        }
        return leg;
    }
    std::vector<int> ports;
};

TEST_F(caller_lookup, replaces_values)
{
    struct {
        const char* value;
        bool ok;
        const char* call_id;
        const char* to_tag;
        const char* from_tag;
    } cases[] = {
        {"abc@h;to-tag=t1;from-tag=f1", true, "abc@h", "t1", "f1"},
        {"abc@h; from-tag = f1 ;TO-TAG=t1;early-only", true, "abc@h", "t1", "f1"},
        {"abc@h;to-tag=t1", false, "abc@h", "t1", ""},
        {"abc@h", false, "abc@h", "", ""},
        {";to-tag=t1;from-tag=f1", false, "", "t1", "f1"},
        {"", false, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        str call_id, to_tag, from_tag;
        EXPECT_EQ(parse_replaces(str(c.value), call_id, to_tag, from_tag), c.ok);
        EXPECT_EQ(text(call_id), c.call_id);
        EXPECT_EQ(text(to_tag), c.to_tag);
        EXPECT_EQ(text(from_tag), c.from_tag);
    }
}

TEST_F(caller_lookup, a_leg_is_found_by_its_call_id_and_both_dialog_tags)
{
    const int call = new_call(domain_a, "c1@phone");
    const int leg = new_leg(call, true, "c1@phone", alice, "ours", "theirs");
    // to-tag ours and from-tag theirs (RFC 3891), or the other way round.
    EXPECT_EQ(find_leg_by_call_id(domain_a, str("c1@phone"), str("theirs"), str("ours")), leg);
    EXPECT_EQ(find_leg_by_call_id(domain_a, str("c1@phone"), str("ours"), str("theirs")), leg);
    // A wrong or missing tag, or another domain: nothing.
    EXPECT_EQ(find_leg_by_call_id(domain_a, str("c1@phone"), str("theirs"), str("guess")), 0);
    EXPECT_EQ(find_leg_by_call_id(domain_a, str("c1@phone"), str("theirs"), str()), 0);
    EXPECT_EQ(find_leg_by_call_id(domain_a, str("c1@phone"), str(), str()), 0);
    EXPECT_EQ(find_leg_by_call_id(domain_b, str("c1@phone"), str("theirs"), str("ours")), 0);
    EXPECT_EQ(find_leg_by_call_id(domain_a, str("c2@phone"), str("theirs"), str("ours")), 0);
    // A leg whose port went away has no dialog to replace.
    srv_run_mutex.lock("caller_lookup_test", 9);
    erase_call_port(ports.back());
    srv_run_mutex.unlock("caller_lookup_test", 10);
    ports.pop_back();
    EXPECT_EQ(find_leg_by_call_id(domain_a, str("c1@phone"), str("theirs"), str("ours")), 0);
}

TEST_F(caller_lookup, by_a_calls_primary_call_id_the_first_outgoing_leg)
{
    const int call = new_call(domain_a, "0badcafe@pbx");
    new_leg(call, true, "in@phone", alice, "i1", "i2");
    const int out = new_leg(call, false, "out-1@pbx", bob, "o1", "o2");
    new_leg(call, false, "out-2@pbx", carol, "p1", "p2");
    EXPECT_EQ(find_leg_by_call_id(domain_a, str("0badcafe@pbx"), str("o2"), str("o1")), out);
    // Only the first outgoing leg counts.
    EXPECT_EQ(find_leg_by_call_id(domain_a, str("0badcafe@pbx"), str("p2"), str("p1")), 0);
    // The primary Call-ID of a call of another domain finds nothing.
    const int other = new_call(domain_b, "feedf00d@pbx");
    new_leg(other, false, "out-3@pbx", dave, "q1", "q2");
    EXPECT_EQ(find_leg_by_call_id(domain_a, str("feedf00d@pbx"), str("q2"), str("q1")), 0);
    // A call whose only leg is inbound is passed over.
    const int lonely = new_call(domain_a, "00000001@pbx");
    new_leg(lonely, true, "00000001@pbx-in", alice, "r1", "r2");
    EXPECT_EQ(find_leg_by_call_id(domain_a, str("00000001@pbx"), str("r2"), str("r1")), 0);
}

TEST_F(caller_lookup, who_may_replace_a_leg)
{
    const int call = new_call(domain_a, "c1@phone");
    const int in = new_leg(call, true, "c1@phone", alice, nullptr, nullptr);
    new_leg(call, false, "c2@pbx", bob, nullptr, nullptr);
    // A party of the call.
    EXPECT_TRUE(may_replace_leg(alice, in));
    EXPECT_TRUE(may_replace_leg(bob, in));
    // Another account of the domain by its pickup permission.
    EXPECT_TRUE(may_replace_leg(carol, in));
    tbl_extensions.set(carol, col::extensions::euse, str("hotel"), save::later);
    EXPECT_FALSE(may_replace_leg(carol, in));
    // Never an account of another domain, nor nobody.
    EXPECT_FALSE(may_replace_leg(dave, in));
    EXPECT_FALSE(may_replace_leg(0, in));
    EXPECT_FALSE(may_replace_leg(alice, 0));
}

}  // namespace

namespace {

TEST(caller_lookup_answer, the_lookups_names_are_shown_and_nothing_else_changes)
{
    str event = tlv_encode(19, str("7"));
    event.append(tlv_encode(57, str("\"Carrier\" <sip:+4930999@carrier.example>")));
    event.append(tlv_encode(144, str("<sip:41@a.example>")));
    event.append(tlv_encode(150, str("sip:41@a.example")));
    event.append(tlv_encode(146, str("5")));
    incoming_call_event call;
    // Only "to-number": the caller stays as reported.
    read_looked_up_call(event, str(), str(), str(), str(), str("42"), call);
    EXPECT_EQ(text(call.from.get_display_name()), "Carrier");
    EXPECT_EQ(text(call.from.get_uri().to_text()), "sip:+4930999@carrier.example");
    EXPECT_TRUE(call.display.is_empty());
    EXPECT_EQ(text(call.to.get_uri().get_user()), "42");
    EXPECT_EQ(text(call.called_uri.to_text()), "sip:41@a.example");
    EXPECT_EQ(text(call.trunk), "5");
    EXPECT_EQ(text(call.event), text(event));
    // Everything.
    incoming_call_event all;
    read_looked_up_call(event, str("sip:43@a.example"), str("Jane Doe"), str("+4930111"), str("Support"),
                        str("44"), all);
    EXPECT_EQ(text(all.called_uri.to_text()), "sip:43@a.example");
    EXPECT_EQ(text(all.display), "Jane Doe");
    EXPECT_EQ(text(all.from.get_uri().get_user()), "+4930111");
    EXPECT_EQ(text(all.from.get_uri().get_host()), "carrier.example");
    EXPECT_EQ(text(all.to.get_display_name()), "Support");
    EXPECT_EQ(text(all.to.get_uri().get_user()), "44");
    // A "tel" caller gets its number replaced.
    str tel = tlv_encode(57, str("<tel:+4930999>"));
    incoming_call_event t;
    read_looked_up_call(tel, str(), str(), str("+4930222"), str(), str(), t);
    EXPECT_EQ(text(t.from.get_uri().get_user_or_number()), "+4930222");
}

}  // namespace
