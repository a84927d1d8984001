// The star-code call over call rows: the recogniser's order and its
// one-step codes, the forwarding and do-not-disturb family, the entry
// dialogs by key, the prompts of the states and the end of playback,
// through the same entry and key dispatch the call events use.
#include "starcode_fixture.h"

namespace {

// The order of the codes decides between overlapping ones; an equal code
// is compared as a whole; nothing dialled and nothing matched answer
// "unavail".
TEST_F(starcode_call_test, the_order_of_the_codes_decides)
{
    code("code_bcide", "*67");
    code("code_cfr", "*71");
    code("code_cfae", "*71");
    code("code_intercom", "*90");
    code("code_cm", "*88");
    code("code_echo", "*43");
    struct {
        const char* dialled;
        const char* state;
    } const cases[] = {
        {"", "unavail"},      {"*67", "bcide"},       {"*671", "unavail"}, {"*71", "cfr1"},
        {"*90", "ie"},        {"*90123", "not_allowed"}, {"*8812", "cm"}, {"*43", "echo"},
        {"*999", "unavail"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dialled);
        const int call = code_call();
        EXPECT_EQ(dial(call, c.dialled), c.state);
        tbl_cobjs.delete_row(call);
    }
    EXPECT_EQ(setting(alice, "block_cid"), "true");
}

// The one-step codes write their setting and the change log names the
// code as dialled.
TEST_F(starcode_call_test, one_step_codes_write_their_setting)
{
    struct {
        const char* column;
        const char* dialled;
        const char* state;
        const char* setting;
        const char* value;
    } const cases[] = {
        {"code_bcidd", "*68", "bcidd", "block_cid", "false"},
        {"code_banoe", "*77", "banoe", "anonymous", "true"},
        {"code_banod", "*87", "banod", "anonymous", "false"},
        {"code_vmd", "*94", "vmd", "vmail_option", "keep"},
        {"code_clrvm", "*99", "clrvm", "vm_indicator", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dialled);
        code(c.column, c.dialled);
        const int call = code_call();
        EXPECT_EQ(dial(call, c.dialled), c.state);
        EXPECT_EQ(setting(alice, c.setting), c.value);
        tbl_cobjs.delete_row(call);
    }
    // Voicemail by e-mail needs an address: without one nothing changes.
    code("code_vme", "*93");
    int call = code_call();
    EXPECT_EQ(dial(call, "*93"), "unavail");
    EXPECT_EQ(setting(alice, "vmail_option"), "keep");
    set_account_setting(alice, str("email_address"), str("alice@calls.example.com"));
    call = code_call();
    EXPECT_EQ(dial(call, "*93"), "vme");
    EXPECT_EQ(setting(alice, "vmail_option"), "read");
    EXPECT_EQ(setting(alice, "email_vmail"), "attach");
}

// Forwarding on with and without a destination, to oneself, off, and the
// toggle that rewrites the dialled text.
TEST_F(starcode_call_test, forwarding_codes)
{
    code("code_cfat", "*72");
    code("code_cfae", "*71");
    code("code_cfad", "*73");
    code("code_cfbe", "*74");
    code("code_cfne", "*75");
    struct {
        const char* dialled;
        const char* state;
        const char* setting;
        const char* value;
    } const cases[] = {
        {"*72555", "cfae2", "cfa", "555"}, {"*72999", "cfad", "cfa", ""},  {"*72", "cfae", "cfa", ""},
        {"*71-555", "cfae2", "cfa", "555"}, {"*7140", "cfad", "cfa", ""}, {"*71", "cfae", "cfa", ""},
        {"*74-66", "cfbe2", "cfb", "-66"},  {"*75", "cfne", "cfn", ""},   {"*7577", "cfne2", "cfn", "77"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dialled);
        const int call = code_call();
        EXPECT_EQ(dial(call, c.dialled), c.state);
        EXPECT_EQ(setting(alice, c.setting), c.value);
        tbl_cobjs.delete_row(call);
    }
}

// On, off and toggle of do-not-disturb; one code in both columns toggles.
TEST_F(starcode_call_test, do_not_disturb_codes)
{
    code("code_dnde", "*78");
    code("code_dndd", "*79");
    code("code_dndt", "*76");
    struct {
        const char* dialled;
        const char* state;
        const char* dnd;
    } const cases[] = {
        {"*78", "dnde", "true"}, {"*79", "dndd", "false"}, {"*76", "dnde", "true"}, {"*76", "dndd", "false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dialled);
        const int call = code_call();
        EXPECT_EQ(dial(call, c.dialled), c.state);
        EXPECT_EQ(setting(alice, "dnd"), c.dnd);
        tbl_cobjs.delete_row(call);
    }
    code("code_dndd", "*78");
    const char* const toggled[] = {"dnde", "dndd"};
    for (const char* expected : toggled) {
        const int call = code_call();
        EXPECT_EQ(dial(call, "*78"), expected);
        tbl_cobjs.delete_row(call);
    }
}

// The forwarding entry by keys: the first digit stops the prompt, "#"
// stores, "*" erases the digits and a second "*" clears.
TEST_F(starcode_call_test, forwarding_entry_by_keys)
{
    code("code_cfae", "*71");
    int call = code_call();
    ASSERT_EQ(dial(call, "*71"), "cfae");
    keys(call, "5");
    EXPECT_EQ(state(call), "cfae1");
    keys(call, "#");
    EXPECT_EQ(state(call), "cfae2");
    EXPECT_EQ(setting(alice, "cfa"), "5");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::if_), "$a/bi_5.wav");

    call = code_call();
    ASSERT_EQ(dial(call, "*71"), "cfae");
    keys(call, "12*");
    EXPECT_EQ(state(call), "cfae1");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::i1), "");
    EXPECT_EQ(setting(alice, "cfa"), "5");
    keys(call, "*");
    EXPECT_EQ(state(call), "cfad");
    EXPECT_EQ(setting(alice, "cfa"), "");
}

// Hot desking: the target's PIN is typed into memory only; a wrong PIN
// asks again, the right one sets the target's "cfr" to the phone; wrong
// PINs from several calls lock the target's PIN.
TEST_F(starcode_call_test, hot_desking_keeps_the_pin_out_of_the_call_row)
{
    code("code_cfr", "*45");
    set_account_setting(bob, str("mb_pin"), str("4711"));
    int call = code_call();
    ASSERT_EQ(dial(call, "*45"), "cfr1");
    keys(call, "41");
    EXPECT_EQ(state(call), "cfr2");
    keys(call, "1234");
    EXPECT_EQ(state(call), "cfr6");
    keys(call, "4711");
    EXPECT_EQ(state(call), "cfr3");
    EXPECT_EQ(setting(bob, "cfr"), "40");
    for (int row : tbl_cobjs.all_rows())
        for (const char* column : {"i1", "i2", "i3", "i4", "i5", "if", "is"})
            EXPECT_EQ(cell(tbl_cobjs, row, str(column)).find("4711"), std::string::npos) << column;
    for (const std::string& line : captured_log())
        EXPECT_EQ(line.find("4711"), std::string::npos) << line;

    // The phone's own extension clears it.
    set_account_setting(alice, str("cfr"), str("41"));
    call = code_call();
    ASSERT_EQ(dial(call, "*45"), "cfr1");
    keys(call, "40");
    EXPECT_EQ(state(call), "cfr4");
    EXPECT_EQ(setting(alice, "cfr"), "");

    // Five wrong PINs from separate calls: the right one then fails too.
    for (int attempt = 0; attempt < 5; attempt++) {
        call = code_call();
        dial(call, "*45");
        keys(call, "419999");
        EXPECT_EQ(state(call), "cfr6") << attempt;
        tbl_cobjs.delete_row(call);
    }
    set_account_setting(bob, str("cfr"), str());
    call = code_call();
    dial(call, "*45");
    keys(call, "414711");
    EXPECT_EQ(state(call), "cfr6");
    EXPECT_EQ(setting(bob, "cfr"), "");
}

// A target without a PIN is refused.
TEST_F(starcode_call_test, hot_desking_needs_the_target_pin)
{
    code("code_cfr", "*45");
    const int call = code_call();
    dial(call, "*45");
    keys(call, "41");
    EXPECT_EQ(state(call), "cfr5");
    EXPECT_EQ(log_count("Extension 41 has no PIN, hot desking not possible for that account"), 1);
}

// The prompts of states: the room table, the forwarding entry, a state no
// row names, the call menu with 0, 1 and 2 parked calls.
TEST_F(starcode_call_test, state_prompts)
{
    struct {
        const char* state;
        const char* input;
        const char* list;
    } const cases[] = {
        {"roomcleaned", "10", "$a/code_room_cleaning_skipped.wav"},
        {"roomcleaned", "11", "$a/code_roomcleaned.wav"},
        {"roomcleaned", "1", "$a/code_roomcleaned.wav"},
        {"unavail", "", "$a/code_unavailable.wav"},
        {"cfad", "", "$a/code_cfad.wav"},
        {"cfae2", "55", "$a/code_cf2.wav $a/bi_5.wav $a/bi_5.wav"},
        {"cfr6", "", "$a/ex_wrong_pin_try_again.wav space20"},
        {"rec_play1", "", "$a/aa_play_mark.wav $a/bi_press_6.wav space10"},
        // Star and pound are said by the prompts that ship for them.
        {"rec_play3", "",
         "$a/aa_play_reverse.wav $a/bi_press_1.wav space10 $a/aa_play_stop.wav $a/bi_press_2.wav space10 "
         "$a/aa_play_fastforward.wav $a/bi_press_3.wav space10 $a/aa_play_again.wav $a/bi_press_4.wav space10 "
         "$a/aa_play_toggle.wav $a/bi_press_5.wav space10 $a/aa_play_mark.wav $a/bi_press_6.wav space10 "
         "$a/aa_play_prev10.wav $a/bi_press_7.wav space10 $a/aa_play_unread.wav $a/bi_press_8.wav space10 "
         "$a/aa_play_next10.wav $a/bi_press_9.wav space10 $a/aa_play_prev.wav $a/bi_press_star.wav space10 "
         "$a/aa_play_next.wav $a/bi_press_pound.wav space10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        EXPECT_EQ(prompts_of(c.state, c.input), c.list);
    }
    const char* const menus[] = {
        "$m/bi_gong1.wav space10 $a/aa_outbound.wav $a/bi_press_1.wav $a/aa_goto_mailbox.wav $a/bi_press_3.wav "
        "space50",
        "$m/bi_gong1.wav space10 $a/aa_resume_call.wav $a/aa_outbound.wav $a/bi_press_1.wav "
        "$a/aa_call_transfer.wav space50",
        "$m/bi_gong1.wav space10 $a/aa_pickup_parked_call.wav $a/aa_outbound.wav $a/bi_press_1.wav "
        "$a/aa_call_conference.wav $a/aa_call_bridge.wav space50",
    };
    for (const char* menu : menus) {
        EXPECT_EQ(prompts_of("cm"), menu);
        const int parked = new_call("orbit");
        tbl_cobjs.set(parked, col::cobjs::ia, str(alice, 0), save::later);
    }
}

// Prompts play one item per end of playback; a result ends the call once
// its prompt ended; a waiting state replays within 20 seconds and ends the
// call after that.
TEST_F(starcode_call_test, end_of_playback)
{
    int call = code_call();
    tbl_cobjs.set(call, col::cobjs::is, str("wkw"), save::later);
    tbl_cobjs.set(call, col::cobjs::if_, str("$a/wk_welcome.wav $a/wk_enter_time.wav space50"), save::later);
    tbl_cobjs.set(call, col::cobjs::i4, format_seconds_ms(time_ms::now()), save::later);
    starcode_call(call).on_eof();
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::if_), "$a/wk_enter_time.wav space50");
    starcode_call(call).on_eof();
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::if_), "space50");
    starcode_call(call).on_eof();
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::if_), "");
    starcode_call(call).on_eof();
    EXPECT_EQ(state(call), "wkw");
    EXPECT_FALSE(cell(tbl_cobjs, call, col::cobjs::if_).empty());
    tbl_cobjs.set(call, col::cobjs::if_, str(), save::later);
    tbl_cobjs.set(call, col::cobjs::i4, format_seconds_ms(time_ms(time_ms::now().value - 21000)), save::later);
    starcode_call(call).on_eof();
    EXPECT_EQ(leg_state(call), "terminated");

    code("code_cfad", "*73");
    call = code_call();
    EXPECT_EQ(dial(call, "*73"), "cfad");
    starcode_call(call).on_eof();
    EXPECT_EQ(leg_state(call), "terminated");
}

}  // namespace
