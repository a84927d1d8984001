// What follows the choice of a destination on an auto attendant: the offer,
// the attendant's actions with and without the PIN, the redirect to a menu
// number, the door-opening result, the clearing of collected keys and the
// hunt condition.
#include "../mailbox/mailbox_taken.h"
#include "handler_fixture.h"

#include "net/http_headers.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/accounts.h"
#include "pbx/call/call_callbacks.h"
#include "pbx/leg/ringing_seams.h"
#include "pbx/srvflag/service_flags.h"

namespace {

class handler_actions : public handler_test {
protected:
    static constexpr int room = 24;  // conference room "70"

    void SetUp() override
    {
        handler_test::SetUp();
        clear_more();
        account(room, "conferences", "70");
    }
    void TearDown() override
    {
        clear_more();
        handler_test::TearDown();
    }
    static void clear_more()
    {
        for (table* t : {(table*)&tbl_groups, (table*)&tbl_group_members, (table*)&tbl_group_access,
                         (table*)&tbl_group_permissions})
            t->clear();
        ringing_seams = ringing_seams_record();
    }
    // An auto attendant's call from Alice whose caller chose the account.
    int chosen(int account_row, const char* state = "wait_digits")
    {
        const int call = handler_call(reception);
        tbl_cobjs.set(call, col::cobjs::is, str(state), save::later);
        tbl_cobjs.set(call, col::cobjs::i1, format("%d 41 0", format_arg_int(account_row)), save::later);
        tbl_cobjs.set(call, col::cobjs::i6, str("12"), save::later);
        take_posted_commands();
        return call;
    }
    // Alice may manage the extensions of her domain ("manivr").
    void let_alice_manage()
    {
        const int g = tbl_groups.new_row(false);
        tbl_groups.set(g, "domain", str(domain, 0), save::later);
        tbl_groups.set(g, "scope", str("public"), save::later);
        const int m = tbl_group_members.new_row(false);
        tbl_group_members.set(m, "ref", str(g, 0), save::later);
        tbl_group_members.set(m, "user", str(alice, 0), save::later);
        const int p = tbl_group_permissions.new_row(false);
        tbl_group_permissions.set(p, "ref", str(g, 0), save::later);
        tbl_group_permissions.set(p, "name", str("manivr"), save::later);
    }
    void set_domain(const str& column, const char* value) { tbl_domains.set(domain, column, str(value), save::later); }
    static int star_codes_handled(const char* code) { return log_count(std::string("Handle star code ") + code); }

    // The handler after the step: its state, or "detached" once the call
    // went to another application.
    template <class step_fn>
    std::string after(int call, step_fn step)
    {
        call_handler h(call, 0);
        step(h);
        return h.call == 0 ? std::string("detached") : text(h.state);
    }
};

TEST_F(handler_actions, the_chosen_destination_is_announced_offered_acted_on_or_guarded_by_a_pin)
{
    set_domain(col::domains::code_wakeup, "*68");
    struct row {
        const char* action;
        const char* verify;
        int destination;
        bool may_manage;
        const char* outcome;   // the handler state, or "detached"
        const char* type;      // the call's type afterwards
    };
    const row rows[] = {
        {"", "", bob, false, "say_name", "attendant"},
        {"", "true", bob, false, "say_name", "attendant"},
        {"", "false", sales, false, "detached", "hunt"},  // offered at once
        {"", "", 0, false, "not_existing", "attendant"},   // the offer reports it
        {"mailbox", "", bob, false, "detached", "mailbox"},
        {"conference", "", room, false, "detached", "conference"},
        {"wakeup", "", bob, true, "detached", "starcode"},
        {"wakeup", "", bob, false, "action_pin", "attendant"},
        {"callreview", "", bob, false, "action_pin", "attendant"},
        {"hotdesk", "", bob, false, "action_pin", "attendant"},
        {"anything", "", bob, false, "action_pin", "attendant"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.action) + "/" + r.verify + "/" + std::to_string(r.destination));
        clear_more();
        if (r.may_manage)
            let_alice_manage();
        set_attendant("action", r.action);
        set_attendant("verify", r.verify);
        const int call = chosen(r.destination);
        EXPECT_EQ(after(call, [](call_handler& h) { h.connect_or_action(); }), r.outcome);
        if (std::string(r.type) != "starcode") {
            EXPECT_EQ(cobj(call, col::cobjs::type), r.type);
        } else {
            EXPECT_EQ(star_codes_handled("*68"), 1);
        }
        // The PIN is typed into a fresh buffer.
        if (std::string(r.outcome) == "action_pin") {
            EXPECT_EQ(cobj(call, col::cobjs::i6), "");
        }
    }
}

TEST_F(handler_actions, an_action_that_does_not_fit_fails_and_changes_nothing)
{
    struct row {
        const char* action;
        const char* parameter;
        int destination;
        const char* state;  // the state run_action is reached from
    };
    const row rows[] = {
        {"hotdesk", "50", bob, "action_pin"},         // a hunt group is no desk
        {"hotdesk", "", bob, "action_pin"},
        {"mailbox", "", sales, "wait_digits"},        // no extension
        {"conference", "", bob, "wait_digits"},       // no conference room
        {"callreview", "", bob, "action_pin"},        // no code for it
        {"wakeup", "", bob, "action_pin"},
        {"unknown", "", bob, "action_pin"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.action) + "/" + r.parameter);
        set_attendant("action", r.action);
        set_attendant("parameter", r.parameter);
        const int call = chosen(r.destination, r.state);
        EXPECT_EQ(after(call, [](call_handler& h) { h.run_action(); }), "action_failed");
        EXPECT_EQ(cobj(call, col::cobjs::type), "attendant");
        EXPECT_FALSE(mailbox_took(call));
        EXPECT_EQ(text(get_account_setting(bob, str("cfr"))), "");
    }
    // A disabled mailbox is no mailbox.
    tbl_extensions.set(bob, col::extensions::mb_enable, str("false"), save::later);
    set_attendant("action", "mailbox");
    const int call = chosen(bob);
    EXPECT_EQ(after(call, [](call_handler& h) { h.run_action(); }), "action_failed");
    EXPECT_FALSE(mailbox_took(call));
}

TEST_F(handler_actions, hot_desking_points_the_named_extension_at_itself_and_thanks)
{
    set_attendant("action", "hotdesk");
    set_attendant("parameter", "41");
    const int call = chosen(alice, "action_pin");
    EXPECT_EQ(after(call, [](call_handler& h) { h.run_action(); }), "action_thanks");
    EXPECT_EQ(text(get_account_setting(bob, str("cfr"))), "41");
}

TEST_F(handler_actions, the_mailbox_action_hands_the_call_over_as_a_deflection)
{
    set_attendant("action", "mailbox");
    const int call = chosen(bob);
    EXPECT_EQ(after(call, [](call_handler& h) { h.run_action(); }), "detached");
    EXPECT_EQ(cobj(call, col::cobjs::type), "mailbox");
    EXPECT_EQ(cobj(call, col::cobjs::iu), std::to_string(bob));
    EXPECT_TRUE(diverted_to(call, bob, "deflection"));
    ASSERT_TRUE(mailbox_took(call));
    // The detached handler wrote nothing over the mailbox's row: the state
    // is the mailbox's greeting.
    EXPECT_EQ(cobj(call, col::cobjs::is), "announcement");
}

TEST_F(handler_actions, star_code_actions_dial_their_code_after_the_pin)
{
    set_domain(col::domains::code_play_recs, "*97");
    set_domain(col::domains::code_wakeup, "*68");
    for (const char* action : {"callreview", "wakeup"}) {
        set_attendant("action", action);
        const int call = chosen(bob, "action_pin");
        EXPECT_EQ(after(call, [](call_handler& h) { h.run_action(); }), "detached");
    }
    EXPECT_EQ(star_codes_handled("*97"), 1);
    EXPECT_EQ(star_codes_handled("*68"), 1);
}

TEST_F(handler_actions, a_wakeup_without_the_pin_needs_the_permission_to_manage_the_extension)
{
    set_domain(col::domains::code_wakeup, "*68");
    set_attendant("action", "wakeup");
    const int refused = chosen(bob, "wait_digits");
    EXPECT_EQ(after(refused, [](call_handler& h) { h.run_action(); }), "action_failed");
    EXPECT_EQ(log_count("Call " + std::to_string(refused) +
                        ": [Attendant 60] User 40 does not have the \"manivr\" permission to set up a wakeup call"),
              1);
    EXPECT_EQ(star_codes_handled("*68"), 0);

    let_alice_manage();
    const int allowed = chosen(bob, "wait_digits");
    EXPECT_EQ(after(allowed, [](call_handler& h) { h.run_action(); }), "detached");
    EXPECT_EQ(star_codes_handled("*68"), 1);
}

TEST_F(handler_actions, a_menu_number_is_dialled_by_the_caller_or_else_by_the_attendant)
{
    for (const bool internal : {true, false}) {
        SCOPED_TRACE(internal ? "internal caller" : "outside caller");
        const int call = chosen(bob);
        if (!internal)
            tbl_legs.set(caller_leg, col::legs::ext, str(), save::later);
        tbl_cobjs.set(call, col::cobjs::i1, format("%d +1-212-555-0142 0", format_arg_int(bob)), save::later);
        EXPECT_EQ(after(call, [](call_handler& h) { h.redirect_to_number(); }), "detached");
        bool music_stopped = false;
        for (const posted_command& c : posted(69))
            music_stopped |= c.port == "7" && c.list.empty();
        EXPECT_TRUE(music_stopped);
        EXPECT_EQ(cobj(call, col::cobjs::type), "extcall");
        EXPECT_EQ(cobj(call, col::cobjs::iu), std::to_string(internal ? alice : reception));
    }
}

TEST_F(handler_actions, a_menu_number_keeps_only_the_surviving_timers)
{
    // Bob's phone is registered: the number rings it and the call goes on.
    const int r = tbl_registrations.new_row(false);
    tbl_registrations.set(r, col::registrations::tuser, str(bob, 0), save::later);
    tbl_registrations.set(r, col::registrations::fuser, str(bob, 0), save::later);
    tbl_registrations.set(r, col::registrations::contact, str("<sip:41@192.0.2.5:5060>"), save::later);
    tbl_registrations.set(r, col::registrations::callid, str("reg-1@phone"), save::later);
    tbl_registrations.set(r, col::registrations::socket, str("udp:3"), save::later);
    tbl_registrations.set(r, col::registrations::adr, str("udp:192.0.2.5:5060"), save::later);
    const int call = chosen(bob);
    tbl_cobjs.set(call, col::cobjs::i1, format("%d 41 0", format_arg_int(bob)), save::later);
    schedule_call_callback(call, 60000, str("noanswer"), str(), false);
    schedule_call_callback(call, 60000, str("tocrg"), str(), true);
    EXPECT_EQ(after(call, [](call_handler& h) { h.redirect_to_number(); }), "detached");
    EXPECT_FALSE(has_call_callback(call, str("noanswer")));
    EXPECT_TRUE(has_call_callback(call, str("tocrg")));
    cancel_call_callbacks(call, true);
    tbl_registrations.delete_row(r);
}

TEST_F(handler_actions, the_door_result_is_logged_by_its_status)
{
    const http_headers none;
    door_opening_done(str("40"), str("door.example.com"), str("/open"), 204, str(), none);
    door_opening_done(str("40"), str("door.example.com"), str("/open"), 403, str(), none);
    door_opening_done(str("41"), str("door.example.com"), str("/open"), 199, str(), none);
    EXPECT_EQ(log_count("Door was opened by 40"), 1);
    EXPECT_EQ(log_count("Door opening by 40 failed with code 403"), 1);
    EXPECT_EQ(log_count("Door opening by 41 failed with code 199"), 1);
}

TEST_F(handler_actions, collected_keys_are_cleared_after_the_silence)
{
    const int call = chosen(bob, "connected");
    tbl_cobjs.set(call, col::cobjs::i6, str("12#"), save::later);
    {
        call_handler h(call, 0);
        h.clear_collected_dtmf(reception);
        EXPECT_TRUE(h.name_matches.is_empty());
    }
    EXPECT_EQ(cobj(call, col::cobjs::i6), "");
    EXPECT_EQ(log_count("No input for 5 seconds, clearing collected DTMF 12#"), 1);
}

TEST_F(handler_actions, the_hunt_condition_of_the_extension)
{
    constexpr int flag = 25;   // service flag "80" of the call's domain
    constexpr int alien = 26;  // service flag of another domain
    account(flag, "srvflags", "80");
    const int other_domain = tbl_domains.new_row(false);
    account(alien, "srvflags", "81");
    tbl_users.set(alien, col::users::domain, str(other_domain, 0), save::later);

    const int call = chosen(bob);
    struct row {
        std::string condition;
        bool bob_on_a_call;
        bool met;
    };
    const row rows[] = {
        {"", false, true},
        {"busy", false, true},
        {"busy", true, false},
        {std::to_string(flag), false, service_flag_state(flag) == "true"},  // follows the flag
        {std::to_string(alien), false, true},   // another domain's flag never holds the hunt back
        {std::to_string(alice), false, true},   // not a flag at all
        {"9999", false, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.condition + (r.bob_on_a_call ? " while bob talks" : ""));
        tbl_extensions.set(bob, col::extensions::hunt_condition, str(r.condition.c_str()), save::later);
        int busy_leg = 0;
        if (r.bob_on_a_call) {
            const int other = new_call("attendant");
            busy_leg = new_leg(other, true, "30", bob);
        }
        call_handler h(call, 0);
        EXPECT_EQ(h.is_hunt_condition_met(), r.met);
        h.call = 0;
        if (busy_leg)
            tbl_legs.delete_row(busy_leg);
    }
}

}  // namespace
