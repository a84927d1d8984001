// Screening keys of a called leg, the hang-up of the legs of a call handler
// call, the callback list, and splitting a cell-phone leg into a call of
// its own.
#include <map>

#include "offer_fixture.h"
#include "pbx/attendant/arrival_rules.h"
#include "pbx/incoming/incoming_calls.h"
#include "pbx/leg/ringing_seams.h"

namespace {

class screening_test : public offer_test_base {
protected:
    void SetUp() override
    {
        offer_test_base::SetUp();
        ringing_seams = ringing_seams_record();
    }
    int call_count() const { return int(tbl_cobjs.row_count()); }
};

TEST_F(screening_test, a_key_event_of_several_characters_is_only_logged)
{
    const int callee = new_leg(call, false, "21", bob);
    const int other = new_leg(call, false, "22", bob);
    for (const char* state : {"ask4", "ringing", "connected", "ring_redirect"}) {
        call_handler h(call, caller);
        prepare(h, bob, state);
        h.on_leg_dtmf(str("21"), str("12"));
        h.on_leg_dtmf(str("21"), str());
        EXPECT_EQ(text(h.state), state);
        EXPECT_TRUE(h.redirect_number.is_empty());
    }
    EXPECT_FALSE(terminated(other));
    EXPECT_EQ(cell(tbl_legs, callee, col::legs::cell_leg), "");
    EXPECT_EQ(logged("Received unknown DTMF 12"), 4);
}

TEST_F(screening_test, any_menu_key_drops_the_other_legs_and_confirms_a_desk_phone)
{
    const int callee = new_leg(call, false, "21", bob);
    const int other = new_leg(call, false, "22", bob);
    call_handler h(call, caller);
    prepare(h, bob, "ask4");
    take_posted_commands();
    h.on_leg_dtmf(str("21"), str("7"));
    EXPECT_TRUE(terminated(other));
    EXPECT_FALSE(terminated(callee));
    EXPECT_FALSE(terminated(caller));
    EXPECT_EQ(cell(tbl_legs, callee, col::legs::cell_leg), "confirmed");
    EXPECT_EQ(text(h.state), "ask4");
}

TEST_F(screening_test, a_trunk_leg_counts_only_while_its_cell_phone_confirms)
{
    const int t = tbl_trunks.new_row(false);
    const int callee = new_leg(call, false, "21", bob);
    const int other = new_leg(call, false, "22", bob);
    tbl_legs.set(callee, col::legs::trunk, str(t, 0), save::later);
    {
        call_handler h(call, caller);
        prepare(h, bob, "ringing");
        h.on_leg_dtmf(str("21"), str("4"));
        EXPECT_EQ(text(h.state), "ringing");
        EXPECT_FALSE(terminated(other));
    }
    tbl_legs.set(callee, col::legs::cell_leg, str("alerting"), save::later);
    call_handler h(call, caller);
    prepare(h, bob, "ringing");
    h.on_leg_dtmf(str("21"), str("4"));
    EXPECT_EQ(text(h.state), "ring_redirect");
    EXPECT_TRUE(terminated(other));
    // The alerting mark stays on the cell leg.
    EXPECT_EQ(cell(tbl_legs, callee, col::legs::cell_leg), "alerting");
}

TEST_F(screening_test, key_one_answers_the_leg_with_a_made_up_response)
{
    new_leg(call, false, "21", bob);
    for (const char* state : {"ask4", "connected"}) {
        SCOPED_TRACE(state);
        incoming_calls_seen.last_response = leg_response();
        call_handler h(call, caller);
        prepare(h, bob, state);
        h.name_matches = str("41 42");
        h.on_leg_dtmf(str("21"), str("1"));
        EXPECT_EQ(incoming_calls_seen.last_response.port, 21);
        EXPECT_EQ(incoming_calls_seen.last_response.code, 200);
        EXPECT_TRUE(incoming_calls_seen.last_response.internal);
        EXPECT_TRUE(h.recording.is_empty());
    }
}

TEST_F(screening_test, typing_a_redirect_number)
{
    const int callee = new_leg(call, false, "21", bob);
    (void)callee;
    struct row {
        const char* keys;
        const char* number;
        const char* state;
    };
    const row rows[] = {
        {"*", "*", "ring_redirect"},
        {"12*", "12", "ask4"},
        {"1a2", "12", "ring_redirect"},
        {"#", "", "ring_redirect"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.keys);
        call_handler h(call, caller);
        prepare(h, bob, "ring_redirect");
        h.redirect_number = str();  // the row keeps what the last case typed
        for (const char* k = r.keys; *k != 0; k++)
            h.on_leg_dtmf(str("21"), str(std::string(1, *k).c_str()));
        EXPECT_EQ(text(h.redirect_number), r.number);
        EXPECT_EQ(text(h.state), r.state);
    }
}

TEST_F(screening_test, key_four_starts_a_new_redirect_number)
{
    new_leg(call, false, "21", bob);
    call_handler h(call, caller);
    prepare(h, bob, "ask4");
    h.redirect_number = str("99");
    h.on_leg_dtmf(str("21"), str("4"));
    EXPECT_EQ(text(h.state), "ring_redirect");
    EXPECT_TRUE(h.redirect_number.is_empty());
}

TEST_F(screening_test, key_six_splits_the_callee_off_and_lists_the_caller_for_a_callback)
{
    const int callee = new_leg(call, false, "21", bob);
    tbl_cobjs.set(call, col::cobjs::ia, str(bob, 0), save::later);
    const int before = call_count();
    call_handler h(call, caller);
    prepare(h, bob, "ask4");
    h.on_leg_dtmf(str("21"), str("6"));
    EXPECT_EQ(text(h.state), "callback_added");
    EXPECT_EQ(cell(tbl_extensions, bob, str("callback")), "40");
    EXPECT_EQ(call_count(), before + 1);
    const int split = tbl_legs.get(callee, col::legs::ref).to_int();
    EXPECT_NE(split, call);
    EXPECT_EQ(cell(tbl_cobjs, split, col::cobjs::leg), std::to_string(callee));
    EXPECT_EQ(cell(tbl_cobjs, split, col::cobjs::from), cell(tbl_cobjs, call, col::cobjs::from));
}

// Keys that send the caller elsewhere split the callee off first; "3"
// needs a voice mailbox, "5" parks the caller on the callee's own orbit.
TEST_F(screening_test, keys_that_end_the_screening_split_the_callee_off)
{
    struct row {
        const char* key;
        bool split;
        const char* type;  // of the caller's call afterwards
    };
    const row rows[] = {{"2", true, "mailbox"}, {"5", true, "orbit"}, {"7", false, "attendant"}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.key);
        const int c = new_call("attendant");
        const int l = new_leg(c, true, "12", alice);
        const int callee = new_leg(c, false, "31", bob);
        call_handler h(c, l);
        prepare(h, bob, "ask4");
        h.on_leg_dtmf(str("31"), str(r.key));
        EXPECT_EQ(tbl_legs.get(callee, col::legs::ref).to_int() != c, r.split);
        EXPECT_EQ(cell(tbl_cobjs, c, col::cobjs::type), r.type);
        EXPECT_EQ(tbl_legs.get(l, col::legs::ref).to_int(), c);
        if (std::string(r.key) == "5") {
            EXPECT_EQ(h.call, 0);
            EXPECT_EQ(cell(tbl_cobjs, c, col::cobjs::iu), "21");
        }
        tbl_legs.delete_row(l);
        tbl_legs.delete_row(callee);
    }
    // Without a voice mailbox key "3" does nothing more.
    const int callee = new_leg(call, false, "21", bob);
    call_handler h(call, caller);
    prepare(h, bob, "ask4");
    h.on_leg_dtmf(str("21"), str("3"));
    EXPECT_EQ(tbl_legs.get(callee, col::legs::ref).to_int() != call, has_voice_mailbox(bob));
}

TEST_F(screening_test, the_callback_list_keeps_each_caller_once)
{
    tbl_cobjs.set(call, col::cobjs::ia, str(bob, 0), save::later);
    struct row {
        const char* before;
        const char* after;
    };
    const row rows[] = {{"", "40"}, {"41", "41 40"}, {"40", "40"}, {"41 40 42", "41 40 42"}, {"400", "400 40"}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.before);
        setting(bob, "callback", r.before);
        call_handler h(call, caller);
        prepare(h, bob, "ask4");
        h.add_caller_to_callback_list();
        EXPECT_EQ(cell(tbl_extensions, bob, str("callback")), r.after);
        EXPECT_EQ(text(h.state), "callback_added");
    }
}

TEST_F(screening_test, a_split_runs_the_cell_phone_menu_when_the_domain_has_one)
{
    for (const char* code : {"", "*88"}) {
        SCOPED_TRACE(code);
        ringing_seams = ringing_seams_record();
        tbl_domains.set(domain, col::domains::code_cm, str(code), save::later);
        const int c = new_call("attendant");
        const int l = new_leg(c, true, "12", alice);
        const int cell_leg = new_leg(c, false, "31", bob);
        split_to_cell_menu(domain, c, cell_leg);
        const int split = tbl_legs.get(cell_leg, col::legs::ref).to_int();
        EXPECT_NE(split, c);
        EXPECT_EQ(tbl_legs.get(l, col::legs::ref).to_int(), c);
        EXPECT_EQ(cell(tbl_cobjs, split, col::cobjs::leg), std::to_string(cell_leg));
        if (*code != 0) {
            EXPECT_EQ(cell(tbl_cobjs, split, col::cobjs::type), "starcode");
            EXPECT_EQ(cell(tbl_cobjs, split, col::cobjs::iu), "21");
            ASSERT_EQ(ringing_seams.star_codes.size(), 1u);
            EXPECT_EQ(text(ringing_seams.star_codes[0]), std::to_string(split) + " *88");
            EXPECT_EQ(logged("Call " + std::to_string(c) + ": Process ##"), 1);
        } else {
            EXPECT_EQ(cell(tbl_cobjs, split, col::cobjs::type), "attendant");
            EXPECT_TRUE(ringing_seams.star_codes.empty());
        }
    }
}

TEST_F(screening_test, the_caller_hanging_up_while_it_rings_ends_a_missed_call)
{
    const int callee = new_leg(call, false, "21", bob);
    schedule_call_callback(call, 30000, str("mailbox"), str(), false);
    call_handler h(call, caller);
    prepare(h, bob, "ringing");
    h.on_hangup(caller, caller);
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::sc), "487");
    EXPECT_FALSE(has_call_callback(call, str("mailbox")));
    EXPECT_TRUE(terminated(callee));
}

TEST_F(screening_test, either_side_hanging_up_ends_a_connected_call)
{
    for (const bool caller_hangs_up : {true, false}) {
        SCOPED_TRACE(caller_hangs_up);
        const int c = new_call("attendant");
        const int l = new_leg(c, true, "12", alice);
        const int callee = new_leg(c, false, "31", bob);
        call_handler h(c, l);
        prepare(h, bob, "connected");
        const int gone = caller_hangs_up ? l : callee;
        tbl_legs.set(gone, col::legs::state, str("terminated"), save::later);
        h.on_hangup(gone, l);
        EXPECT_TRUE(terminated(caller_hangs_up ? callee : l));
        EXPECT_EQ(cell(tbl_cobjs, c, col::cobjs::sc), "");
    }
}

TEST_F(screening_test, a_callee_hanging_up_while_ringing_leaves_the_call_alone)
{
    const int callee = new_leg(call, false, "21", bob);
    const int other = new_leg(call, false, "22", bob);
    call_handler h(call, caller);
    prepare(h, bob, "ringing");
    h.on_hangup(callee, caller);
    EXPECT_FALSE(terminated(other));
    EXPECT_FALSE(terminated(caller));
    EXPECT_EQ(text(h.state), "ringing");
}

TEST_F(screening_test, the_screening_callee_hanging_up_returns_to_ask3)
{
    const int callee = new_leg(call, false, "21", bob);
    call_handler h(call, caller);
    prepare(h, bob, "ask4");
    take_posted_commands();
    h.on_hangup(callee, caller);
    EXPECT_EQ(text(h.state), "ask3");
    EXPECT_FALSE(terminated(caller));
    EXPECT_TRUE(take_posted_commands().empty());
}

TEST_F(screening_test, a_confirmed_cell_phone_left_alone_is_split_into_its_menu)
{
    tbl_domains.set(domain, col::domains::code_cm, str("*88"), save::later);
    const int cell_leg = new_leg(call, false, "21", bob);
    tbl_legs.set(cell_leg, col::legs::cell_leg, str("confirmed"), save::later);
    call_handler h(call, caller);
    prepare(h, bob, "connected");
    tbl_legs.set(caller, col::legs::state, str("terminated"), save::later);
    h.on_hangup(caller, caller);
    const int split = tbl_legs.get(cell_leg, col::legs::ref).to_int();
    EXPECT_NE(split, call);
    EXPECT_FALSE(terminated(cell_leg));
    ASSERT_EQ(ringing_seams.star_codes.size(), 1u);
}

// With no cell-phone menu in the domain there is nothing to split the
// confirmed leg into: it is ended with the call.
TEST_F(screening_test, a_confirmed_leg_left_alone_without_a_cell_phone_menu_ends_with_the_call)
{
    const int cell_leg = new_leg(call, false, "21", bob);
    tbl_legs.set(cell_leg, col::legs::cell_leg, str("confirmed"), save::later);
    const int before = call_count();
    call_handler h(call, caller);
    prepare(h, bob, "connected");
    tbl_legs.set(caller, col::legs::state, str("terminated"), save::later);
    h.on_hangup(caller, caller);
    EXPECT_EQ(tbl_legs.get(cell_leg, col::legs::ref).to_int(), call);
    EXPECT_EQ(call_count(), before);
    EXPECT_TRUE(terminated(cell_leg));
    EXPECT_TRUE(ringing_seams.star_codes.empty());
}

TEST_F(screening_test, a_cell_leg_hanging_up_ends_the_calls_parked_for_it)
{
    const int cell_leg = new_leg(call, false, "21", bob);
    tbl_legs.set(cell_leg, col::legs::cell_leg, str("alerting"), save::later);
    const int parked = new_call("orbit");
    const int parked_leg = new_leg(parked, true, "13", alice);
    tbl_cobjs.set(parked, col::cobjs::ia, str(bob, 0), save::later);
    call_handler h(call, caller);
    prepare(h, bob, "connected");
    tbl_legs.set(cell_leg, col::legs::state, str("terminated"), save::later);
    h.on_hangup(cell_leg, caller);
    EXPECT_TRUE(terminated(parked_leg));
    EXPECT_TRUE(terminated(caller));
}

}  // namespace
