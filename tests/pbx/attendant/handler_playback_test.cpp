// The end of a prompt in each call-handler state, the welcome loop with its
// operator and loop-out timers, the redirect at the end of its announcement
// and the fax detection that a leaving call switches off.
#include "handler_clock_fixture.h"

#include "pbx/call/dial_number.h"
#include "system/bridge/srv_catalogue.h"

namespace {

class handler_playback : public handler_clock_test {
protected:
    // The handler state after the end of playback in state, the number
    // cleared or not, and what went to the caller's port.
    struct result {
        std::string state;
        std::string number;
        std::vector<posted_command> plays;
    };
    result end_of_playback(int call, const char* state)
    {
        take_posted_commands();
        result r;
        {
            call_handler h(call, 0);
            h.state = str(state);
            h.number = str("4");
            h.on_eof();
            r.state = text(h.state);
            r.number = text(h.number);
            h.call = 0;
        }
        r.plays = posted(65);
        return r;
    }
    static bool hung_up_busy(const std::vector<posted_command>& plays)
    {
        for (const posted_command& c : plays)
            if (c.port == "7" && c.code == 486 && c.reason == "Busy Here")
                return true;
        return false;
    }
    // A log line of the handler of the call, plain or of the attendant.
    static std::string line(int call, bool on_attendant, const std::string& tail)
    {
        return "Call " + std::to_string(call) + (on_attendant ? ": [Attendant 60] " : ": [Call Handler]\xC2\xA0") +
               tail;
    }
};

TEST_F(handler_playback, each_state_moves_on_as_its_prompt_ends)
{
    enum outcome { replay, moves, hangs_up, unhandled };
    struct row {
        const char* state;
        bool on_attendant;
        outcome what;
        const char* next;
        bool clears_number;
    };
    const row rows[] = {
        {"ringing", false, replay, "ringing", false},
        {"noise", false, replay, "noise", false},
        {"findapp", false, replay, "findapp", false},
        {"search_name", true, replay, "search_name", false},
        {"select_name", true, replay, "select_name", false},
        {"ask3", false, replay, "ask3", false},
        {"ask4", false, replay, "ask4", false},
        {"ask_cb", false, replay, "ask_cb", false},
        {"ask_cb2", false, replay, "ask_cb2", false},
        {"action_pin", true, replay, "action_pin", false},
        {"wait", true, replay, "wait", false},
        {"callback_active", false, hangs_up, "callback_active", false},
        {"action_thanks", true, hangs_up, "action_thanks", false},
        {"pdenied", false, hangs_up, "pdenied", false},
        {"callback_added", false, hangs_up, "callback_added", false},
        {"action_failed", true, hangs_up, "action_failed", false},
        {"busy", true, moves, "ask_extension", true},
        {"no_answer", true, moves, "ask_extension", true},
        {"not_existing", true, moves, "ask_extension", true},
        {"blocked", true, moves, "ask_extension", true},
        {"busy", false, hangs_up, "busy", true},
        {"blocked", false, hangs_up, "blocked", true},
        {"name_not_existing", true, moves, "search_name", false},
        {"action_wrong_pin", true, moves, "action_pin", false},
        {"ask1", false, moves, "ask2", false},
        {"say_ip", true, moves, "ask_extension", true},
        {"say_ver", true, moves, "ask_extension", true},
        {"ask2", false, unhandled, "ask2", false},
        {"wait_digits", true, unhandled, "wait_digits", false},
        {"connected", false, unhandled, "connected", false},
        {"special", true, unhandled, "special", false},
        {"ring_redirect", false, unhandled, "ring_redirect", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.state) + (r.on_attendant ? " on the attendant" : " on a plain call"));
        const int call = handler_call(r.on_attendant ? reception : 0);
        const result got = end_of_playback(call, r.state);
        EXPECT_EQ(got.state, r.next);
        EXPECT_EQ(got.number, r.clears_number ? "" : "4");
        EXPECT_EQ(hung_up_busy(got.plays), r.what == hangs_up);
        const std::string not_handled = "State " + std::string(r.state) + " not handled";
        EXPECT_EQ(log_count(line(call, r.on_attendant, not_handled)), r.what == unhandled ? 1 : 0);
        // Whatever stays or moves has a prompt to play; an unhandled state
        // leaves the caller's port alone.
        EXPECT_EQ(got.plays.empty(), r.what == unhandled);
    }
}

TEST_F(handler_playback, a_plain_call_hangs_up_after_its_outcome_and_says_why)
{
    const int call = handler_call();
    const result got = end_of_playback(call, "busy");
    EXPECT_TRUE(hung_up_busy(got.plays));
    EXPECT_EQ(log_count(line(call, false, "Hang up because of end of audio in state busy")), 1);
}

TEST_F(handler_playback, the_announced_name_is_dialled_when_it_ends)
{
    // "99" names nobody: the offer reports the unknown destination.
    const int call = handler_call(reception);
    {
        call_handler h(call, 0);
        h.state = str("say_name");
        h.number = str("99");
        h.on_eof();
        EXPECT_EQ(text(h.state), "not_existing");
    }
}

TEST_F(handler_playback, the_welcome_loop_ends_in_silence_with_the_operator_or_loopout_timer)
{
    for (const char* op : {"100", ""}) {
        SCOPED_TRACE(std::string("operator \"") + op + "\"");
        set_attendant("welcome_loop", "2");
        set_attendant("operator", op);
        set_attendant("timeout", "");
        const int call = handler_call(reception);
        tbl_cobjs.set(call, col::cobjs::is, str("welcome"), save::later);
        std::vector<std::string> states;
        for (int i = 0; i < 4; i++) {
            call_handler h(call, 0);
            h.on_eof();
            states.push_back(text(h.state));
        }
        EXPECT_EQ(states, (std::vector<std::string>{"ask_extension", "welcome", "ask_extension", "ask_extension"}));
        EXPECT_EQ(cobj(call, col::cobjs::i7), "2");
        take_posted_commands();
        // Silence from now on: another end of playback would not come, and
        // the timer is what is left.
        const bool with_operator = *op != 0;
        EXPECT_EQ(has_call_callback(call, str("operator")), with_operator);
        EXPECT_EQ(has_call_callback(call, str("loopout")), !with_operator);
        cancel_call_callbacks(call, true);
    }
}

TEST_F(handler_playback, the_welcome_loop_without_a_count_goes_on_for_ever)
{
    for (const char* loops : {"", "many"}) {
        set_attendant("welcome_loop", loops);
        const int call = handler_call(reception);
        tbl_cobjs.set(call, col::cobjs::is, str("welcome"), save::later);
        for (int i = 0; i < 10; i++) {
            call_handler h(call, 0);
            h.on_eof();
            EXPECT_TRUE(h.state == "ask_extension" || h.state == "welcome");
        }
        EXPECT_FALSE(has_call_callback(call, str("loopout")));
        EXPECT_FALSE(has_call_callback(call, str("operator")));
    }
}

TEST_F(handler_playback, the_operator_time_out_starts_with_the_menu_when_configured)
{
    ASSERT_TRUE(start_timer_arms());
    struct row {
        const char* timeout;
        const char* op;
        bool armed;
    };
    const row rows[] = {{"10", "100", true}, {" 10 ", "100 backup", true}, {"10", "", false},
                        {"", "100", false},  {"10s", "100", false}};
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.timeout) + "/" + r.op);
        set_attendant("timeout", r.timeout);
        set_attendant("operator", r.op);
        const int call = handler_call(reception);
        start_clock();
        {
            call_handler h(call, 0);
            h.state = str("welcome");
            h.on_eof();
        }
        EXPECT_EQ(has_call_callback(call, str("operator")), r.armed);
        if (!r.armed)
            continue;
        // Not before its ten seconds.
        EXPECT_EQ(advance_to(10000 - 1), 0);
        EXPECT_TRUE(has_call_callback(call, str("operator")));
        cancel_call_callbacks(call, true);
    }
}

TEST_F(handler_playback, the_redirect_announcement_hands_the_call_to_the_number)
{
    const int call = handler_call(reception);
    tbl_cobjs.set(call, col::cobjs::is, str("redirecting"), save::later);
    tbl_cobjs.set(call, col::cobjs::i1, format("%d 41 0", format_arg_int(bob)), save::later);
    tbl_cobjs.set(call, col::cobjs::i3, str("+1 (212) 555-0199"), save::later);
    set_attendant("input_1", "1f");
    take_posted_commands();
    {
        call_handler h(call, 0);
        h.on_eof();
        EXPECT_EQ(h.call, 0);
    }
    EXPECT_EQ(log_count("Call " + std::to_string(call) + ": [Attendant 60] Redirecting to +1 (212) 555-0199"), 1);
    bool music_stopped = false, fax_off = false;
    for (const recorded_message& m : take_posted_commands()) {
        if (m.tag == 69 && tlv_element(m.value, 82).is_empty() && tlv_element(m.value, 80).to_int() == -512)
            music_stopped = true;
        if (m.tag == 66 && tlv_element(m.value, 52) == "false")
            fax_off = true;
    }
    EXPECT_TRUE(music_stopped);
    EXPECT_TRUE(fax_off);
    // Dialled for the destination account: the outside number leaves as
    // bob's external call, and the detached handler left "is" alone.
    EXPECT_EQ(cobj(call, col::cobjs::type), "extcall");
    EXPECT_EQ(cobj(call, col::cobjs::iu), std::to_string(bob));
    EXPECT_EQ(cobj(call, col::cobjs::is), "redirecting");
}

TEST_F(handler_playback, fax_detection_is_switched_off_only_on_an_attendant_call)
{
    for (const int owner : {reception, 0}) {
        const int call = handler_call(owner);
        take_posted_commands();
        {
            call_handler h(call, 0);
            h.disable_fax_detection();
        }
        int off = 0;
        for (const recorded_message& m : take_posted_commands())
            off += m.tag == 66 && tlv_element(m.value, 52) == "false" && tlv_element(m.value, 19) == "7";
        EXPECT_EQ(off, owner != 0 ? 1 : 0);
    }
}

}  // namespace
