// The call handler's named timers under a fixed clock, the auto
// attendant's timers, the return of a blindly transferred call, ringing an
// outside number as one more leg, the hold question and the hold music.
#include "../mailbox/mailbox_taken.h"
#include "handler_clock_fixture.h"

#include <algorithm>

#include "pbx/incoming/incoming_calls.h"
#include "system/audio_languages.h"
#include "system/registry.h"

namespace {

class handler_timers : public handler_clock_test {
protected:
    void SetUp() override
    {
        handler_clock_test::SetUp();
        // The settings as the program starts with them, whatever a test
        // before in this process left.
        registry_assign_defaults();
        tbl_cells.clear();
        tbl_registrations.clear();
        allow_camp_on(false);
    }
    void TearDown() override
    {
        tbl_cells.clear();
        tbl_registrations.clear();
        handler_clock_test::TearDown();
    }
    // Camp-on switched on or off for the domain (Alice, an extension, may
    // then be offered it).
    void allow_camp_on(bool allowed)
    {
        tbl_domains.set(domain, col::domains::camp_enabled, str(allowed ? "true" : "false"), save::later);
    }
    // A plain call from Alice ringing Bob on one leg (port "12").
    int ringing_bob(const char* state = "ringing", int owner = 0)
    {
        const int call = handler_call(owner);
        tbl_cobjs.set(call, col::cobjs::is, str(state), save::later);
        tbl_cobjs.set(call, col::cobjs::i1, format("%d 41 0", format_arg_int(bob)), save::later);
        bob_leg = new_leg(call, false, "12", bob);
        take_posted_commands();
        return call;
    }
    // The codes of the dialog-state commands per port, "<port> <code>".
    std::vector<std::string> answers()
    {
        std::vector<std::string> out;
        for (const posted_command& c : posted(65))
            if (c.code >= 300)
                out.push_back(c.port + " " + std::to_string(c.code));
        return out;
    }
    static bool has(const std::vector<std::string>& list, const std::string& item)
    {
        return std::find(list.begin(), list.end(), item) != list.end();
    }
    void fire(int call, const char* name, const char* argument = "")
    {
        call_handler h(call, 0);
        h.on_timer(str(name), str(argument));
    }
    void setting(int row, const str& column, const char* value)
    {
        tbl_extensions.set(row, column, str(value), save::later);
    }
    // A current registration of the account's phone, number at address.
    void register_phone(int account, const char* number, const char* address)
    {
        const int r = tbl_registrations.new_row(false);
        tbl_registrations.set(r, col::registrations::tuser, str(account, 0), save::later);
        tbl_registrations.set(r, col::registrations::fuser, str(account, 0), save::later);
        tbl_registrations.set(r, col::registrations::contact,
                              format("<sip:%s@%s:5060>", format_arg_cstr(number), format_arg_cstr(address)),
                              save::later);
        tbl_registrations.set(r, col::registrations::callid, format("reg-%s@phone", format_arg_cstr(number)),
                              save::later);
        tbl_registrations.set(r, col::registrations::socket, str("udp:3"), save::later);
        tbl_registrations.set(r, col::registrations::adr, format("udp:%s:5060", format_arg_cstr(address)), save::later);
    }

    int bob_leg = 0;
};

// ---- the timers of an unanswered call, under the fixed clock ----

TEST_F(handler_timers, no_answer_ends_the_ringing_at_its_time_with_camp_on_forwarding_or_408)
{
    struct row {
        bool camp_on;
        const char* cfn;
        const char* outcome;  // state of the call afterwards
    };
    const row rows[] = {
        {true, "+12125550177", "ask_cb2"},  // the camp-on offer comes first
        {false, "+12125550177", "redirecting"},  // announced, then dialled
        {false, "40", "rejected"},  // forwarding to the caller herself does not apply
        {false, "", "rejected"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.cfn) + (r.camp_on ? " with camp-on" : ""));
        allow_camp_on(r.camp_on);
        setting(bob, col::extensions::cfn, r.cfn);
        const int call = ringing_bob();
        start_clock();
        schedule_call_callback(call, 20000, str("noanswer"), str(), false);  // as the offer arms it
        EXPECT_EQ(advance_to(20000 - 1), 0);
        EXPECT_EQ(cobj(call, col::cobjs::is), "ringing");
        EXPECT_TRUE(answers().empty());

        EXPECT_EQ(advance_to(20000 + arming_margin_ms), 1);
        const std::vector<std::string> sent = answers();
        EXPECT_TRUE(has(sent, "12 486"));  // the ringing leg is dropped
        const std::string outcome = r.outcome;
        if (outcome == "ask_cb2") {
            EXPECT_EQ(cobj(call, col::cobjs::is), "ask_cb2");
            EXPECT_EQ(cobj(call, col::cobjs::state), "connected");
        } else if (outcome == "redirecting") {
            EXPECT_EQ(cobj(call, col::cobjs::is), "redirecting");
            EXPECT_EQ(cobj(call, col::cobjs::i3), "+12125550177");
            EXPECT_FALSE(has(sent, "7 408"));
        } else {
            EXPECT_TRUE(has(sent, "7 408"));
        }
        cancel_call_callbacks(call, true);
    }
}

TEST_F(handler_timers, a_callback_offer_that_gets_no_key_ends_the_call_after_its_time)
{
    allow_camp_on(true);
    setting(bob, col::extensions::cfn, "");
    const int call = ringing_bob();
    start_clock();
    schedule_call_callback(call, 20000, str("noanswer"), str(), false);
    EXPECT_EQ(advance_to(20000 + arming_margin_ms), 1);
    ASSERT_EQ(cobj(call, col::cobjs::is), "ask_cb2");
    EXPECT_TRUE(has_call_callback(call, str("offer")));
    take_posted_commands();
    // The offer repeats meanwhile; at its time the caller is let go. The
    // offer's timer was armed when the clock's run began, not at the
    // no-answer time the run reached.
    const int64_t end = int64_t(offer_timeout_s) * 1000;
    EXPECT_EQ(advance_to(end - arming_margin_ms), 0);
    EXPECT_FALSE(has(answers(), "7 486"));
    EXPECT_GE(advance_to(end + 2 * arming_margin_ms), 1);
    EXPECT_TRUE(has(answers(), "7 486"));
    cancel_call_callbacks(call, true);

    // Once the call has left the offer, a late time-out does nothing.
    for (const char* state : {"connected", "callback_added", "ringing"}) {
        SCOPED_TRACE(state);
        const int other = ringing_bob(state);
        fire(other, "offer");
        EXPECT_TRUE(answers().empty());
        EXPECT_EQ(cobj(other, col::cobjs::is), state);
    }
}

TEST_F(handler_timers, the_mailbox_time_takes_the_call_to_the_mailbox_when_there_is_one)
{
    // A mailbox: the caller leaves a message, for the no-answer reason.
    int call = ringing_bob();
    start_clock();
    schedule_call_callback(call, 15000, str("mailbox"), str(), false);
    EXPECT_EQ(advance_to(15000 - 1), 0);
    EXPECT_FALSE(mailbox_took(call));
    EXPECT_EQ(advance_to(15000 + arming_margin_ms), 1);
    ASSERT_TRUE(mailbox_took(call));
    EXPECT_TRUE(diverted_to(call, bob, "no-answer"));

    // No mailbox: the ringing legs go and the caller waits for the next
    // timer.
    setting(bob, col::extensions::mb_enable, "false");
    call = ringing_bob();
    start_clock();
    schedule_call_callback(call, 15000, str("mailbox"), str(), false);
    EXPECT_EQ(advance_to(15000 + arming_margin_ms), 1);
    EXPECT_TRUE(has(answers(), "12 486"));
    EXPECT_FALSE(has(answers(), "7 486"));
    EXPECT_FALSE(mailbox_took(call));
    EXPECT_EQ(cobj(call, col::cobjs::type), "attendant");
    EXPECT_EQ(cobj(call, col::cobjs::is), "ringing");

    // A camp-on offer comes before the mailbox.
    setting(bob, col::extensions::mb_enable, "");
    allow_camp_on(true);
    call = ringing_bob();
    fire(call, "mailbox");
    EXPECT_EQ(cobj(call, col::cobjs::is), "ask_cb2");
    EXPECT_FALSE(mailbox_took(call));
}

TEST_F(handler_timers, the_offer_arms_the_mailbox_or_no_answer_time_of_the_extension)
{
    ASSERT_TRUE(start_timer_arms());
    // Bob's phone is registered, so the offer rings it.
    register_phone(bob, "41", "192.0.2.5");
    setting(bob, col::extensions::mb_timeout, "15");
    setting(bob, col::extensions::cfn_timeout, "25");
    struct row {
        const char* mb_enable;
        const char* timer;
        int64_t ms;
    };
    const row rows[] = {{"", "mailbox", 15000}, {"false", "noanswer", 25000}};
    for (const row& c : rows) {
        SCOPED_TRACE(c.timer);
        setting(bob, col::extensions::mb_enable, c.mb_enable);
        const int call = handler_call();
        take_posted_commands();
        start_clock();
        {
            call_handler h(call, 0);
            h.account = bob;
            h.offer_call();
            ASSERT_EQ(text(h.state), "noise");
        }
        EXPECT_TRUE(has_call_callback(call, str(c.timer)));
        EXPECT_EQ(advance_to(c.ms - 1), 0);
        EXPECT_EQ(cobj(call, col::cobjs::type), "attendant");
        EXPECT_GE(advance_to(c.ms + arming_margin_ms), 1);
        if (std::string(c.timer) == "mailbox") {
            EXPECT_TRUE(mailbox_took(call));
        } else {
            EXPECT_TRUE(has(answers(), "7 408"));
        }
        cancel_call_callbacks(call, true);
    }
}

TEST_F(handler_timers, the_ringing_timers_leave_a_decided_or_connected_call_alone)
{
    setting(bob, col::extensions::cfn, "+12125550177");
    for (const char* state : {"ask4", "connected"}) {
        for (const char* name : {"noanswer", "mailbox", "extension", "cell"}) {
            if (std::string(state) == "ask4" && std::string(name) == "cell")
                continue;  // the cell phones still ring while the callee decides
            SCOPED_TRACE(std::string(name) + " in " + state);
            const int call = ringing_bob(state);
            fire(call, name);
            EXPECT_TRUE(answers().empty());
            EXPECT_EQ(cobj(call, col::cobjs::is), state);
            EXPECT_EQ(cobj(call, col::cobjs::type), "attendant");
        }
    }
}

TEST_F(handler_timers, the_extension_time_forwards_only_when_no_answer_forwarding_applies)
{
    int call = ringing_bob();
    fire(call, "extension");
    EXPECT_TRUE(answers().empty());
    EXPECT_EQ(cobj(call, col::cobjs::is), "ringing");

    setting(bob, col::extensions::cfn, "+12125550177");
    call = ringing_bob();
    fire(call, "extension");
    EXPECT_TRUE(has(answers(), "12 486"));
    EXPECT_EQ(cobj(call, col::cobjs::is), "redirecting");
    EXPECT_EQ(cobj(call, col::cobjs::i3), "+12125550177");

    // Forwarding to another extension is dialled at once, as no-answer
    // (Alice's phone is registered, so her extension rings).
    register_phone(alice, "40", "192.0.2.6");
    setting(bob, col::extensions::cfn, "40");
    call = ringing_bob();
    tbl_legs.set(caller_leg, col::legs::ext, str(), save::later);
    fire(call, "extension");
    EXPECT_TRUE(diverted_to(call, bob, "no-answer"));
}

TEST_F(handler_timers, the_cell_time_rings_the_cell_phones_that_are_not_switched_off)
{
    auto cell = [](int user, const char* number, const char* out) {
        const int row = tbl_cells.new_row(false);
        tbl_cells.set(row, col::cells::user, str(user, 0), save::later);
        tbl_cells.set(row, col::cells::number, str(number), save::later);
        tbl_cells.set(row, col::cells::out, str(out), save::later);
    };
    cell(bob, "+12125550101", "");
    cell(bob, "+12125550102", "false");
    cell(alice, "+12125550103", "");
    const int call = ringing_bob();
    {
        call_handler h(call, 0);
        h.on_timer(str("cell"), str());
        // The one number tried last is the one not switched off.
        EXPECT_EQ(text(h.redirect_number), "+12125550101");
        EXPECT_EQ(text(h.state), "ringing");
    }
}

// ---- the auto attendant's timers ----

TEST_F(handler_timers, the_operator_takes_the_silent_caller_a_second_after_the_menu)
{
    set_attendant("operator", "+12125550100 reception desk");
    const int call = handler_call(reception);
    tbl_cobjs.set(call, col::cobjs::is, str("ask_extension"), save::later);
    take_posted_commands();
    start_clock();
    {
        call_handler h(call, 0);
        h.schedule_operator_or_loopout();
    }
    EXPECT_FALSE(has_call_callback(call, str("loopout")));
    EXPECT_EQ(advance_to(1000 - 1), 0);
    EXPECT_EQ(advance_to(1000 + arming_margin_ms), 1);
    // Dialled for the attendant with the first word of "operator".
    EXPECT_EQ(cobj(call, col::cobjs::type), "extcall");
    EXPECT_EQ(cobj(call, col::cobjs::iu), std::to_string(reception));
    EXPECT_EQ(cobj(call, col::cobjs::is), "ask_extension");  // the handler let the row go
    bool music_stopped = false, fax_off = false;
    for (const recorded_message& m : take_posted_commands()) {
        music_stopped |= m.tag == 69 && tlv_element(m.value, 82).is_empty();
        fax_off |= m.tag == 66 && tlv_element(m.value, 52) == "false";
    }
    EXPECT_TRUE(music_stopped);
    EXPECT_TRUE(fax_off);

    // Once connected, the operator time has nothing to do.
    const int talking = handler_call(reception);
    tbl_cobjs.set(talking, col::cobjs::is, str("connected"), save::later);
    fire(talking, "operator");
    EXPECT_EQ(cobj(talking, col::cobjs::type), "attendant");
}

TEST_F(handler_timers, without_an_operator_the_caller_is_let_go_after_ten_seconds)
{
    set_attendant("operator", "");
    const int call = handler_call(reception);
    tbl_cobjs.set(call, col::cobjs::is, str("ask_extension"), save::later);
    take_posted_commands();
    start_clock();
    {
        call_handler h(call, 0);
        h.schedule_operator_or_loopout();
    }
    EXPECT_FALSE(has_call_callback(call, str("operator")));
    EXPECT_EQ(advance_to(10000 - 1), 0);
    EXPECT_EQ(advance_to(10000 + arming_margin_ms), 1);
    EXPECT_TRUE(has(answers(), "7 486"));
    EXPECT_EQ(log_count("Call " + std::to_string(call) + ": [Attendant 60] Timeout in state ask_extension"), 1);

    // A plain call has no attendant to loop for.
    const int plain = handler_call();
    {
        call_handler h(plain, 0);
        h.schedule_operator_or_loopout();
    }
    EXPECT_FALSE(has_call_callback(plain, str("loopout")));
    EXPECT_FALSE(has_call_callback(plain, str("operator")));
}

TEST_F(handler_timers, the_attendant_hangs_up_on_an_idle_caller_unless_connected)
{
    struct row {
        const char* hangup;
        int owner;
        bool armed;
    };
    const row rows[] = {{"30", reception, true}, {"0", reception, false}, {"", reception, false}, {"30", 0, false}};
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.hangup) + (r.owner ? " on the attendant" : " on a plain call"));
        set_attendant("hangup", r.hangup);
        const int call = handler_call(r.owner);
        tbl_cobjs.set(call, col::cobjs::is, str("wait_digits"), save::later);
        take_posted_commands();
        start_clock();
        {
            call_handler h(call, 0);
            h.schedule_hangup_timer();
        }
        EXPECT_EQ(has_call_callback(call, str("timeout")), r.armed);
        if (!r.armed)
            continue;
        EXPECT_EQ(advance_to(30000 - 1), 0);
        EXPECT_EQ(advance_to(30000 + arming_margin_ms), 1);
        EXPECT_TRUE(has(answers(), "7 486"));
    }

    // "timeout" and "loopout" while connected only log.
    for (const char* name : {"timeout", "loopout"}) {
        const int call = handler_call(reception);
        tbl_cobjs.set(call, col::cobjs::is, str("connected"), save::later);
        take_posted_commands();
        fire(call, name);
        EXPECT_TRUE(answers().empty());
        EXPECT_EQ(log_count("Call " + std::to_string(call) + ": [Attendant 60] Received timeout when connected"), 1);
    }
}

// ---- the call core's timers ----

TEST_F(handler_timers, the_maximum_duration_ends_the_call_at_its_time)
{
    tbl_users.set(alice, col::users::max_call_duration, str("90"), save::later);
    const int call = ringing_bob("ringing");
    start_clock();
    // Bob answers: the call core arms Alice's longest call.
    leg_response answer;
    answer.port = 12;
    answer.code = 200;
    answer.reason = str("OK");
    answer.response = str("SIP/2.0 200 OK\r\n\r\n");
    handle_leg_response(answer);
    ASSERT_TRUE(has_call_callback(call, str("max_call_duration")));
    EXPECT_EQ(cobj(call, col::cobjs::is), "connected");
    take_posted_commands();
    EXPECT_EQ(advance_to(90000 - 1), 0);
    EXPECT_TRUE(answers().empty());
    EXPECT_EQ(advance_to(90000 + arming_margin_ms), 1);
    EXPECT_TRUE(has(answers(), "7 486"));
    EXPECT_EQ(log_count("Call " + std::to_string(call) + ": [Call Handler]\xC2\xA0Hangup due to max duration"), 1);
}

TEST_F(handler_timers, the_waiting_attendant_answers_with_its_welcome)
{
    const int call = handler_call(reception);
    tbl_cobjs.set(call, col::cobjs::is, str("wait"), save::later);
    take_posted_commands();
    fire(call, "wait");
    EXPECT_EQ(cobj(call, col::cobjs::is), "welcome");
    EXPECT_FALSE(posted(65).empty());

    const int talking = handler_call(reception);
    tbl_cobjs.set(talking, col::cobjs::is, str("connected"), save::later);
    fire(talking, "wait");
    EXPECT_EQ(cobj(talking, col::cobjs::is), "connected");
}

TEST_F(handler_timers, keys_collected_while_connected_are_dropped_after_the_silence)
{
    const int call = ringing_bob("connected", reception);
    tbl_cobjs.set(call, col::cobjs::i6, str("5*"), save::later);
    fire(call, "on_dtmf_timeout");
    EXPECT_EQ(cobj(call, col::cobjs::i6), "");
    EXPECT_EQ(log_count("No input for 5 seconds, clearing collected DTMF 5*"), 1);
}

TEST_F(handler_timers, a_pending_key_comes_back_as_if_pressed)
{
    ASSERT_TRUE(start_timer_arms());
    // "*" while an attendant's call rings: back to the menu.
    const int call = ringing_bob("ringing", reception);
    fire(call, "press", "*");
    EXPECT_EQ(cobj(call, col::cobjs::is), "ask_extension");
    EXPECT_TRUE(has(answers(), "12 486"));
}

TEST_F(handler_timers, other_timer_names_change_nothing)
{
    const int call = ringing_bob();
    fire(call, "hang-up");
    fire(call, "");
    EXPECT_EQ(cobj(call, col::cobjs::is), "ringing");
    EXPECT_TRUE(answers().empty());
}

// ---- blind transfer, hold, outside legs, hold music ----

TEST_F(handler_timers, a_blindly_transferred_call_returns_when_nobody_answers)
{
    tbl_domains.set(domain, col::domains::trback, str("0"), save::later);
    int call = ringing_bob();
    {
        call_handler h(call, 0);
        h.on_refer(alice);
        EXPECT_TRUE(h.transfer_back_to.is_empty());
    }
    EXPECT_FALSE(has_call_callback(call, str("blind")));

    tbl_domains.set(domain, col::domains::trback, str("30"), save::later);
    call = ringing_bob();
    ASSERT_TRUE(start_timer_arms());
    start_clock();
    {
        call_handler h(call, 0);
        h.on_refer(alice);
    }
    EXPECT_EQ(cobj(call, col::cobjs::i5), "40");
    EXPECT_EQ(advance_to(30000 - 1), 0);
    EXPECT_TRUE(has_call_callback(call, str("blind")));
    cancel_call_callbacks(call, true);

    // The answered target keeps the call.
    tbl_cobjs.set(call, col::cobjs::is, str("connected"), save::later);
    fire(call, "blind");
    EXPECT_EQ(cobj(call, col::cobjs::type), "attendant");
    EXPECT_EQ(cobj(call, col::cobjs::i5), "40");

    // Still ringing: back to Alice (her phone is not registered, so her
    // mailbox takes it).
    tbl_cobjs.set(call, col::cobjs::is, str("ringing"), save::later);
    fire(call, "blind");
    EXPECT_EQ(log_count("Call " + std::to_string(call) + ": [Call Handler]\xC2\xA0Transfer call back to the origin"), 1);
    EXPECT_EQ(cobj(call, col::cobjs::iu), std::to_string(alice));
}

TEST_F(handler_timers, only_a_connected_call_may_be_held)
{
    const int call = handler_call(reception);
    for (const char* state : {"connected", "ringing", "noise", "ask_extension", "ask3", "ask4", "ring_redirect", ""}) {
        call_handler h(call, 0);
        h.state = str(state);
        for (const bool primary : {true, false})
            for (const bool hold : {true, false})
                EXPECT_EQ(h.can_hold(primary, hold), std::string(state) == "connected") << state;
        h.call = 0;
    }
}

TEST_F(handler_timers, an_outside_number_that_has_no_route_places_no_leg)
{
    const int call = ringing_bob("");
    const size_t legs_before = tbl_legs.find_all(col::legs::ref, str(call, 0)).size();
    {
        call_handler h(call, 0);
        EXPECT_FALSE(h.dial_external(str("+4930555000")));
        EXPECT_EQ(text(h.redirect_number), "+4930555000");
        EXPECT_TRUE(h.state.is_empty());  // nothing rings, so no ringing state
    }
    EXPECT_EQ(tbl_legs.find_all(col::legs::ref, str(call, 0)).size(), legs_before);
    EXPECT_EQ(cobj(call, col::cobjs::i3), "+4930555000");
}

TEST_F(handler_timers, the_hold_music_is_the_holding_extensions_own_else_the_domains)
{
    const int other_domain = tbl_domains.new_row(false);
    auto music = [](const char* owner, const char* volume) {
        const int row = tbl_mohs.new_row(false);
        tbl_mohs.set(row, col::mohs::type, str("wav"), save::later);
        tbl_mohs.set(row, col::mohs::file, format("moh/song%d.wav", format_arg_int(row)), save::later);
        tbl_mohs.set(row, col::mohs::seek, str("12"), save::later);
        tbl_mohs.set(row, col::mohs::volume, str(volume), save::later);
        tbl_mohs.set(row, col::mohs::domain, str(owner), save::later);
        return row;
    };
    const int own = music(std::to_string(domain).c_str(), "80");
    const int shared = music("", "");
    const int foreign = music(std::to_string(other_domain).c_str(), "50");
    const int call = handler_call();

    str domain_seek;
    int domain_volume = 100, domain_row = 0;
    const str domain_source = moh_source(domain, domain_seek, domain_volume, domain_row);

    struct row {
        const char* moh;
        bool from_extension;
        int source_row;
        int volume;
    };
    const row rows[] = {
        {"", false, 0, 0},                                 // none of her own
        {"own", true, own, 80},                            // her domain's row
        {"shared", true, shared, 100},                     // a row for every domain; no volume kept
        {"foreign", false, 0, 0},                          // another domain's row
        {"9999", false, 0, 0},                             // no such row
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.moh);
        const std::string which = r.moh;
        const int moh_row = which == "own" ? own : which == "shared" ? shared : which == "foreign" ? foreign : 0;
        tbl_extensions.set(alice, col::extensions::moh, moh_row ? str(moh_row, 0) : str(r.moh), save::later);
        str source, seek;
        int volume = 100, id = 0;
        get_extension_moh(caller_leg, domain, source, seek, volume, id);
        if (r.from_extension) {
            EXPECT_EQ(text(source), text(format_moh_source(str("wav"), tbl_mohs.get(r.source_row, col::mohs::file))));
            EXPECT_EQ(text(seek), "12");
            EXPECT_EQ(volume, r.volume);
            EXPECT_EQ(id, r.source_row);
        } else {
            EXPECT_EQ(text(source), text(domain_source));
            EXPECT_EQ(text(seek), text(domain_seek));
            EXPECT_EQ(volume, domain_volume);
            EXPECT_EQ(id, domain_row);
        }
    }

    // A leg that belongs to no extension hears the domain's music.
    tbl_legs.set(caller_leg, col::legs::ext, str(), save::later);
    str source, seek;
    int volume = 100, id = 0;
    get_extension_moh(caller_leg, domain, source, seek, volume, id);
    EXPECT_EQ(text(source), text(domain_source));
    (void)call;
}

}  // namespace
