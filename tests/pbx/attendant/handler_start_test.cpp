// Entering the call handler: the common reset, suspected spam, the
// caller's permission to reach an extension with busy forwarding as the
// way out, and the auto attendant's greeting, music, fax detection and
// paging announcement; the re-entry by name.
#include "start_fixture.h"
#include "pbx/attendant/forward_conditions.h"
#include "pbx/call/call_callbacks.h"
#include "support/queued_mails.h"

namespace {

class handler_start : public start_test_base {
protected:
    // Extensions whose "euse" is "hotel" may not call each other while the
    // domain has no "room2room": the simplest denied permission.
    void hotel_rooms()
    {
        set_extension(alice, "euse", "hotel");
        set_extension(bob, "euse", "hotel");
    }
};

}  // namespace

TEST_F(handler_start, the_common_reset_ends_other_legs_timers_and_the_phase)
{
    const int call = handler_call(alice);
    const int other = new_leg(call, false, "12", bob);
    schedule_call_callback(call, 60000, str("earlier-timer"), str(), false);
    schedule_call_callback(call, 60000, str("tocrg"), str(), true);
    tbl_cobjs.set(call, col::cobjs::state, str("alerting"), save::later);
    take_posted_commands();
    {
        // Back to the greeting of a plain call: nothing is offered anew.
        call_handler h(call, 0);
        prepare(h);
        h.restart(str(), false);
    }
    EXPECT_EQ(cell(tbl_legs, other, col::legs::state), "terminated");
    EXPECT_TRUE(posted().has_state("12 486 Busy Here"));
    EXPECT_FALSE(has_call_callback(call, str("earlier-timer")));
    EXPECT_TRUE(has_call_callback(call, str("tocrg")));  // the charge keeps running
    EXPECT_NE(cell(tbl_legs, caller_leg, col::legs::state), "terminated");
}

TEST_F(handler_start, permission_decides_between_the_offer_forwarding_pdenied_and_403)
{
    struct permission_case {
        const char* name;
        int caller;           // calling extension, 0 from outside
        int callee;
        const char* cfb;      // the callee's busy forwarding
        bool connected;       // a transferred call, already answered
        bool offered;         // the destination became the handler's account
        const char* state;    // the handler state afterwards ("" unchanged)
        bool forbidden;       // hung up with 403
    };
    const permission_case cases[] = {
        // A hotel room may call itself: no permission test is asked.
        {"self call", bob, bob, "", false, true, "", false},
        {"outside caller", 0, bob, "", false, true, "", false},
        {"room to room", alice, bob, "", false, false, "", true},
        {"forwarding to the callee itself", alice, bob, "41", false, false, "", true},
        {"already answered", alice, bob, "", true, false, "pdenied", false},
    };
    for (const permission_case& c : cases) {
        SCOPED_TRACE(c.name);
        hotel_rooms();
        set_extension(bob, "cfb", c.cfb);
        const int call = handler_call(c.caller);
        if (c.connected)
            tbl_cobjs.set(call, col::cobjs::state, str("connected"), save::later);
        int account_after = -1;
        std::string state_after;
        {
            call_handler h(call, 0);
            prepare(h);
            h.start(c.callee, false, 0);
            account_after = h.account;
            state_after = text(h.state);
            EXPECT_EQ(text(h.number), "41");
        }
        EXPECT_EQ(account_after == c.callee, c.offered);
        if (*c.state) {
            EXPECT_EQ(state_after, c.state);
        }
        const posted_commands p = posted();
        EXPECT_EQ(p.has_state("11 403 Forbidden"), c.forbidden);
        if (c.forbidden) {
            EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::state), "idle");
        }
        tbl_cobjs.clear();
        tbl_legs.clear();
        clear_call_callbacks();
    }
}

TEST_F(handler_start, a_denied_call_with_busy_forwarding_is_forwarded_not_refused)
{
    hotel_rooms();
    const int call = handler_call(alice);
    ASSERT_TRUE(check_forward_condition(domain, bob, str(), caller_leg, str())) << "an empty condition holds";
    set_extension(bob, "cfb", "4-2");
    int account_after = 0;
    {
        call_handler h(call, 0);
        prepare(h);
        h.start(bob, false, 0);
        account_after = h.account;
    }
    EXPECT_EQ(account_after, bob);
    EXPECT_FALSE(posted().has_state("11 403 Forbidden"));
}

TEST_F(handler_start, the_alias_and_the_cleared_fields_of_a_fresh_start)
{
    const int call = handler_call(0);
    call_handler h(call, 0);
    prepare(h);
    h.redirect_number = str("99");
    h.recording = str("recordings/x.wav");
    h.name_matches = str("20 21");
    h.name_digits = str("53");
    h.transfer_back_to = str("40");
    h.welcome_loops = 3;
    h.start(bob, false, 7);
    EXPECT_EQ(h.alias, 7);
    EXPECT_EQ(text(h.number), "41");
    EXPECT_TRUE(h.recording.is_empty());
    EXPECT_TRUE(h.name_matches.is_empty());
    EXPECT_TRUE(h.name_digits.is_empty());
    EXPECT_TRUE(h.transfer_back_to.is_empty());
    EXPECT_EQ(h.welcome_loops, 0);
}

TEST_F(handler_start, suspected_spam_is_dropped_or_sent_to_the_attendants_destination)
{
    struct spam_case {
        const char* name;
        int caller;
        int callee;
        int user;
        const char* anonymous_dest;
        const char* notice;   // the notice's recipient ("" none)
        bool dropped;
    };
    const spam_case cases[] = {
        {"an extension is never spam", alice, bob, 0, "", "", false},
        {"outside caller to an extension", 0, bob, 0, "", "<bob@calls.example.com>", true},
        {"outside caller to an attendant without a destination", 0, 0, reception, "",
         "<cdr@calls.example.com>", true},
    };
    set_account_setting(bob, str("email_address"), str("bob@calls.example.com"));
    set_account_setting(bob, str("email_black_call"), str("true"));
    tbl_domains.set(domain, col::domains::email_cdr, str("cdr@calls.example.com"), save::later);
    for (const spam_case& c : cases) {
        SCOPED_TRACE(c.name);
        hold_queued_mails();
        clear_log();
        tbl_attendants.set(reception, col::attendants::anonymous_dest, str(c.anonymous_dest), save::later);
        const int call = handler_call(c.caller);
        tbl_cobjs.set(call, col::cobjs::score, str("black"), save::later);
        tbl_cobjs.set(call, col::cobjs::from, str("<sip:+12125550123@calls.example.com>"), save::later);
        {
            call_handler h(call, 0);
            prepare(h, c.user);
            h.start(c.callee, c.user != 0, 0);
        }
        const posted_commands p = posted();
        EXPECT_EQ(p.has_state("11 486 Number Blacklisted"), c.dropped);
        EXPECT_EQ(log_ends_with("Caller +12125550123 is on black list, dropping the call"), c.dropped);
        const std::string notice = c.notice;
        if (notice.empty()) {
            EXPECT_TRUE(queued_mails().empty());
        } else {
            ASSERT_EQ(queued_mails().size(), 1u);
            EXPECT_EQ(mail_target(0), notice);
        }
        tbl_cobjs.clear();
        tbl_legs.clear();
        clear_call_callbacks();
    }
}

TEST_F(handler_start, suspected_spam_to_an_attendant_with_a_destination_hands_the_call_over)
{
    tbl_attendants.set(reception, col::attendants::anonymous_dest, str("(40)"), save::later);
    const int call = handler_call(0);
    tbl_cobjs.set(call, col::cobjs::score, str("black"), save::later);
    int call_after = -1;
    {
        call_handler h(call, 0);
        prepare(h, reception);
        h.start(0, true, 0);
        call_after = h.call;
    }
    EXPECT_EQ(call_after, 0);
    EXPECT_TRUE(log_ends_with("Call being redirected to 40 because of suspected SPAM detection"));
    EXPECT_FALSE(log_ends_with("is on black list, dropping the call"));
    EXPECT_TRUE(queued_mails().empty());
    EXPECT_FALSE(posted().has_state("11 486 Number Blacklisted"));
}

TEST_F(handler_start, the_greeting_waits_only_for_an_unanswered_trunk_caller_when_asked)
{
    struct greeting_case {
        const char* name;
        const char* trunk;
        const char* answer_wait;
        bool connected;
        const char* state;
    };
    const greeting_case cases[] = {
        {"trunk caller, wait set", "3", "2", false, "wait"},
        {"extension caller, wait set", "", "2", false, "welcome"},
        {"trunk caller, no wait", "3", "", false, "welcome"},
        {"trunk caller already answered", "3", "2", true, "welcome"},
    };
    for (const greeting_case& c : cases) {
        SCOPED_TRACE(c.name);
        tbl_attendants.set(reception, col::attendants::answer_wait, str(c.answer_wait), save::later);
        const int call = handler_call(*c.trunk ? 0 : alice, c.trunk);
        if (c.connected)
            tbl_cobjs.set(call, col::cobjs::state, str("connected"), save::later);
        for (bool again : {false, true}) {
            call_handler h(call, 0);
            prepare(h, reception);
            if (again)
                h.restart(str(), false);
            else
                h.start(0, true, 0);
            EXPECT_EQ(text(h.state), c.state) << again;
            EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::state), "connected");
            // The entry sees the call as it came in, not as it left it.
            tbl_cobjs.set(call, col::cobjs::state, str(c.connected ? "connected" : ""), save::later);
        }
        EXPECT_TRUE(phase_seen(call, "dt"));
        tbl_cobjs.clear();
        tbl_legs.clear();
    }
}

TEST_F(handler_start, an_attendant_start_sends_music_and_announces_restart_does_neither_music_nor_fax)
{
    tbl_attendants.set(reception, col::attendants::announce, str("lobby"), save::later);
    tbl_attendants.set(reception, col::attendants::input_3, str("F"), save::later);
    const int call = handler_call(0);
    {
        call_handler h(call, 0);
        prepare(h, reception);
        h.start(0, true, 0);
    }
    posted_commands p = posted();
    ASSERT_EQ(p.count(cmd_set_mohfile), 1);
    const str music = p.first(cmd_set_mohfile);
    EXPECT_EQ(tlv_element(music, 81).to_int(), 65536);  // volume 100 is full level
    EXPECT_EQ(tlv_element(music, 80).to_int(), 4);
    EXPECT_EQ(p.count(cmd_fax_detection), 1);
    EXPECT_EQ(text(tlv_element(p.first(cmd_fax_detection), 52)), "true");
    ASSERT_EQ(paging_announcements.size(), 1u);
    EXPECT_EQ(text(paging_announcements[0]), std::to_string(call) + " lobby");

    {
        call_handler h(call, 0);
        prepare(h, reception);
        h.restart(str(), true);
        EXPECT_EQ(text(h.state), "welcome");
    }
    p = posted();
    EXPECT_EQ(p.count(cmd_set_mohfile), 0);
    EXPECT_EQ(p.count(cmd_fax_detection), 0);
    EXPECT_EQ(paging_announcements.size(), 2u);
}

TEST_F(handler_start, fax_detection_follows_the_first_menu_input_naming_fax)
{
    struct fax_case {
        const char* column;
        const char* value;
        bool detect;
    };
    const fax_case cases[] = {
        {"input_3", "F", true}, {"input_9", "fax", true}, {"input_0", "12", false}, {"input_5", "", false},
    };
    for (const fax_case& c : cases) {
        SCOPED_TRACE(std::string(c.column) + "=" + c.value);
        tbl_attendants.clear();
        tbl_attendants.set(reception, str(c.column), str(c.value), save::later);
        const int call = handler_call(0);
        call_handler h(call, 0);
        prepare(h, reception);
        h.enable_fax_detection();
        EXPECT_EQ(posted().count(cmd_fax_detection), c.detect ? 1 : 0);
        h.attendant = 0;  // a plain call never asks
        h.enable_fax_detection();
        EXPECT_EQ(posted().count(cmd_fax_detection), 0);
    }
}

TEST_F(handler_start, a_name_trigger_of_start_begins_with_the_name_search)
{
    tbl_attendants.set(reception, col::attendants::name_trigger, str("START"), save::later);
    const int call = handler_call(0);
    call_handler h(call, 0);
    prepare(h, reception);
    h.name_digits = str("5");
    h.start(0, true, 0);
    EXPECT_EQ(text(h.state), "search_name");
    EXPECT_TRUE(h.name_digits.is_empty());
    // No greeting: neither music nor a connected call state.
    EXPECT_EQ(posted().count(cmd_set_mohfile), 0);
    EXPECT_NE(cell(tbl_cobjs, call, col::cobjs::state), "connected");
}

TEST_F(handler_start, restart_by_name_finds_only_enabled_accounts_of_the_domain)
{
    struct name_case {
        const char* name;
        bool disabled;
        int account;
    };
    const name_case cases[] = {{"41", false, bob}, {"41", true, 0}, {"49", false, 0}};
    for (const name_case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.disabled ? " disabled" : ""));
        tbl_users.set(bob, col::users::disabled, str(c.disabled ? "true" : ""), save::later);
        const int call = handler_call(alice);
        call_handler h(call, 0);
        prepare(h);
        h.alias = 5;
        h.restart(str(c.name), false);
        EXPECT_EQ(h.account, c.account);
        EXPECT_EQ(text(h.number), c.name);
        EXPECT_EQ(h.alias, 5);  // a re-entry keeps the alias
    }
}
