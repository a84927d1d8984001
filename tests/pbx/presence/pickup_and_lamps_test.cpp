// Pickup groups and the lamps behind star codes.
#include "presence_fixture.h"

namespace {

class pickup_and_lamps : public presence_test {
protected:
    // A direct call from "from" ringing the extension.
    int ring(int extension, const char* port, int call = 0)
    {
        if (call == 0) {
            call = new_call("attendant");
            tbl_cobjs.set(call, col::cobjs::is, str("ringing"), save::later);
        }
        const int leg = new_leg(call, false, port, extension);
        tbl_legs.set(leg, col::legs::state, str("alerting"), save::later);
        return leg;
    }
};

TEST_F(pickup_and_lamps, a_group_watcher_sees_one_early_dialog_with_the_bare_pickup_code)
{
    grant(carol, "pickup");
    tbl_extensions.set(carol, col::extensions::pickups, str("41  40 nobody 50"), save::later);
    update_pickup_groups(domain, carol);
    EXPECT_EQ(pickup_groups.count(bob), 1u);
    EXPECT_EQ(pickup_groups.count(alice), 1u);
    EXPECT_EQ(pickup_groups.count(sales), 0u);  // not an extension
    const int row = subscribe(carol, str("*87"), "<sip:*87@calls.example.com>");
    // One call ringing both members is one dialog.
    const int leg = ring(bob, "p1");
    const int call = tbl_legs.get(leg, col::legs::ref).to_int();
    ring(alice, "p2", call);
    calculate_dialog_state(alice);
    calculate_dialog_state(bob);
    const std::vector<std::string> bodies = bodies_for(row);
    ASSERT_FALSE(bodies.empty());
    const std::string last = bodies.back();
    EXPECT_TRUE(has(last, "<state>early</state>")) << last;
    EXPECT_TRUE(has(last, "<target uri=\"sip:*87@calls.example.com\"/>")) << last;
    EXPECT_EQ(pickup_states[carol].dialogs.size(), 1u);
    EXPECT_TRUE(valid_dialog_info(last)) << last;
    EXPECT_TRUE(log_has("New pickup state for user 42"));
    const size_t sent = event_notify_calls.size();
    calculate_dialog_state(bob);
    EXPECT_TRUE(log_has("No pickup state change for user 42"));
    EXPECT_EQ(event_notify_calls.size(), sent);

    // Leaving the groups removes the watcher, and the key with its last one.
    tbl_extensions.set(carol, col::extensions::pickups, str("40"), save::later);
    update_pickup_groups(domain, carol);
    EXPECT_EQ(pickup_groups.count(bob), 0u);
    EXPECT_EQ(pickup_groups.count(alice), 1u);
}

TEST_F(pickup_and_lamps, the_domain_groups_serve_extensions_without_their_own_and_ids_sort_as_text)
{
    tbl_domains.set(domain, col::domains::pickups, str("41"), save::later);
    update_pickup_groups(domain, carol);
    update_pickup_groups(domain, sales);  // a hunt group never watches
    ASSERT_EQ(pickup_groups.count(bob), 1u);
    EXPECT_EQ(text(pickup_groups[bob].to_text()), "[23]");
    // Calls in rows 9 and 10: "10" sorts before "9".
    while (tbl_cobjs.new_row(false) < 8) {
    }
    ring(bob, "p9", new_call("attendant"));
    ring(bob, "p10", new_call("attendant"));
    dialog_list list;
    build_pickup_dialogs(domain, carol, list);
    ASSERT_EQ(list.dialogs.size(), 2u);
    EXPECT_EQ(text(list.dialogs[0].id), "10");
    EXPECT_EQ(text(list.dialogs[1].id), "9");
}

TEST_F(pickup_and_lamps, a_lamp_changes_once_per_state_and_starts_from_the_account)
{
    const int row = subscribe(alice, str("*7821"), "<sip:*7821@calls.example.com>");
    set_star_code_dialog_state(bob, str("*78"), true);
    ASSERT_EQ(bodies_for(row).size(), 1u);
    const std::string on = bodies_for(row)[0];
    EXPECT_TRUE(has(on, "<dialog id=\"1\">")) << on;
    EXPECT_TRUE(has(on, "<state>confirmed</state>")) << on;
    EXPECT_TRUE(has(on, "version=\"1\"")) << on;
    EXPECT_TRUE(valid_dialog_info(on)) << on;
    set_star_code_dialog_state(bob, str("*78"), true);
    EXPECT_EQ(bodies_for(row).size(), 1u);
    set_star_code_dialog_state(bob, str("*78"), false);
    ASSERT_EQ(bodies_for(row).size(), 2u);
    EXPECT_FALSE(has(bodies_for(row)[1], "<dialog ")) << bodies_for(row)[1];
    EXPECT_TRUE(has(bodies_for(row)[1], "version=\"2\"")) << bodies_for(row)[1];

    // A first subscription to a lamp never set: the state comes from the
    // account's settings and goes to every subscriber of the key.
    struct row_case {
        const char* name;
        const char* column;
        const char* value;
        const char* key;
        bool lit;
    } cases[] = {
        {"DND on", "dnd", "true", "*78", true},
        {"DND off", "dnd", "false", "*78", false},
        {"voicemail 0", "vm_indicator", "0/3", "*98", false},
        {"voicemail 2", "vm_indicator", "2/3", "*98", true},
    };
    tbl_domains.set(domain, col::domains::code_govm, str("*98"), save::later);
    for (const row_case& c : cases) {
        star_code_states.clear();
        event_notify_calls.clear();
        tbl_extensions.set(alice, str(c.column), str(c.value), save::later);
        const int first = subscribe(bob, str(c.key) + str("20"), "<sip:x@calls.example.com>");
        const int second = subscribe(carol, str(c.key) + str("20"), "<sip:x@calls.example.com>");
        notify_star_code_subscribers(alice, str(c.key), second);
        ASSERT_EQ(bodies_for(first).size(), 1u) << c.name;
        ASSERT_EQ(bodies_for(second).size(), 1u) << c.name;
        EXPECT_EQ(has(bodies_for(second)[0], "<dialog id=\"1\">"), c.lit) << c.name;
        EXPECT_EQ(star_code_states[alice][str(c.key)].state, c.lit ? 2 : 0) << c.name;
    }
}

}  // namespace
