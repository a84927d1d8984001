// The caller's keys on a call-handler call, state by state, the "press"
// timer, and PINs.
#include "../mailbox/mailbox_taken.h"
#include "keys_fixture.h"

#include "pbx/attendant/pin_attempts.h"
#include "pbx/mailbox/mailbox_call.h"

namespace {

class handler_keys : public keys_test {
protected:
    static bool has_timer(int call, const char* name) { return has_call_callback(call, str(name)); }
    void set_fields(int call, const char* number, const char* name_digits, const char* name_matches, int account = 0)
    {
        call_handler h(call, 0);
        h.number = str(number);
        h.name_digits = str(name_digits);
        h.name_matches = str(name_matches);
        h.account = account;
    }
};

TEST_F(handler_keys, press_timer_is_set_replaced_and_cancelled)
{
    const int call = menu_call("wait_digits");
    {
        call_handler h(call, 0);
        h.set_press_timer(4, str("#"));
        EXPECT_TRUE(has_timer(call, "press"));
        h.set_press_timer(0, str("#"));
        EXPECT_FALSE(has_timer(call, "press"));
        h.set_press_timer(2, str("#"));
        h.set_press_timer(-1, str());
        EXPECT_FALSE(has_timer(call, "press"));
        h.start_timer(str("on_dtmf_timeout"), 5);
        EXPECT_TRUE(has_timer(call, "on_dtmf_timeout"));
        h.call = 0;
        h.set_press_timer(3, str("#"));
        h.call = call;
    }
    EXPECT_FALSE(has_timer(call, "press"));
}

TEST_F(handler_keys, a_key_text_of_more_than_one_character_is_not_handled)
{
    const int call = menu_call("ask_extension");
    {
        call_handler h(call, 0);
        h.on_dtmf(str("12"));
    }
    EXPECT_EQ(state_of(call), "ask_extension");
    EXPECT_EQ(cobj(call, col::cobjs::loop), "");
    EXPECT_EQ(log_count("Call " + std::to_string(call) + ": [Attendant 60] Received unknown DTMF 12"), 1);
}

TEST_F(handler_keys, every_key_resets_the_loop_and_the_timers_except_f)
{
    set_attendant("completion", "3");
    const int call = menu_call("ask_extension");
    tbl_cobjs.set(call, col::cobjs::loop, str("3"), save::later);
    schedule_call_callback(call, 60000, str("mailbox"), str(), false);
    press(call, "F");
    EXPECT_EQ(cobj(call, col::cobjs::loop), "0");
    EXPECT_TRUE(has_timer(call, "mailbox"));
    EXPECT_EQ(state_of(call), "wait_digits");
    EXPECT_EQ(fields_of(call).number, "F");
    press(call, "4");
    EXPECT_FALSE(has_timer(call, "mailbox"));
}

TEST_F(handler_keys, music_stops_or_is_turned_down_while_the_caller_types)
{
    const int call = menu_call("wait_digits");
    take_posted_commands();
    press(call, "5");
    std::vector<posted_command> music = posted(69);
    ASSERT_FALSE(music.empty());
    EXPECT_EQ(music[0].code, 0);
    EXPECT_EQ(music[0].step, -512);

    set_attendant("muting", "50");
    press(call, "5");
    music = posted(69);
    ASSERT_FALSE(music.empty());
    EXPECT_EQ(music[0].code, 50 * 100 * 65536 / 10000);
    EXPECT_EQ(music[0].step, -128);
}

TEST_F(handler_keys, menu_keys_by_state)
{
    const struct {
        const char* state;
        const char* special_key;
        const char* keys;
        const char* after;
        const char* number;
        const char* name_digits;
    } rows[] = {
        {"ask_extension", "", "4", "wait_digits", "4", ""},
        {"welcome", "", "4", "wait_digits", "4", ""},
        {"busy", "", "f", "wait_digits", "f", ""},
        {"not_existing", "", "4", "wait_digits", "4", ""},
        {"ask_extension", "", "*#", "special", "", "*#"},
        {"ask_extension", "", "#*#", "ask_extension", "", "#*#"},
        {"ask_extension", "false", "*", "ask_extension", "", "*"},
        {"ask_extension", "false", "#", "ask_extension", "", "#"},
        {"wait_digits", "", "4*", "ask_extension", "", ""},
        {"wait_digits", "", "A", "wait_digits", "", ""},
        {"blocked", "", "9", "search_name", "9", ""},  // the name trigger
    };
    set_attendant("name_trigger", "9");
    set_attendant("completion", "3");
    for (const auto& r : rows) {
        set_attendant("special_key", r.special_key);
        const int call = menu_call(r.state);
        press(call, r.keys);
        const std::string what = std::string(r.state) + " " + r.keys;
        EXPECT_EQ(state_of(call), r.after) << what;
        const fields f = fields_of(call);
        EXPECT_EQ(f.number, r.number) << what;
        EXPECT_EQ(f.name_digits, r.name_digits) << what;
        const bool collecting = std::string(r.after) == "wait_digits" ||
                                (std::string(r.after) == "search_name" && *r.name_digits);
        EXPECT_EQ(has_timer(call, "press"), collecting) << what;
    }
}

TEST_F(handler_keys, a_digit_time_out_follows_the_attendant_setting)
{
    for (const char* seconds : {"", "7", "0"}) {
        set_attendant("digit_timeout", seconds);
        const int call = menu_call("wait_digits");
        press(call, "4");
        EXPECT_EQ(has_timer(call, "press"), *seconds != '0') << seconds;
    }
}

TEST_F(handler_keys, pound_connects_what_was_typed_and_a_mailbox_prefix_hands_over)
{
    const int call = menu_call("wait_digits");
    set_fields(call, "4", "", "");
    press(call, "0#");
    EXPECT_EQ(fields_of(call).account, alice);

    tbl_domains.set(domain, col::domains::mb_prefix, str("8"), save::later);
    const int mailbox = menu_call("wait_digits");
    set_fields(mailbox, "84", "", "");
    press(mailbox, "1");
    ASSERT_TRUE(mailbox_took(mailbox));
    EXPECT_EQ(cobj(mailbox, col::cobjs::type), "mailbox");
}

TEST_F(handler_keys, service_sequences_compare_the_whole_typed_sequence)
{
    ctrl_write_registry(setting::code_ipadr, str("*#47#"), false);
    ctrl_write_registry(setting::code_version, str("*#5120943#"), false);
    const struct {
        const char* keys;
        const char* after;
    } rows[] = {
        {"*#47#", "say_ip"},
        {"*#5120943#", "say_ver"},
        {"*#48#", "special"},
        {"*#48#47#", "special"},  // the first miss stays in front
    };
    for (const auto& r : rows) {
        const int call = menu_call("ask_extension");
        press(call, r.keys);
        EXPECT_EQ(state_of(call), r.after) << r.keys;
    }
    ctrl_write_registry(setting::code_ipadr, str(), false);
    const int call = menu_call("ask_extension");
    press(call, "*##");
    EXPECT_EQ(state_of(call), "special");
}

TEST_F(handler_keys, name_search_keys)
{
    extension(30, "42", "Sue", "Smit");
    const struct {
        const char* state;
        const char* trigger;
        const char* digits_before;
        const char* keys;
        const char* after;
        const char* name_digits;
        const char* matches;
    } rows[] = {
        {"search_name", "", "", "7648", "search_name", "7648", ""},  // Smith and Smit still differ
        {"search_name", "", "", "7648#", "select_name", "7648", "20 21 30"},
        {"search_name", "", "", "76484", "select_name", "76484", "20 21"},
        {"search_name", "", "", "999", "name_not_existing", "", ""},
        {"name_not_existing", "", "99", "7", "name_not_existing", "7", ""},
        {"search_name", "", "", "*", "ask_extension", "", ""},
        {"search_name", "start", "", "*", "search_name", "", ""},
        {"search_name", "", "76", "*", "search_name", "", ""},
        {"search_name", "", "", "#", "search_name", "", ""},
    };
    for (const auto& r : rows) {
        set_attendant("name_trigger", r.trigger);
        const int call = menu_call(r.state);
        set_fields(call, "", r.digits_before, "");
        press(call, r.keys);
        const std::string what = std::string(r.state) + " " + r.keys;
        EXPECT_EQ(state_of(call), r.after) << what;
        const fields f = fields_of(call);
        EXPECT_EQ(f.name_digits, r.name_digits) << what;
        EXPECT_EQ(f.name_matches, r.matches) << what;
        EXPECT_EQ(has_timer(call, "press"), std::string(r.after) == "search_name" && *r.name_digits) << what;
    }
}

TEST_F(handler_keys, a_single_name_match_is_connected_by_its_account_name)
{
    const int call = menu_call("search_name");
    press(call, "266");
    const fields f = fields_of(call);
    EXPECT_EQ(f.account, alice);
    EXPECT_EQ(f.number, "40");
}

TEST_F(handler_keys, select_name_keys)
{
    const struct {
        const char* trigger;
        const char* key;
        const char* after;  // nullptr: connected (the state is the connection's)
        int account;
        const char* matches;
    } rows[] = {
        {"", "2", nullptr, bob, "20 21 30"},
        {"", "5", "select_name", 0, "20 21 30"},
        {"", "0", "search_name", 0, ""},
        {"", "#", "ask_extension", 0, "20 21 30"},
        {"start", "#", "search_name", 0, ""},
    };
    for (const auto& r : rows) {
        set_attendant("name_trigger", r.trigger);
        const int call = menu_call("select_name");
        set_fields(call, "", "764", "20 21 30");
        press(call, r.key);
        const std::string what = std::string(r.trigger) + " " + r.key;
        if (r.after) {
            EXPECT_EQ(state_of(call), r.after) << what;
        }
        const fields f = fields_of(call);
        EXPECT_EQ(f.account, r.account) << what;
        EXPECT_EQ(f.name_matches, r.matches) << what;
        EXPECT_EQ(f.number, r.account == bob ? "41" : "") << what;
    }
}

TEST_F(handler_keys, only_star_takes_a_ringing_caller_back_to_the_menu)
{
    for (const char* state : {"ringing", "noise", "findapp", "redirecting"}) {
        const int call = menu_call(state);
        set_fields(call, "41", "", "", bob);
        schedule_call_callback(call, 60000, str("noanswer"), str(), false);
        press(call, "5");
        EXPECT_EQ(state_of(call), state);
        EXPECT_FALSE(has_timer(call, "noanswer")) << state;
        press(call, "*");
        EXPECT_EQ(state_of(call), "ask_extension") << state;
        EXPECT_EQ(fields_of(call).number, "") << state;
    }
    const int plain = handler_call();
    tbl_cobjs.set(plain, col::cobjs::is, str("ringing"), save::later);
    press(plain, "*");
    EXPECT_EQ(state_of(plain), "ringing");
}

TEST_F(handler_keys, key_one_on_the_callback_offer_files_a_camp_on_request)
{
    const int call = menu_call("ask_cb");
    set_fields(call, "41", "", "", bob);
    press(call, "1");
    EXPECT_EQ(state_of(call), "callback_active");
    const resultset rows = tbl_autocallback.all_rows();
    ASSERT_EQ(rows.size(), 1u);
    const int row = *rows.begin();
    EXPECT_EQ(cell(tbl_autocallback, row, col::autocallback::active), "true");
    EXPECT_EQ(cell(tbl_autocallback, row, col::autocallback::fuser), std::to_string(alice));
    EXPECT_EQ(cell(tbl_autocallback, row, col::autocallback::number), "40");
    EXPECT_EQ(cell(tbl_autocallback, row, col::autocallback::tuser), std::to_string(bob));
    const std::string ts = cell(tbl_autocallback, row, col::autocallback::ts);
    EXPECT_EQ(ts.size() - ts.find('.'), 4u) << ts;

    const int back = menu_call("ask_cb2");
    press(back, "*");
    EXPECT_EQ(state_of(back), "ask_extension");
}

TEST_F(handler_keys, connected_keys_start_the_collection_time_out)
{
    const int call = menu_call("connected");
    tbl_legs.set(caller_leg, col::legs::cell_leg, str("9"), save::later);
    tbl_extensions.set(bob, str("door_url"), str("http://127.0.0.1:9/open"), save::later);
    set_fields(call, "41", "", "", bob);
    press(call, "#");
    EXPECT_TRUE(has_timer(call, "on_dtmf_timeout"));
    EXPECT_EQ(state_of(call), "connected");
}

class handler_pins : public handler_keys {
protected:
    void SetUp() override
    {
        handler_keys::SetUp();
        tbl_extensions.set(bob, str("mb_pin"), str("1234"), save::later);
        // A successful action thanks the caller; a failed one says so.
        set_attendant("action", "hotdesk");
        set_attendant("parameter", "40");
    }
    int pin_call()
    {
        const int call = menu_call("action_pin");
        set_fields(call, "41", "", "", bob);
        return call;
    }
    static std::string pin_outcome(int call)
    {
        const std::string s = state_of(call);
        return s == "action_pin" ? "waiting" : s;
    }
};

TEST_F(handler_pins, pin_entry_by_keys)
{
    const struct {
        const char* keys;
        const char* after;  // "right": the action ran
    } rows[] = {
        {"1234", "right"},
        {"1234#", "right"},  // a "#" after the right PIN is no second entry
        {"12", "waiting"},
        {"9999", "waiting"},  // as long as the PIN: no verdict yet
        {"99999", "action_wrong_pin"},
        {"12#", "action_wrong_pin"},
        {"99*1234", "right"},  // "*" starts again
        {"#", "action_wrong_pin"},
    };
    for (const auto& r : rows) {
        pin_attempts_clear();
        const int call = pin_call();
        press(call, r.keys);
        const std::string s = state_of(call);
        if (std::string(r.after) == "right") {
            EXPECT_NE(s, "action_wrong_pin") << r.keys;
            EXPECT_NE(s, "action_failed") << r.keys;
        } else {
            EXPECT_EQ(pin_outcome(call), r.after) << r.keys;
        }
        EXPECT_EQ(cobj(call, col::cobjs::i6), "") << r.keys;
    }
}

TEST_F(handler_pins, three_wrong_pins_end_the_call)
{
    const int call = pin_call();
    for (int attempt = 1; attempt <= 3; attempt++) {
        tbl_cobjs.set(call, col::cobjs::is, str("action_pin"), save::later);
        press(call, "5555#");
        EXPECT_EQ(state_of(call), attempt < 3 ? "action_wrong_pin" : "action_failed") << attempt;
    }
}

TEST_F(handler_pins, an_account_without_a_pin_is_never_opened)
{
    tbl_extensions.set(bob, str("mb_pin"), str(), save::later);
    const int call = pin_call();
    press(call, "#");
    EXPECT_EQ(state_of(call), "action_wrong_pin");
    tbl_cobjs.set(call, col::cobjs::is, str("action_pin"), save::later);
    press(call, "1234");
    EXPECT_EQ(state_of(call), "action_wrong_pin");
}

TEST_F(handler_pins, five_wrong_pins_lock_the_account_across_calls)
{
    for (int i = 0; i < 5; i++) {
        const int call = pin_call();
        press(call, "0000#");
        EXPECT_EQ(state_of(call), "action_wrong_pin");
    }
    EXPECT_TRUE(is_pin_locked(bob, time_ms::now().value));
    const int call = pin_call();
    press(call, "1");
    EXPECT_EQ(state_of(call), "action_failed");
    bool logged = false;
    for (const std::string& t : captured_log())
        logged |= t == "PIN of account 41 locked for 15 minutes after 5 wrong entries in 10 minutes";
    EXPECT_TRUE(logged);
}

TEST(pin_attempts, the_window_the_lock_and_the_calls)
{
    pin_attempts_clear();
    const str pin("4711");
    uint64_t now = 1'000'000'000;
    const auto type = [&](const char* call, const char* keys) {
        pin_result last = pin_result::incomplete;
        for (const char* k = keys; *k; k++)
            last = pin_entry_key(str(call), 7, pin, *k, now);
        return last;
    };
    // Four wrong entries, then a pause longer than the window: the count
    // starts again.
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(type(i % 2 ? "a" : "b", "1#"), pin_result::wrong) << i;
    now += 10 * 60 * 1000;
    EXPECT_EQ(type("c", "1#"), pin_result::wrong);
    EXPECT_FALSE(is_pin_locked(7, now));
    for (int i = 0; i < 4; i++)
        type(i % 2 ? "d" : "e", "1#");
    EXPECT_TRUE(is_pin_locked(7, now));
    EXPECT_EQ(type("f", "4711"), pin_result::locked);
    EXPECT_FALSE(is_pin_locked(8, now));
    EXPECT_EQ(pin_entry_key(str("f"), 8, str("9"), '9', now), pin_result::right);
    now += 15 * 60 * 1000;
    EXPECT_FALSE(is_pin_locked(7, now));
    EXPECT_EQ(type("f", "4711"), pin_result::right);

    // Typed keys of a call are kept apart from those of other calls.
    EXPECT_EQ(type("g", "47"), pin_result::incomplete);
    EXPECT_EQ(type("h", "11"), pin_result::incomplete);
    EXPECT_EQ(type("g", "11"), pin_result::right);
    // The third wrong entry of one call ends it.
    EXPECT_EQ(type("i", "1#"), pin_result::wrong);
    EXPECT_EQ(type("i", "99999"), pin_result::wrong);
    EXPECT_EQ(type("i", "#"), pin_result::wrong_final);
    pin_attempts_clear();
}

TEST(pin_attempts, comparison_covers_length_and_every_byte)
{
    EXPECT_TRUE(pin_equals(str("1234"), str("1234")));
    EXPECT_FALSE(pin_equals(str("123"), str("1234")));
    EXPECT_FALSE(pin_equals(str("12345"), str("1234")));
    EXPECT_FALSE(pin_equals(str("1235"), str("1234")));
    EXPECT_TRUE(pin_equals(str(), str()));
    const str long_pin('7', 100);
    EXPECT_TRUE(pin_equals(long_pin, long_pin));
}

TEST(pin_attempts, the_list_of_calls_is_bounded)
{
    pin_attempts_clear();
    const uint64_t start = 5'000'000;
    for (int i = 0; i < 3000; i++)
        pin_entry_key(format("call %d", format_arg_int(i)), 1, str("12"), '1', start + uint64_t(i));
    // The oldest entries made room: their first key is gone.
    EXPECT_EQ(pin_entry_key(str("call 0"), 1, str("12"), '2', start + 3000), pin_result::incomplete);
    EXPECT_EQ(pin_entry_key(str("call 2999"), 1, str("12"), '2', start + 3000), pin_result::right);
    pin_attempts_clear();
}

}  // namespace
