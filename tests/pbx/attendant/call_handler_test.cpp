// The call handler's object: what it loads from the call row, what it
// writes back, turning a call into a handler call, the registry row.
#include "handler_fixture.h"

#include "pbx/call/call_objects.h"
#include "pbx/call/call_start.h"

namespace {

class call_handler_object : public handler_test {};

TEST_F(call_handler_object, loads_its_fields_from_the_call_row_and_the_caller_leg)
{
    const int call = handler_call();
    tbl_cobjs.set(call, col::cobjs::is, str("  ringing  extra"), save::later);
    tbl_cobjs.set(call, col::cobjs::i1, str("21 41 5"), save::later);
    tbl_cobjs.set(call, col::cobjs::i2, str("recordings/name9.wav"), save::later);
    tbl_cobjs.set(call, col::cobjs::i3, str("+12125550100"), save::later);
    tbl_cobjs.set(call, col::cobjs::i4, str("53"), save::later);
    tbl_cobjs.set(call, col::cobjs::i5, str("40"), save::later);
    tbl_cobjs.set(call, col::cobjs::i6, str("20 21"), save::later);
    tbl_cobjs.set(call, col::cobjs::i7, str("2"), save::later);
    tbl_cobjs.set(call, col::cobjs::if_, str("kept"), save::later);

    {
        call_handler h(call, 0);
        EXPECT_EQ(h.call, call);
        EXPECT_EQ(h.leg, caller_leg);
        EXPECT_EQ(text(h.port_id), "7");
        EXPECT_EQ(h.user, 0);
        EXPECT_EQ(h.attendant, 0);
        EXPECT_EQ(h.domain, domain);
        EXPECT_EQ(text(h.state), "ringing");
        EXPECT_EQ(h.account, 21);
        EXPECT_EQ(text(h.number), "41");
        EXPECT_EQ(h.alias, 5);
        EXPECT_EQ(text(h.recording), "recordings/name9.wav");
        EXPECT_EQ(text(h.redirect_number), "+12125550100");
        EXPECT_EQ(text(h.name_digits), "53");
        EXPECT_EQ(text(h.transfer_back_to), "40");
        EXPECT_EQ(text(h.name_matches), "20 21");
        EXPECT_EQ(h.welcome_loops, 2);
    }
    // "if" is not the handler's to keep: the cell stays as it was.
    EXPECT_EQ(text(tbl_cobjs.get(call, col::cobjs::if_)), "kept");
}

TEST_F(call_handler_object, an_auto_attendant_call_takes_its_domain_from_the_owner)
{
    const int call = handler_call(reception);
    tbl_cobjs.set(call, col::cobjs::domain, str("999"), save::later);
    call_handler h(call, 0);
    EXPECT_EQ(h.user, reception);
    EXPECT_EQ(h.attendant, reception_row);
    EXPECT_EQ(h.domain, domain);
}

TEST_F(call_handler_object, a_missing_row_loads_as_empty_and_writes_nothing)
{
    {
        call_handler h(4711, 0);
        EXPECT_EQ(h.leg, 0);
        EXPECT_TRUE(h.state.is_empty());
        EXPECT_EQ(h.account, 0);
        h.state = str("welcome");
    }
    EXPECT_FALSE(tbl_cobjs.row_exists(4711));
}

TEST_F(call_handler_object, writes_back_cells_in_their_normal_form)
{
    struct row {
        const char* column_is;
        const char* i1;
        const char* i7;
        const char* written_is;
        const char* written_i1;
        const char* written_i7;
    };
    const row rows[] = {
        {"welcome 3", "", "", "welcome", "0  0", "0"},
        {"ask_extension", "0  0", "abc", "ask_extension", "0  0", "0"},
        {"noise", "21 41 0", "1", "noise", "21 41 0", "1"},
        {"", "  21 41  ", "07", "", "21 41 0", "7"},
        // The same text again, read as the handler before read it.
        {"", "  21 41  ", "07", "", "21 41 0", "7"},
        {"", "21 - 6", "", "", "21 - 6", "0"},
        {"", "21 - 6", "", "", "21 - 6", "0"},
        {"noise", "21 41 0", "1", "noise", "21 41 0", "1"},
    };
    for (const row& r : rows) {
        const int call = handler_call();
        tbl_cobjs.set(call, col::cobjs::is, str(r.column_is), save::later);
        tbl_cobjs.set(call, col::cobjs::i1, str(r.i1), save::later);
        tbl_cobjs.set(call, col::cobjs::i7, str(r.i7), save::later);
        { call_handler h(call, 0); }
        EXPECT_EQ(cobj(call, col::cobjs::is), r.written_is) << r.column_is;
        EXPECT_EQ(cobj(call, col::cobjs::i1), r.written_i1) << r.i1;
        EXPECT_EQ(cobj(call, col::cobjs::i7), r.written_i7) << r.i7;
    }
}

TEST_F(call_handler_object, writes_the_changed_fields_and_leaves_the_other_columns)
{
    const int call = handler_call();
    tbl_cobjs.set(call, col::cobjs::i8, str("untouched"), save::later);
    tbl_cobjs.set(call, col::cobjs::if_, str("flags"), save::later);
    {
        call_handler h(call, 0);
        h.state = str("say_name");
        h.account = bob;
        h.number = str("41");
        h.recording = str("recordings/anonymous3.wav");
        h.redirect_number = str("555");
        h.name_digits = str("2");
        h.transfer_back_to = str("40");
        h.name_matches = str("21");
        h.welcome_loops = 3;
        h.leg = 99;
        h.user = reception;
        h.domain = 77;
    }
    EXPECT_EQ(cobj(call, col::cobjs::is), "say_name");
    EXPECT_EQ(cobj(call, col::cobjs::i1), "21 41 0");
    EXPECT_EQ(cobj(call, col::cobjs::i2), "recordings/anonymous3.wav");
    EXPECT_EQ(cobj(call, col::cobjs::i3), "555");
    EXPECT_EQ(cobj(call, col::cobjs::i4), "2");
    EXPECT_EQ(cobj(call, col::cobjs::i5), "40");
    EXPECT_EQ(cobj(call, col::cobjs::i6), "21");
    EXPECT_EQ(cobj(call, col::cobjs::i7), "3");
    EXPECT_EQ(cobj(call, col::cobjs::i8), "untouched");
    EXPECT_EQ(cobj(call, col::cobjs::if_), "flags");
    EXPECT_EQ(cobj(call, col::cobjs::leg), std::to_string(caller_leg));
    EXPECT_EQ(cobj(call, col::cobjs::iu), "");
    EXPECT_EQ(cobj(call, col::cobjs::domain), std::to_string(domain));
}

TEST_F(call_handler_object, an_empty_number_reads_back_empty)
{
    const int call = handler_call();
    for (int event = 0; event < 2; event++)
        { call_handler h(call, 0); }
    EXPECT_TRUE(call_handler(call, 0).number.is_empty());
    EXPECT_EQ(cobj(call, col::cobjs::i1), "0  0");

    {
        call_handler h(call, 0);
        h.account = bob;
        h.alias = 6;
    }
    call_handler again(call, 0);
    EXPECT_EQ(again.account, bob);
    EXPECT_TRUE(again.number.is_empty());
    EXPECT_EQ(again.alias, 6);
}

TEST_F(call_handler_object, a_handler_detached_or_over_an_ended_call_writes_nothing)
{
    const int call = handler_call();
    {
        call_handler h(call, 0);
        h.state = str("welcome");
        tbl_cobjs.delete_row(call);
    }
    EXPECT_FALSE(tbl_cobjs.row_exists(call));

    const int handed_over = handler_call();
    tbl_cobjs.set(handed_over, col::cobjs::is, str("owned by another"), save::later);
    {
        call_handler h(handed_over, 0);
        h.state = str("welcome");
        h.call = 0;
    }
    EXPECT_EQ(cobj(handed_over, col::cobjs::is), "owned by another");
}

TEST_F(call_handler_object, converting_a_call_empties_the_handler_cells_and_stops_the_music)
{
    const int call = new_call("hunt");
    const int first = new_leg(call, true, "7", alice);
    const int joined = new_leg(call, false, "8", bob);
    tbl_cobjs.set(call, col::cobjs::iu, str(sales, 0), save::later);
    tbl_cobjs.set(call, col::cobjs::is, str("ringing"), save::later);
    tbl_cobjs.set(call, col::cobjs::i1, str("21 41 0"), save::later);
    tbl_cobjs.set(call, col::cobjs::i7, str("4"), save::later);
    take_posted_commands();

    convert_to_call_handler(call, joined);
    EXPECT_EQ(cobj(call, col::cobjs::type), "attendant");
    EXPECT_EQ(cobj(call, col::cobjs::iu), "");
    EXPECT_EQ(cobj(call, col::cobjs::is), "");
    EXPECT_EQ(cobj(call, col::cobjs::i1), "");
    EXPECT_EQ(cobj(call, col::cobjs::i7), "");
    EXPECT_EQ(cobj(call, col::cobjs::leg), std::to_string(joined));
    EXPECT_NE(first, joined);
    EXPECT_EQ(cobj(call, col::cobjs::st), "");
    const std::vector<posted_command> music = posted(69);
    ASSERT_EQ(music.size(), 1u);
    EXPECT_EQ(music[0].port, "8");
    EXPECT_EQ(music[0].list, "");
    EXPECT_EQ(music[0].code, 0);
    EXPECT_EQ(music[0].step, -512);

    call_handler h(call, 0);
    EXPECT_TRUE(h.state.is_empty());
    EXPECT_EQ(h.leg, joined);
}

TEST_F(call_handler_object, state_predicates)
{
    for (const char* s : {"noise", "findapp", "ringing", "redirecting"}) {
        EXPECT_TRUE(is_ringing_state(str(s))) << s;
        EXPECT_FALSE(is_connected_state(str(s))) << s;
    }
    for (const char* s : {"", "connected", "ring_redirect", "wait", "busy", "Ringing"})
        EXPECT_FALSE(is_ringing_state(str(s))) << s;
    EXPECT_TRUE(is_connected_state(str("connected")));
    EXPECT_FALSE(is_connected_state(str("connected ")));
}

TEST_F(call_handler_object, answers_the_caller_and_other_legs_with_200)
{
    const int call = handler_call();
    const int other = new_leg(call, false, "8", bob);
    call_handler h(call, 0);
    h.answer();
    h.answer_leg(other);
    const std::vector<posted_command> answers = posted(65);
    ASSERT_EQ(answers.size(), 2u);
    for (size_t i = 0; i < answers.size(); i++) {
        EXPECT_EQ(answers[i].port, i == 0 ? "7" : "8");
        EXPECT_EQ(answers[i].code, 200);
        EXPECT_EQ(answers[i].reason, "Ok");
        EXPECT_EQ(answers[i].list, "");
        EXPECT_FALSE(answers[i].loop);
        EXPECT_FALSE(answers[i].report);
        EXPECT_FALSE(answers[i].cache);
    }
}

TEST_F(call_handler_object, call_answered_and_door_url_predicates)
{
    const int call = handler_call();
    struct row {
        const char* state;
        bool answered;
    };
    for (const row& r : {row{"connected", true}, row{"holding", true}, row{"onhold", true}, row{"ringing", false},
                         row{"", false}}) {
        tbl_cobjs.set(call, col::cobjs::state, str(r.state), save::later);
        EXPECT_EQ(call_handler(call, 0).is_call_answered(), r.answered) << r.state;
    }
    call_handler h(call, 0);
    h.account = bob;
    EXPECT_FALSE(h.has_door_url());
    tbl_extensions.set(bob, str("door_url"), str("http://door.example.com/open"), save::later);
    EXPECT_TRUE(h.has_door_url());
    h.account = sales;
    EXPECT_FALSE(h.has_door_url());
    h.call = 0;
}

TEST_F(call_handler_object, the_attendant_type_is_served_by_the_handler)
{
    const call_class* c = find_call_class(str("attendant"));
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c->leg_hangup, nullptr);
    EXPECT_NE(c->playback_ended, nullptr);
    EXPECT_NE(c->leg_playback_ended, nullptr);
    EXPECT_NE(c->dtmf_received, nullptr);
    EXPECT_NE(c->leg_dtmf_received, nullptr);
    EXPECT_NE(c->timeout_expired, nullptr);
    EXPECT_NE(c->leg_hold, nullptr);
    EXPECT_NE(c->leg_ringing, nullptr);
    EXPECT_NE(c->leg_answered, nullptr);
    EXPECT_NE(c->leg_failed, nullptr);
    ASSERT_NE(c->start, nullptr);

    // An event that changes nothing leaves the cells in their normal form.
    const int call = handler_call();
    tbl_cobjs.set(call, col::cobjs::is, str("ask_extension"), save::later);
    c->playback_ended(call);
    EXPECT_EQ(cobj(call, col::cobjs::i1), "0  0");
    EXPECT_TRUE(standin_call_log().empty());
}

TEST_F(call_handler_object, the_intercom_and_cell_phone_starts_reach_their_entries)
{
    // Both look the name up first: an unknown one is "not_existing".
    for (call_start_kind kind : {call_start_kind::intercom, call_start_kind::cell_phone}) {
        const int call = handler_call();
        call_start how;
        how.kind = kind;
        how.text = str("99");
        EXPECT_TRUE(start_call_application(call, how));
        EXPECT_EQ(cobj(call, col::cobjs::is), "not_existing");
        EXPECT_EQ(log_count("Call " + std::to_string(call) + ": No application for type attendant (" +
                            call_start_kind_name(kind) + ")"),
                  0);
        EXPECT_NE(cell(tbl_legs, caller_leg, col::legs::state), "terminated");
    }
}

}  // namespace
