// The external call's dialogue: the prompts of each state, the prompt
// queue, how a call starts, and the PIN, client-matter-code, extension and
// number entries key by key.
#include "extcall_dialogue_fixture.h"
#include "pbx/number/number_formats.h"

TEST_F(extcall_dialogue_fixture, each_state_has_its_prompt_list)
{
    tbl_domains.set(domain, col::domains::cmcmode, str("4"), save::later);
    const struct {
        const char* state;
        const char* prompts;
    } cases[] = {
        {"noise", "$m/noise.wav"},
        {"ringing1", "$t/ringback.wav"},
        {"notallowed", "$a/ex_permission.wav $a/ex_not_allowed.wav space20"},
        {"enter_extension", "$a/ex_enter_extension_number.wav space20"},
        {"enter_pin", "$a/ex_enter_access_code.wav space20"},
        {"ap", "$a/ex_enter_access_code.wav space20"},
        {"ac", "$a/ex_enter_customer_id.wav space20"},
        {"num", "$a/ex_enter_number.wav space20"},
        {"numw", "$a/ex_enter_number.wav space20"},
        {"wrong_pin", "$a/ex_wrong_pin_try_again.wav space20"},
        {"wac", "$a/ex_wrong_id.wav space20"},
        {"wait", "$a/pb_hold.wav"},
        {"disconnected", "$a/ex_disconnected.wav space50 $a/busy.wav"},
        {"empty", "$a/ex_empty.wav space20"},
        {"dncu", "$a/ex_do_not_call1.wav $a/ex_do_not_call2.wav space20"},
        {"dncd", "$a/ex_do_not_call1.wav space20"},
        {"dnc2", "$a/ex_do_not_call3.wav"},
        {"connected", ""},
        {"busy", "$a/busy.wav space10"},
        {"error", "$a/ex_wrong_id.wav space20"},
        {"cb2", "$a/mb_enter_callback_number.wav $a/code_pound_confirm.wav"},
        {"no_such_state", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        extcall_call x(call, 0);
        x.state = str(c.state);
        EXPECT_EQ(text(x.get_state_prompts()), c.prompts);
        x.call = 0;
    }
    EXPECT_EQ(log_count("Extcall: Illegal state no_such_state"), 1);
    // Without an integer mode the code is confirmed with pound.
    tbl_domains.set(domain, col::domains::cmcmode, str(""), save::later);
    extcall_call x(call, 0);
    x.state = str("ac");
    EXPECT_EQ(text(x.get_state_prompts()), "$a/ex_enter_customer_id.wav $a/code_pound_confirm.wav space20");
    // A trunk without early media rings with silence.
    outside_leg();
    tbl_trunks.set(5, col::trunks::earlymedia, str("false"), save::later);
    x.state = str("ringing1");
    EXPECT_EQ(text(x.get_state_prompts()), "space10");
    x.call = 0;
}

TEST_F(extcall_dialogue_fixture, the_callback_choice_speaks_a_numeric_caller_id)
{
    const struct {
        const char* from;
        const char* prompts;
    } cases[] = {
        {"<sip:2125550100@calls.example.com>",
         "$a/mb_use_caller_id.wav $a/bi_2.wav $a/bi_1.wav $a/bi_2.wav $a/bi_5.wav $a/bi_5.wav $a/bi_5.wav "
         "$a/bi_0.wav $a/bi_1.wav $a/bi_0.wav $a/bi_0.wav $a/bi_press_1.wav $a/mb_use_other_caller_id.wav "
         "$a/bi_press_2.wav space20"},
        {"<sip:anonymous@calls.example.com>", "$a/mb_use_other_caller_id.wav $a/bi_press_2.wav space20"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        set_row(col::cobjs::from, c.from);
        extcall_call x(call, 0);
        x.state = str("cb1");
        EXPECT_EQ(text(x.get_state_prompts()), c.prompts);
        x.call = 0;
    }
}

TEST_F(extcall_dialogue_fixture, a_calling_card_hears_its_credit_only_below_the_threshold)
{
    const int card = calling_card();
    (void)card;
    const struct {
        const char* threshold;
        const char* credit;
        bool announced;
    } cases[] = {{"5.00", "4.50", true}, {"5.00", "5", false}, {"", "0", false}, {"5", "junk", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.threshold) + " " + c.credit);
        tbl_callingcards.set(3, col::callingcards::balthres, str(c.threshold), save::later);
        tbl_users.set(alice, col::users::credit, str(c.credit), save::later);
        extcall_call x(call, 0);
        x.state = str("numw");
        x.user_name = str("40");
        const std::string list = text(x.get_state_prompts());
        if (c.announced) {
            EXPECT_EQ(list.rfind("$a/ex_your_credit.wav ", 0), 0u) << list;
            EXPECT_NE(list.find(" space10 $a/ex_enter_number.wav space20"), std::string::npos) << list;
        } else {
            EXPECT_EQ(list, "$a/ex_enter_number.wav space20");
        }
        x.call = 0;
    }
}

TEST_F(extcall_dialogue_fixture, the_queue_plays_one_word_at_a_time)
{
    {
        extcall_call x(call, 0);
        x.state = str("num");
        x.prompts = str("  first  second ");
        EXPECT_TRUE(x.play_next_prompt());
        EXPECT_EQ(text(x.prompts), "second");
        EXPECT_TRUE(x.play_next_prompt());
        EXPECT_EQ(text(x.prompts), "");
        EXPECT_FALSE(x.play_next_prompt());
    }
    const std::vector<posted_command> sent = dialog_commands();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].list, "first");
    EXPECT_EQ(sent[0].port, "11");
    EXPECT_FALSE(sent[0].loop);
    EXPECT_TRUE(sent[0].report);
    EXPECT_EQ(sent[0].code, 183);
    EXPECT_EQ(sent[0].reason, "Session Progress");
    // Noise loops from the cache; an answered call gets 200 "Ok".
    set_row(col::cobjs::state, "connected");
    enter("noise");
    const std::vector<posted_command> noise = dialog_commands();
    ASSERT_EQ(noise.size(), 1u);
    EXPECT_TRUE(noise[0].loop);
    EXPECT_FALSE(noise[0].report);
    EXPECT_TRUE(noise[0].cache);
    EXPECT_EQ(noise[0].code, 200);
    EXPECT_EQ(noise[0].reason, "Ok");
}

TEST_F(extcall_dialogue_fixture, entering_a_state_sets_its_timers)
{
    enter("numw");
    EXPECT_TRUE(has_call_callback(call, str(extcall_input_timer)));
    enter("busy");
    EXPECT_FALSE(has_call_callback(call, str(extcall_input_timer)));
    EXPECT_TRUE(has_call_callback(call, str("hang-up")));
    EXPECT_EQ(state(), "busy");
}

TEST_F(extcall_dialogue_fixture, a_dial_plan_pin_is_asked_and_never_stored)
{
    plan_entry(10, "9[0-9]+", "p");
    // A known client-matter code does not spare the PIN.
    set_row(col::cobjs::cmc, "77");
    extcall_call(call, 0).start(str("912125550100"));
    EXPECT_EQ(state(), "ap");
    EXPECT_EQ(row(col::cobjs::i2), "@20");
    EXPECT_EQ(played(), std::vector<std::string>{"$a/ex_enter_access_code.wav"});
    // Three keys are no verdict yet, whatever the PIN's length.
    keys("999");
    EXPECT_EQ(state(), "ap");
    keys("9#");
    EXPECT_EQ(state(), "wap");
    EXPECT_EQ(played().back(), "$a/ex_wrong_pin_try_again.wav");
    prompt_end();  // "space20"
    prompt_end();
    EXPECT_EQ(state(), "ap");
    keys("1234");
    EXPECT_EQ(state(), "wait");
    EXPECT_TRUE(call_has_verified(call, str("p")));
    EXPECT_EQ(row(col::cobjs::i6), "");
    for (const char* c : {"i1", "i2", "i3", "i5", "i6", "if"})
        EXPECT_EQ(row(str(c)).find("1234"), std::string::npos) << c;
}

TEST_F(extcall_dialogue_fixture, three_wrong_pins_end_the_call_after_the_refusal)
{
    plan_entry(10, "9[0-9]+", "p");
    extcall_call(call, 0).start(str("912125550100"));
    keys("1111#");
    keys("2222#");
    EXPECT_EQ(state(), "wap");
    keys("3333#");
    EXPECT_EQ(state(), "wap");
    EXPECT_EQ(row(col::cobjs::i2), "!");
    EXPECT_FALSE(ended());
    // Further keys do nothing; the end of the refusal ends the call.
    keys("1234");
    EXPECT_FALSE(call_has_verified(call, str("p")));
    prompt_end();
    prompt_end();
    EXPECT_TRUE(ended());
}

TEST_F(extcall_dialogue_fixture, a_client_matter_code_is_asked_unless_the_address_book_has_one)
{
    plan_entry(10, "212[0-9]+", "c");
    tbl_domains.set(domain, col::domains::country_code, str("1"), save::later);
    tbl_domains.set(domain, col::domains::area_code, str("212"), save::later);
    adrbook(alice, "cmc", "4711", text(to_global_number(domain, str("2125550100"))).c_str());
    extcall_call(call, 0).start(str("2125550199"));
    EXPECT_EQ(state(), "ac");
    EXPECT_FALSE(call_has_verified(call, str("c")));
    extcall_call(call, 0).start(str("2125550100"));
    // The code is found: no question, the number is dialled.
    EXPECT_EQ(row(col::cobjs::cmc), "4711");
    EXPECT_TRUE(call_has_verified(call, str("c")));
}

TEST_F(extcall_dialogue_fixture, the_client_matter_code_modes)
{
    plan_entry(10, "9[0-9]+", "c");
    adrbook(0, "cmc", "555");
    const struct {
        const char* mode;
        const char* keys;
        const char* state;
        const char* cmc;
    } cases[] = {
        {"4", "1234", "wait", "1234"}, {"4", "12#", "wac", ""},     {"#", "#", "wait", ""},
        {"", "555#", "wait", "555"},   {"", "556#", "wac", ""},     {"", "#", "wac", ""},
        {"", "5*555#", "wait", "555"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.keys);
        tbl_domains.set(domain, col::domains::cmcmode, str(c.mode), save::later);
        set_row(col::cobjs::cmc, "");
        extcall_call(call, 0).start(str("95551"));
        ASSERT_EQ(state(), "ac");
        keys(c.keys);
        EXPECT_EQ(state(), c.state);
        EXPECT_EQ(row(col::cobjs::cmc), c.cmc);
    }
}

TEST_F(extcall_dialogue_fixture, an_extension_without_a_number_is_asked_for_one)
{
    extcall_call(call, 0).start(str());
    EXPECT_EQ(state(), "numw");
    EXPECT_EQ(row(col::cobjs::state), "connected");
    EXPECT_EQ(played(), std::vector<std::string>{"$a/ex_enter_number.wav"});
    EXPECT_TRUE(has_call_callback(call, str(extcall_input_timer)));
}

TEST_F(extcall_dialogue_fixture, a_caller_id_alone_never_skips_the_pin)
{
    calling_card();
    tbl_domains.set(domain, col::domains::trust_callerid, str("true"), save::later);
    const int c = tbl_cells.new_row(false);
    tbl_cells.set(c, col::cells::number, str("+12125550123"), save::later);
    tbl_cells.set(c, col::cells::user, str(alice, 0), save::later);
    set_row(col::cobjs::from, "<sip:+12125550123@calls.example.com>");
    extcall_call(call, 0).start(str());
    EXPECT_EQ(state(), "enter_pin");
    EXPECT_EQ(row(col::cobjs::i1), "40");
    EXPECT_EQ(row(col::cobjs::i2), "@20");
    keys("1234");
    EXPECT_EQ(state(), "numw");
    EXPECT_TRUE(call_has_verified(call, str("p")));
}

TEST_F(extcall_dialogue_fixture, a_callback_card_is_not_answered_while_it_asks)
{
    calling_card("true");
    extcall_call(call, 0).start(str());
    EXPECT_EQ(state(), "enter_extension");
    EXPECT_NE(row(col::cobjs::state), "connected");
}

TEST_F(extcall_dialogue_fixture, the_first_matching_extension_is_taken)
{
    calling_card();
    account(41, "extensions", "1");
    account(42, "extensions", "12");
    tbl_extensions.set(41, col::extensions::mb_pin, str("9876"), save::later);
    extcall_call(call, 0).start(str());
    keys("1");
    EXPECT_EQ(state(), "enter_pin");
    EXPECT_EQ(row(col::cobjs::i1), "1");
    EXPECT_EQ(row(col::cobjs::i2), "@41");
    // The right PIN leads the card to the number, which is called on the
    // extension's account, not the card's.
    keys("9876");
    EXPECT_EQ(state(), "numw");
    keys("5550100#");
    EXPECT_EQ(row(col::cobjs::i1), "1");
}

TEST_F(extcall_dialogue_fixture, an_empty_pin_never_passes)
{
    tbl_extensions.set(alice, col::extensions::mb_pin, str(), save::later);
    extcall_call(call, 0).start_pin_entry();
    EXPECT_EQ(state(), "enter_pin");
    keys("#");
    EXPECT_EQ(state(), "wrong_pin");
    keys("0000#");
    EXPECT_EQ(state(), "wrong_pin");
    EXPECT_FALSE(call_has_verified(call, str("p")));
}

TEST_F(extcall_dialogue_fixture, the_right_pin_of_an_extension_marks_its_leg)
{
    tbl_legs.set(caller, col::legs::ext, str(), save::later);
    extcall_call(call, 0).start_pin_entry();
    keys("12*1234");
    EXPECT_EQ(state(), "numw");
    EXPECT_EQ(cell(tbl_legs, caller, col::legs::ext), "20");
    // A "#" after the right PIN is no new PIN entry: the number is asked for.
    keys("#");
    EXPECT_EQ(state(), "numw");
    EXPECT_TRUE(call_has_verified(call, str("p")));
}

TEST_F(extcall_dialogue_fixture, autodial_rules_decide_when_to_dial)
{
    const struct {
        const char* digits;
        const char* rule;
        char decision;
    } cases[] = {
        {"1212555010", "nanpa", ' '}, {"12125550100", "nanpa", '#'}, {"2125550100", "nanpa", '#'},
        {"011", "nanpa", 'T'},        {"411", "nanpa", '#'},         {"111", "nanpa", ' '},
        {"0011", "aus", 'T'},         {"0212345678", "aus", '#'},    {"021234567", "aus", ' '},
        {"12345678", "aus", '#'},     {"000", "aus", '#'},           {"5", "row", 'T'},
        {"2125550100", "", ' '},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.digits) + " " + c.rule);
        EXPECT_EQ(get_autodial_decision(str(c.digits), str(c.rule)), c.decision);
    }
}

TEST_F(extcall_dialogue_fixture, a_calling_card_dials_by_its_autodial_rule)
{
    calling_card("", "nanpa");
    extcall_call(call, 0).start_number_entry();
    keys("1212555010");
    EXPECT_EQ(state(), "numw");
    EXPECT_EQ(row(col::cobjs::i6), "1212555010");
    keys("0");
    EXPECT_NE(state(), "numw");
    EXPECT_EQ(text(extcall_call(call, 0).number), "12125550100");

    // International numbers wait for a pause; another key cancels it.
    enter("num");
    keys("0114");
    EXPECT_TRUE(has_call_callback(call, str("send-input")));
    keys("*");
    EXPECT_FALSE(has_call_callback(call, str("send-input")));
}

TEST_F(extcall_dialogue_fixture, speed_dial_codes_come_from_the_address_books)
{
    adrbook(alice, "speed", "*12", "2125550112");
    adrbook(0, "speed", "*12", "2125550199");
    adrbook(0, "speed", "*13", "2125550113");
    set_row(col::cobjs::state, "connected");
    const struct {
        const char* keys;
        const char* number;
    } cases[] = {{"*12#", "2125550112"}, {"*13#", "2125550113"}, {"*14#", ""}, {"*123456#", "123456"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        set_row(col::cobjs::i3, "");
        enter("num");
        keys(c.keys);
        if (*c.number == 0) {
            EXPECT_EQ(state(), "error");
        } else {
            // No dial-plan entry takes the number: the answered call may
            // key another.
            EXPECT_EQ(row(col::cobjs::i3), c.number);
            EXPECT_EQ(state(), "notallowed");
        }
    }
}

TEST_F(extcall_dialogue_fixture, a_number_no_route_takes_ends_an_unanswered_call)
{
    // Numbers after the first are kept to try next.
    extcall_call(call, 0).start(str("2125550100  2125550101"));
    EXPECT_EQ(row(col::cobjs::i3), "2125550100 2125550101");
    EXPECT_EQ(cell(tbl_legs, caller, col::legs::code), "404");
    EXPECT_TRUE(ended());
}

TEST_F(extcall_dialogue_fixture, keying_the_pin_again_starts_a_new_number)
{
    const struct {
        const char* state;
        const char* pin;
        const char* keys;
        const char* next;
    } cases[] = {
        {"connected", "@20", "9912345", "numw"}, {"ringing1", "@20", "1234", "num"},
        {"connected", "", "1234", "connected"},   {"connected", "!", "1234", "connected"},
        {"connected", "@20", "1235", "connected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.state) + " " + c.keys);
        set_row(col::cobjs::is, c.state);
        set_row(col::cobjs::i2, c.pin);
        set_row(col::cobjs::i6, "");
        keys(c.keys);
        EXPECT_EQ(state(), c.next);
        // Never more keys kept than the PIN has.
        EXPECT_LE(row(col::cobjs::i6).size(), 4u);
    }
}
