// A destination that cannot be reached: busy, not accepting, blocking the
// caller. The outcomes keep their fixed order (forwarding, camp-on,
// mailbox, rejection), and the rejection is a prompt for an answered or
// attendant caller, a SIP answer otherwise, or the way back to the
// extension that transferred the call.
#include "../mailbox/mailbox_taken.h"
#include "start_fixture.h"
#include "pbx/attendant/arrival_rules.h"
#include "pbx/attendant/forward_conditions.h"
#include "pbx/call/call_callbacks.h"
#include "pbx/mailbox/mailbox_call.h"
#include "support/queued_mails.h"

namespace {

// passed_on: forwarded, or handed to a mailbox without being marked missed.
enum class outcome { rejected, passed_on, camp_on, mailbox, prompt, transferred_back };

const char* outcome_name(outcome o)
{
    switch (o) {
    case outcome::rejected: return "rejected";
    case outcome::passed_on: return "passed on";
    case outcome::camp_on: return "camp-on";
    case outcome::mailbox: return "mailbox";
    case outcome::prompt: return "prompt";
    case outcome::transferred_back: return "transferred back";
    }
    return "?";
}

class handler_outcomes : public start_test_base {
protected:
    // Bob in another call: the camp-on offer needs a leg of his.
    void bob_in_a_call()
    {
        const int other = new_call("attendant");
        new_leg(other, true, "31", bob);
    }
    // The neighbours the cases rely on: an empty forwarding condition holds,
    // and an enabled mailbox is known.
    bool forwarding_evaluated()
    {
        return check_forward_condition(domain, bob, str(), caller_leg, str());
    }
    bool mailboxes_known()
    {
        set_extension(bob, "mb_enable", "true");
        const bool known = has_voice_mailbox(bob);
        set_extension(bob, "mb_enable", "");
        return known;
    }
    // What became of the call: from the caller's SIP answer, the handler's
    // state, the call's "tr" and who the handler serves afterwards.
    outcome observe(int call, const call_handler& h, int code, const char* reason)
    {
        const posted_commands p = posted();
        const std::string answer = "11 " + std::to_string(code) + " " + reason;
        // Handed to the mailbox application: what it then does with the
        // call is no outcome of the handler.
        if (mailbox_took(call))
            return cell(tbl_cobjs, call, col::cobjs::tr) == "missed" ? outcome::mailbox : outcome::passed_on;
        if (p.has_state(answer))
            return outcome::rejected;
        if (!h.transfer_back_to.is_empty() || h.account == alice)
            return outcome::transferred_back;
        if (text(h.state) == "ask_cb" || text(h.state) == "ask_cb2")
            return outcome::camp_on;
        if (text(h.state) == "busy" || text(h.state) == "blocked")
            return outcome::prompt;
        if (cell(tbl_cobjs, call, col::cobjs::tr) == "missed")
            return outcome::mailbox;
        return outcome::passed_on;
    }
};

}  // namespace

TEST_F(handler_outcomes, busy_tries_forwarding_camp_on_mailbox_then_rejection_in_that_order)
{
    struct busy_case {
        const char* name;
        const char* bob_setting;  // "bob"
        const char* cfb;
        bool in_a_call;
        bool camp_on;
        const char* mb_enable;
        outcome expected;
        bool missed;
    };
    const busy_case cases[] = {
        {"busy on busy beats everything", "true", "42", true, true, "true", outcome::rejected, false},
        {"forwarding first", "", "42", true, true, "true", outcome::passed_on, false},
        {"camp-on before the mailbox", "", "", true, true, "true", outcome::camp_on, false},
        {"no camp-on without a leg", "", "", false, true, "true", outcome::mailbox, true},
        {"camp-on not allowed", "", "", true, false, "true", outcome::mailbox, true},
        {"no mailbox", "", "", true, false, "false", outcome::rejected, true},
        {"a fax mailbox is no voice mailbox", "", "", false, false, "fax", outcome::rejected, true},
    };
    handler_call(alice);
    ASSERT_TRUE(forwarding_evaluated()) << "an empty forwarding condition holds";
    ASSERT_TRUE(mailboxes_known());
    for (const busy_case& c : cases) {
        SCOPED_TRACE(c.name);
        tbl_cobjs.clear();
        tbl_legs.clear();
        set_extension(bob, "bob", c.bob_setting);
        set_extension(bob, "cfb", c.cfb);
        set_extension(bob, "mb_enable", c.mb_enable);
        allow_camp_on(c.camp_on);
        if (c.in_a_call)
            bob_in_a_call();
        const int call = handler_call(alice);
        call_handler h(call, 0);
        prepare(h);
        h.account = bob;
        h.on_busy();
        const outcome got = observe(call, h, 486, "Busy Here");
        EXPECT_STREQ(outcome_name(got), outcome_name(c.expected));
        EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::tr) == "missed", c.missed);
        if (c.expected == outcome::camp_on) {
            EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::state), "connected");
        }
        if (c.expected == outcome::rejected && c.missed) {
            EXPECT_TRUE(log_ends_with("No mailbox on busy, disconnecting"));
        }
        if (*c.bob_setting) {
            EXPECT_TRUE(log_ends_with("Busy on busy"));
        }
    }
}

TEST_F(handler_outcomes, busy_forwarding_to_the_callers_own_extension_is_ignored)
{
    const int call = handler_call(alice);
    call_handler h(call, 0);
    prepare(h);
    h.account = bob;
    ASSERT_TRUE(h.is_caller_extension(str("40")));
    set_extension(bob, "cfb", "40");
    set_extension(bob, "mb_enable", "false");
    h.on_busy();
    // The forwarding is skipped: the call goes on to the rejection.
    EXPECT_STREQ(outcome_name(observe(call, h, 486, "Busy Here")), "rejected");
}

TEST_F(handler_outcomes, busy_cancels_the_calls_pending_timers_but_not_the_charge)
{
    set_extension(bob, "mb_enable", "false");
    const int call = handler_call(alice);
    schedule_call_callback(call, 60000, str("no-answer"), str(), false);
    schedule_call_callback(call, 60000, str("tocrg"), str(), true);
    tbl_cobjs.set(call, col::cobjs::state, str("connected"), save::later);
    call_handler h(call, 0);
    prepare(h);
    h.account = bob;
    h.on_busy();
    EXPECT_FALSE(has_call_callback(call, str("no-answer")));
    EXPECT_TRUE(has_call_callback(call, str("tocrg")));
    EXPECT_EQ(text(h.state), "busy");  // answered: the caller hears it
}

// Bob's only leg is the one of this call that just failed (it stays
// listed until the server half reports its end): that is no other call, so
// no camp-on is offered; a leg of another call is.
TEST_F(handler_outcomes, only_a_leg_of_another_call_counts_as_the_extension_being_in_a_call)
{
    set_extension(bob, "cfa", "");
    set_extension(bob, "mb_enable", "false");
    allow_camp_on(true);
    for (const bool elsewhere : {false, true}) {
        SCOPED_TRACE(elsewhere ? "in another call" : "only this call's leg");
        tbl_cobjs.clear();
        tbl_legs.clear();
        const int call = handler_call(0);
        new_leg(call, false, "41", bob);
        if (elsewhere)
            bob_in_a_call();
        call_handler h(call, 0);
        prepare(h);
        h.account = bob;
        h.on_unavailable();
        EXPECT_STREQ(outcome_name(observe(call, h, 480, "Temporarily Unavailable")),
                     outcome_name(elsewhere ? outcome::camp_on : outcome::rejected));
    }
}

TEST_F(handler_outcomes, unavailable_tries_forwarding_camp_on_then_any_mailbox_then_480)
{
    struct unavailable_case {
        const char* name;
        const char* cfa;
        bool in_a_call;
        bool camp_on;
        int account;
        const char* mb_enable;
        outcome expected;
        bool missed;
    };
    const unavailable_case cases[] = {
        {"forwarding first", "42", true, true, bob, "true", outcome::passed_on, false},
        {"camp-on", "", true, true, bob, "true", outcome::camp_on, false},
        // Not marked missed here: the mailbox (or the fax mailbox) takes it.
        {"a mailbox", "", false, false, bob, "", outcome::passed_on, false},
        {"a fax mailbox", "", false, false, bob, "fax", outcome::passed_on, false},
        {"no mailbox", "", false, false, bob, "false", outcome::rejected, true},
        // Forwarding to itself is what makes an extension unavailable here.
        {"forwarding to itself", "41", false, false, bob, "false", outcome::rejected, true},
        {"a hunt group", "", false, false, sales, "true", outcome::rejected, true},
    };
    handler_call(alice);
    ASSERT_TRUE(forwarding_evaluated()) << "an empty forwarding condition holds";
    for (const unavailable_case& c : cases) {
        SCOPED_TRACE(c.name);
        tbl_cobjs.clear();
        tbl_legs.clear();
        set_extension(bob, "cfa", c.cfa);
        set_extension(bob, "mb_enable", c.mb_enable);
        allow_camp_on(c.camp_on);
        if (c.in_a_call)
            bob_in_a_call();
        const int call = handler_call(0);  // from outside, not answered
        call_handler h(call, 0);
        prepare(h);
        h.account = c.account;
        h.on_unavailable();
        EXPECT_STREQ(outcome_name(observe(call, h, 480, "Temporarily Unavailable")), outcome_name(c.expected));
        EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::tr) == "missed", c.missed);
        if (c.expected == outcome::camp_on) {
            EXPECT_EQ(text(h.state), "ask_cb2");
        }
        if (c.expected == outcome::rejected) {
            EXPECT_TRUE(log_ends_with("Busy: Not accepting this call"));
        }
    }
}

TEST_F(handler_outcomes, a_blocked_caller_is_marked_missed_and_hears_the_blocked_prompt)
{
    const int call = handler_call(0);
    call_handler h(call, 0);
    prepare(h);
    h.account = bob;
    set_account_setting(bob, str("email_address"), str("bob@calls.example.com"));
    h.on_blocked();
    EXPECT_EQ(text(h.state), "blocked");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::tr), "missed");
    ASSERT_EQ(queued_mails().size(), 1u);
    EXPECT_EQ(mail_target(0), "<bob@calls.example.com>");
    EXPECT_FALSE(posted().dialog_states.empty());  // the blocked prompt
}

TEST_F(handler_outcomes, a_blocked_caller_follows_busy_forwarding)
{
    const int call = handler_call(0);
    ASSERT_TRUE(forwarding_evaluated()) << "an empty forwarding condition holds";
    set_extension(bob, "cfb", "42");
    call_handler h(call, 0);
    prepare(h);
    h.account = bob;
    h.on_blocked();
    EXPECT_NE(text(h.state), "blocked");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::tr), "missed");
}

TEST_F(handler_outcomes, an_unreached_end_is_a_prompt_for_answered_or_attendant_callers_else_the_answer)
{
    struct end_case {
        const char* call_state;
        bool attendant;
        bool prompt;
    };
    const end_case cases[] = {
        {"", false, false},          {"alerting", false, false}, {"idle", false, false},
        {"connected", false, true},  {"onhold", false, true},    {"holding", false, true},
        {"", true, true},
    };
    for (const end_case& c : cases) {
        SCOPED_TRACE(std::string(c.call_state) + (c.attendant ? " attendant" : ""));
        tbl_cobjs.clear();
        tbl_legs.clear();
        const int call = handler_call(0);
        const int ringing = new_leg(call, false, "12", bob);
        tbl_cobjs.set(call, col::cobjs::state, str(c.call_state), save::later);
        take_posted_commands();
        call_handler h(call, 0);
        prepare(h, c.attendant ? reception : 0);
        h.end_unreached(str("no_answer"), 408, str("Request Timeout"));
        const posted_commands p = posted();
        EXPECT_TRUE(p.has_state("12 486 Busy Here"));
        EXPECT_EQ(cell(tbl_legs, ringing, col::legs::state), "terminated");
        EXPECT_EQ(p.has_state("11 408 Request Timeout"), !c.prompt);
        EXPECT_EQ(text(h.state) == "no_answer", c.prompt);
    }
}

TEST_F(handler_outcomes, a_transferred_call_goes_back_to_the_extension_that_transferred_it)
{
    struct back_case {
        const char* to;
        bool back;
    };
    const back_case cases[] = {{"40", true}, {"50", false}, {"49", false}};
    for (const back_case& c : cases) {
        SCOPED_TRACE(c.to);
        tbl_cobjs.clear();
        tbl_legs.clear();
        set_extension(bob, "mb_enable", "false");
        const int call = handler_call(0);
        tbl_cobjs.set(call, col::cobjs::type, str("hunt"), save::later);
        call_handler h(call, 0);
        prepare(h);
        h.account = bob;
        h.transfer_back_to = str(c.to);
        h.on_busy();
        const posted_commands p = posted();
        // Never rejected: the transfer either returns or nothing happens.
        EXPECT_FALSE(p.has_state("11 486 Busy Here"));
        EXPECT_EQ(h.account == alice, c.back);
        // Back with the handler, which may hand it on at once.
        EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::type) != "hunt", c.back);
        if (c.back) {
            EXPECT_EQ(text(h.number), "40");
            EXPECT_TRUE(h.transfer_back_to.is_empty());
        }
    }
}

TEST_F(handler_outcomes, missed_calls_are_noted_only_for_a_destination)
{
    const int call = handler_call(0);
    call_handler h(call, 0);
    prepare(h);
    h.mark_missed();
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::tr), "");
    EXPECT_TRUE(queued_mails().empty());
    h.account = bob;
    set_account_setting(bob, str("email_address"), str("bob@calls.example.com"));
    h.mark_missed();
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::tr), "missed");
    ASSERT_EQ(queued_mails().size(), 1u);
    EXPECT_EQ(mail_target(0), "<bob@calls.example.com>");
}

TEST_F(handler_outcomes, dropping_ringing_legs_and_the_busy_hangup)
{
    const int call = handler_call(0);
    const int first = new_leg(call, false, "12", bob);
    const int second = new_leg(call, false, "13", bob);
    schedule_call_callback(call, 60000, str("no-answer"), str(), false);
    take_posted_commands();
    call_handler h(call, 0);
    prepare(h);
    h.drop_ringing_legs();
    posted_commands p = posted();
    EXPECT_TRUE(p.has_state("12 486 Busy Here"));
    EXPECT_TRUE(p.has_state("13 486 Busy Here"));
    EXPECT_FALSE(p.has_state("11 486 Busy Here"));
    EXPECT_EQ(cell(tbl_legs, first, col::legs::state), "terminated");
    EXPECT_EQ(cell(tbl_legs, second, col::legs::state), "terminated");
    EXPECT_FALSE(has_call_callback(call, str("no-answer")));

    h.hangup_busy();
    p = posted();
    EXPECT_TRUE(p.has_state("11 486 Busy Here"));
    EXPECT_EQ(cell(tbl_legs, caller_leg, col::legs::state), "terminated");
}
