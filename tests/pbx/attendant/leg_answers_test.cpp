// Responses of a call handler call's called legs: ringing, answers that
// connect or start screening, failures of the last leg and of a leg whose
// code the domain lists as final, redirects (only from own legs and from
// trusted trunks), and the screening prompt.
#include "../mailbox/mailbox_taken.h"
#include "offer_fixture.h"
#include "pbx/caller/caller_display.h"
#include "pbx/mailbox/mailbox_call.h"
#include "pbx/incoming/incoming_calls.h"

namespace {

class leg_answers_test : public offer_test_base {
protected:
    static leg_response response(int port, int code, const char* contact = "")
    {
        leg_response r;
        r.port = port;
        r.code = code;
        r.contact = str(contact);
        return r;
    }
    // A trunk that may or may not redirect.
    int trunk(const char* redirect)
    {
        const int t = tbl_trunks.new_row(false);
        tbl_trunks.set(t, col::trunks::name, str("carrier"), save::later);
        tbl_trunks.set(t, col::trunks::redirect, str(redirect), save::later);
        return t;
    }
};

TEST_F(leg_answers_test, ringing_moves_noise_and_findapp_to_ringing_and_alerts_the_call)
{
    struct row {
        const char* state;
        const char* call_state;
        const char* state_after;
        const char* call_state_after;
    };
    const row rows[] = {
        {"noise", "", "ringing", "alerting"},
        {"findapp", "", "ringing", "alerting"},
        {"ask3", "", "ask3", "alerting"},
        {"noise", "connected", "ringing", "connected"},
        {"connected", "holding", "connected", "holding"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.state) + "/" + r.call_state);
        tbl_cobjs.set(call, col::cobjs::state, str(r.call_state), save::later);
        call_handler h(call, caller);
        prepare(h, bob, r.state);
        h.on_ringing(response(21, 180));
        EXPECT_EQ(text(h.state), r.state_after);
        EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::state), r.call_state_after);
    }
}

TEST_F(leg_answers_test, an_answer_connects_the_call)
{
    const int callee = new_leg(call, false, "21", bob);
    schedule_call_callback(call, 30000, str("mailbox"), str(), false);
    call_handler h(call, caller);
    prepare(h, bob, "ringing");
    EXPECT_TRUE(h.on_leg_answer(response(21, 200), false));
    EXPECT_EQ(text(h.state), "connected");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::sc), "200");
    EXPECT_FALSE(has_call_callback(call, str("mailbox")));
    EXPECT_FALSE(terminated(callee));
    // A made-up second answer connects again.
    EXPECT_TRUE(h.on_leg_answer(response(21, 200), true));
    EXPECT_EQ(text(h.state), "connected");
}

TEST_F(leg_answers_test, the_answer_while_screening_drops_the_others_and_plays_the_menu)
{
    const int first = new_leg(call, false, "21", bob);
    const int second = new_leg(call, false, "22", bob);
    call_handler h(call, caller);
    prepare(h, bob, "ask3");
    h.recording = str("recordings/name-1.wav");
    take_posted_commands();
    EXPECT_FALSE(h.on_leg_answer(response(21, 200), false));
    EXPECT_EQ(text(h.state), "ask4");
    EXPECT_FALSE(terminated(first));
    EXPECT_TRUE(terminated(second));
    EXPECT_FALSE(terminated(caller));
    EXPECT_FALSE(take_posted_commands().empty());
}

TEST_F(leg_answers_test, a_cell_phone_that_must_confirm_hears_the_menu_first)
{
    const int t = trunk("false");
    const int cell_leg = new_leg(call, false, "21", bob);
    tbl_legs.set(cell_leg, col::legs::trunk, str(t, 0), save::later);
    tbl_legs.set(cell_leg, col::legs::cell_leg, str("alerting"), save::later);
    setting(bob, "cell_conn", "true");
    call_handler h(call, caller);
    prepare(h, bob, "ringing");
    EXPECT_FALSE(h.on_leg_answer(response(21, 200), false));
    EXPECT_EQ(text(h.state), "ringing");
    // The key's made-up answer connects.
    EXPECT_TRUE(h.on_leg_answer(response(21, 200), true));
    EXPECT_EQ(text(h.state), "connected");
}

TEST_F(leg_answers_test, a_failure_of_one_of_several_legs_keeps_the_others_ringing_unless_listed)
{
    for (const char* urc : {"", "486 603", "6030"}) {
        SCOPED_TRACE(urc);
        const int c = new_call("attendant");
        const int l = new_leg(c, true, "12", alice);
        const int a = new_leg(c, false, "31", bob);
        const int b = new_leg(c, false, "32", bob);
        const int d = new_leg(c, false, "33", bob);
        tbl_domains.set(domain, col::domains::urc, str(urc), save::later);
        schedule_call_callback(c, 30000, str("mailbox"), str(), false);
        call_handler h(c, l);
        prepare(h, bob, "ringing");
        h.on_leg_failure(603, response(31, 603), str(), str());
        const bool listed = std::string(urc) == "486 603";
        // A listed code ends the attempt and the mailbox that takes the call
        // reports 487 until a message is kept.
        EXPECT_EQ(cell(tbl_cobjs, c, col::cobjs::sc), listed ? "487" : "603");
        EXPECT_EQ(terminated(b), listed);
        EXPECT_EQ(terminated(d), listed);
        if (listed) {
            // The attempt ended: Bob's unavailable outcome, his mailbox,
            // took the call.
            EXPECT_TRUE(mailbox_took(c));
        } else {
            EXPECT_FALSE(terminated(a));  // the core ends the failed leg itself
        }
        EXPECT_EQ(has_call_callback(c, str("mailbox")), !listed);
        for (const int x : {l, a, b, d})
            tbl_legs.delete_row(x);
    }
}

TEST_F(leg_answers_test, the_last_legs_failure_ends_the_attempt)
{
    new_leg(call, false, "21", bob);
    schedule_call_callback(call, 30000, str("mailbox"), str(), false);
    call_handler h(call, caller);
    prepare(h, bob, "ringing");
    h.on_leg_failure(486, response(21, 486), str(), str());
    // The mailbox that took the call reports 487 until a message is kept.
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::sc), "487");
    EXPECT_FALSE(has_call_callback(call, str("mailbox")));
    // Unreached, the extension's mailbox takes the call over.
    EXPECT_EQ(h.call, 0);
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::type), "mailbox");
}

TEST_F(leg_answers_test, a_leg_that_failed_before_does_not_keep_the_attempt_alive)
{
    const int first = new_leg(call, false, "21", bob);
    new_leg(call, false, "22", bob);
    schedule_call_callback(call, 30000, str("mailbox"), str(), false);
    call_handler h(call, caller);
    prepare(h, bob, "ringing");
    h.on_leg_failure(486, response(21, 486), str(), str());
    EXPECT_TRUE(has_call_callback(call, str("mailbox")));
    // The core ends the failed leg; its row stays until its end is reported.
    hangup_leg(call, first, 486, str("Busy Here"));
    h.on_leg_failure(480, response(22, 480), str(), str());
    EXPECT_FALSE(has_call_callback(call, str("mailbox")));
    EXPECT_TRUE(mailbox_took(call));
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::sc), "487");
}

TEST_F(leg_answers_test, a_response_for_an_unknown_port_is_ignored)
{
    new_leg(call, false, "21", bob);
    call_handler h(call, caller);
    prepare(h, bob, "ringing");
    h.on_leg_failure(486, response(77, 486), str(), str());
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::sc), "");
    EXPECT_FALSE(h.on_leg_answer(response(77, 200), false));
    EXPECT_EQ(text(h.state), "ringing");
}

// A 302 to a park orbit is the observable redirect: it is followed from a
// leg to an own extension and from a trunk that may redirect, and from any
// other trunk it ends the attempt like a failure.
TEST_F(leg_answers_test, a_redirect_is_followed_only_from_own_legs_and_trusted_trunks)
{
    constexpr int orbit = 30;
    account(orbit, "orbits", "70");
    const int trusted = trunk("true");
    const int untrusted = trunk("");
    struct row {
        int trunk_row;
        int ext;
        bool parked;
    };
    const row rows[] = {{0, bob, true}, {trusted, bob, true}, {untrusted, bob, false}, {untrusted, 0, false},
                        {0, 0, false}};
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.trunk_row) + "/" + std::to_string(r.ext));
        const int c = new_call("attendant");
        const int l = new_leg(c, true, "12", alice);
        const int callee = new_leg(c, false, "31", r.ext);
        if (r.trunk_row > 0)
            tbl_legs.set(callee, col::legs::trunk, str(r.trunk_row, 0), save::later);
        call_handler h(c, l);
        prepare(h, bob, "ringing");
        h.on_leg_failure(302, response(31, 302, "<sip:70@calls.example.com>"), str("<sip:70@calls.example.com>"),
                         str());
        // A redirect not followed ends the attempt: the mailbox takes over.
        EXPECT_EQ(cell(tbl_cobjs, c, col::cobjs::type), r.parked ? "orbit" : "mailbox");
        EXPECT_EQ(h.call, 0);
        if (r.parked) {
            EXPECT_EQ(cell(tbl_cobjs, c, col::cobjs::iu), "30");
        }
        // The orbit is free again and the ports can be used again.
        tbl_cobjs.delete_row(c);
        tbl_legs.delete_row(l);
        tbl_legs.delete_row(callee);
    }
}

TEST_F(leg_answers_test, a_redirect_to_an_occupied_orbit_does_not_park)
{
    constexpr int orbit = 30;
    account(orbit, "orbits", "70");
    const int parked = new_call("orbit");
    tbl_cobjs.set(parked, col::cobjs::iu, str(orbit, 0), save::later);
    new_leg(call, false, "21", bob);
    call_handler h(call, caller);
    prepare(h, bob, "ringing");
    h.on_leg_failure(302, response(21, 302), str("<sip:70@calls.example.com>"), str());
    EXPECT_NE(cell(tbl_cobjs, call, col::cobjs::type), "orbit");
    EXPECT_EQ(cell(tbl_cobjs, parked, col::cobjs::type), "orbit");
}

TEST_F(leg_answers_test, the_screening_prompt_follows_the_state)
{
    struct row {
        const char* state;
        const char* list;
    };
    const std::string options =
        "$a/aa_connect_call.wav $a/aa_reject_call.wav $a/aa_redirect_call.wav $a/aa_park_call.wav "
        "$a/aa_add_callback.wav";
    const row rows[] = {
        {"ask3", "$a/aa_incoming_anonymous.wav recordings/name-7.wav $a/aa_trying_to_reach.wav "},
        {"ask4", "$a/aa_incoming_anonymous.wav recordings/name-7.wav $a/aa_trying_to_reach.wav "},
        {"ringing", "<number> $a/aa_trying_to_reach.wav "},
        {"connected", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.state);
        call_handler h(call, caller);
        prepare(h, bob, r.state);
        h.recording = str("recordings/name-7.wav");
        const std::string list = text(h.screening_prompt());
        // The voicemail option depends on the callee's mailbox.
        std::string expected = r.list + options + " space50";
        if (expected.find("<number>") == 0)
            expected.replace(0, 8, text(say_phone_number(call, domain, str("40"))));
        if (list.find("aa_voicemail_call") != std::string::npos)
            expected.replace(expected.find("$a/aa_redirect_call"), 0, "$a/aa_voicemail_call.wav ");
        EXPECT_EQ(list, expected);
    }
    for (const auto& [state, only] : {std::pair{"ring_redirect", "$a/aa_redirect_dest.wav"},
                                      std::pair{"callback_added", "$a/aa_callback_added.wav"}}) {
        call_handler h(call, caller);
        prepare(h, bob, state);
        EXPECT_EQ(text(h.screening_prompt()), only);
    }
}

TEST_F(leg_answers_test, the_screening_prompt_offers_callback_and_operator_only_where_they_work)
{
    tbl_cobjs.set(call, col::cobjs::from, str("<sip:anonymous@anonymous.invalid>"), save::later);
    tbl_domains.set(domain, col::domains::mailbox_escape, str("0"), save::later);
    call_handler h(call, caller);
    prepare(h, bob, "ask4");
    const std::string list = text(h.screening_prompt());
    EXPECT_EQ(list.find("aa_add_callback"), std::string::npos);
    EXPECT_NE(list.find("$a/aa_park_call.wav $a/aa_send_operator.wav space50"), std::string::npos);
}

TEST_F(leg_answers_test, a_prompt_end_replays_the_menu_while_screening)
{
    new_leg(call, false, "21", bob);
    for (const auto& [state, replays] :
         {std::pair{"ask4", true}, std::pair{"callback_added", true}, std::pair{"connected", false}}) {
        SCOPED_TRACE(state);
        take_posted_commands();
        call_handler h(call, caller);
        prepare(h, bob, state);
        h.on_leg_eof(str("21"));
        EXPECT_EQ(take_posted_commands().empty(), !replays);
        h.on_leg_eof(str("99"));
        EXPECT_TRUE(take_posted_commands().empty());
    }
}

TEST_F(leg_answers_test, a_made_up_answer_goes_through_the_leg_responses)
{
    new_leg(call, false, "21", bob);
    call_handler h(call, caller);
    prepare(h, bob, "ask4");
    h.generate_answer(called_legs()[0], 200);
    const leg_response& seen = incoming_calls_seen.last_response;
    EXPECT_EQ(seen.port, 21);
    EXPECT_EQ(seen.code, 200);
    EXPECT_EQ(text(seen.reason), "Internally Generated");
    EXPECT_TRUE(seen.internal);
}

}  // namespace
