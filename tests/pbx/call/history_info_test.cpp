// History-Info entries: indexes that extend the last entry, the incoming
// request's entry, the outgoing legs' numbering by the call's counter and
// entries from the wire.
#include "pbx/call/history_info.h"

#include "pbx/call_test_fixture.h"
#include "net/sip/name_addr.h"
#include "net/sip/uri.h"

namespace {

class history_info : public call_test {
protected:
    static std::vector<str> list_of(const char* text)
    {
        std::vector<str> list;
        history_from_text(str(text), list);
        return list;
    }
};

}  // namespace

TEST_F(history_info, entries_extend_the_last_index)
{
    const sip_uri target(str("sip:41@calls.example.com"));
    const struct {
        const char* list;
        int n;
        const char* entry;
    } rows[] = {
        {"", 1, "<sip:41@calls.example.com>;index=1"},
        {"", 3, "<sip:41@calls.example.com>;index=3"},
        {"<sip:a@x.example>;index=1.1", 1, "<sip:41@calls.example.com>;index=1.1.1"},
        {"<sip:a@x.example>;index=1  <sip:b@x.example>;index=1.2", 2, "<sip:41@calls.example.com>;index=1.2.2"},
        {"<sip:a@x.example>", 2, "<sip:41@calls.example.com>;index=2"},  // no index on the last entry
    };
    for (const auto& r : rows)
        EXPECT_EQ(text(make_history_entry(list_of(r.list), target, r.n).to_text()), r.entry) << r.list;
    EXPECT_EQ(list_of("  a   b ").size(), 2u);
    EXPECT_EQ(text(history_to_text(list_of("a  b"))), "a b");
}

TEST_F(history_info, a_reason_goes_into_the_uri)
{
    std::vector<str> list;
    append_history_entry(list, sip_uri(str("sip:41@calls.example.com")), 1, str("SIP;cause=302"));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_NE(text(list[0]).find("Reason="), std::string::npos) << text(list[0]);
    append_history_entry(list, sip_uri(str("sip:42@calls.example.com")), 1, str());
    EXPECT_EQ(text(list[1]).find("Reason"), std::string::npos) << text(list[1]);
}

// The outgoing legs of a call number on from the call's counter over the
// primary leg's entries; the counter is kept in the call row.
TEST_F(history_info, outgoing_legs_count_on)
{
    const int call = new_call("extcall");
    const int leg = new_leg(call, true, "1");
    tbl_legs.set(leg, col::legs::history, str("<sip:+12125550199@carrier.example.net>;index=1.1 "
                                              "<sip:41@calls.example.com>;index=1.1.1"), save::later);
    const sip_uri target(str("sip:+12125550100@trunk.example.net"));
    for (const char* index : {"1.1.1.1", "1.1.1.2"}) {
        std::vector<str> list;
        add_outgoing_history_entry(call, target, str(), list);
        ASSERT_EQ(list.size(), 3u);
        EXPECT_EQ(text(list[2]), std::string("<sip:+12125550100@trunk.example.net>;index=") + index);
    }
    EXPECT_EQ(text(tbl_cobjs.get(call, col::cobjs::history)), "2");
}

TEST_F(history_info, wire_entries_are_stored_without_display_names)
{
    const std::vector<str> list = history_from_wire(
        {str("\"Carrier\" <sip:+12125550199@carrier.example.net>;index=1.1"), str("<>"), str("<sip:41@x.example>;index=1.1.1")},
        0);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(text(list[0]), "<sip:+12125550199@carrier.example.net>;index=1.1");
    EXPECT_EQ(text(list[1]), "<sip:41@x.example>;index=1.1.1");
}
