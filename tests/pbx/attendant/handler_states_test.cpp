// The call handler's state step and play lists: what the caller hears in
// each state, with which code, and the attendant's music level.
#include "handler_fixture.h"

#include <regex>

#include "core/file.h"
#include "pbx/attendant/attendant_files.h"
#include "pbx/attendant/handler_prompts.h"
#include "pbx/leg/ringing_seams.h"
#include "system/registry.h"
#include "system/settings_table.h"

namespace {

class handler_states : public handler_test {
protected:
    void TearDown() override
    {
        ctrl_write_registry(setting::ring180, str(), false);
        handler_test::TearDown();
    }
    // The play list of a state for a call, without side effects on the row.
    std::string list_of(call_handler& h, const char* state)
    {
        h.state = str(state);
        return text(h.prompt_for_state());
    }
};

TEST_F(handler_states, pause_words_for_each_gap_code)
{
    struct row {
        const char* gap;
        const char* words;
    };
    const row rows[] = {
        {"0", "space5"},           {"1", "space10"},
        {"2", "space20"},          {"", "space20"},
        {"3", "space20 space10"},  {"4", "space20 space20"},
        {"5", "space20 space20 space10"}, {"6", "space20"},
        {"-1", "space20"},         {"abc", "space5"},
    };
    for (const row& r : rows)
        EXPECT_EQ(text(pause_prompt(str(r.gap))), r.words) << "gap \"" << r.gap << "\"";
}

TEST_F(handler_states, ringing_code_follows_the_trunk_the_extension_or_the_system)
{
    const int call = handler_call();
    const int trunk = tbl_trunks.new_row(false);
    struct row {
        bool on_trunk;
        int extension;
        const char* trunk_ring180;
        const char* system_ring180;
        int code;
    };
    const row rows[] = {
        {true, 0, "TRUE", "false", 180}, {true, 0, "true", "false", 180}, {true, 0, "", "true", 183},
        {true, 0, "false", "true", 183}, {false, 0, "", "true", 183},     {false, alice, "", "true", 180},
        {false, alice, "", "True", 180}, {false, alice, "", "", 183},      {false, alice, "", "false", 183},
    };
    for (const row& r : rows) {
        const int leg = new_leg(call, true, "9", r.extension);
        tbl_legs.set(leg, col::legs::ext, r.extension ? str(r.extension, 0) : str(), save::later);
        tbl_legs.set(leg, col::legs::trunk, r.on_trunk ? str(trunk, 0) : str(), save::later);
        tbl_trunks.set(trunk, col::trunks::ring180, str(r.trunk_ring180), save::later);
        ctrl_write_registry(setting::ring180, str(r.system_ring180), false);
        EXPECT_EQ(get_ringing_response_code(leg), r.code)
            << r.on_trunk << " " << r.extension << " " << r.trunk_ring180 << " " << r.system_ring180;
    }
}

TEST_F(handler_states, fixed_play_lists)
{
    const int call = handler_call();
    call_handler h(call, 0);
    struct row {
        const char* state;
        const char* list;
    };
    const row rows[] = {
        {"wait_digits", ""},
        {"ask2", ""},
        {"connected", ""},
        {"special", ""},
        {"action_pin", "$a/ex_enter_access_code.wav space20"},
        {"action_wrong_pin", "$a/ex_wrong_pin_try_again.wav space20"},
        {"action_thanks", "$a/aa_thanks.wav"},
        {"pdenied", "$a/code_unavailable.wav"},
        {"redirecting", "$a/pb_hold_redirect.wav"},
        {"noise", "$m/noise.wav"},
        {"findapp", "$m/searchapp.wav"},
        {"busy", "$a/aa_busy_callback.wav space50"},
        {"blocked", "$a/aa_no_anonymous.wav $a/aa_try_valid.wav space50"},
        {"no_answer", "$a/aa_no_answer.wav space50"},
        {"callback_active", "$a/bi_active.wav"},
        {"not_existing", "$a/aa_not_existing.wav space20"},
        {"name_not_existing", "$a/aa_not_existing.wav space20"},
        {"search_name", "$a/aa_enter_first_name.wav space50"},
        {"ask1", "$a/aa_say_name.wav $m/mb_beep.wav"},
        {"ask3", "$a/pb_hold.wav space50"},
        {"ask4", "$a/pb_hold.wav space50"},
        {"callback_added", "$a/aa_callback_added.wav"},
        {"action_failed", "$a/busy.wav"},
        {"ask_cb", "$a/aa_busy_callback.wav space10 $a/aa_receive_callback.wav space50"},
        {"ask_cb2", "$a/aa_no_answer.wav space10 $a/aa_receive_callback.wav space50"},
        {"say_name", "$a/aa_say_extension.wav"},
    };
    for (const row& r : rows)
        EXPECT_EQ(list_of(h, r.state), r.list) << r.state;
    EXPECT_EQ(log_count("Call " + std::to_string(call) + ": [Call Handler]\xC2\xA0Unhandled state ring_redirect"), 0);
    EXPECT_EQ(list_of(h, "ring_redirect"), "");
    EXPECT_EQ(log_count("Call " + std::to_string(call) + ": [Call Handler]\xC2\xA0Unhandled state ring_redirect"), 1);
    h.call = 0;
}

TEST_F(handler_states, say_name_speaks_the_number_unless_a_recorded_name_is_wanted)
{
    const int call = handler_call();
    call_handler h(call, 0);
    h.account = bob;
    h.number = str("41");
    EXPECT_EQ(list_of(h, "say_name"), "$a/aa_say_extension.wav $a/bi_4.wav $a/bi_1.wav");
    h.account = 0;
    EXPECT_EQ(list_of(h, "say_name"), "$a/aa_say_extension.wav");
    h.call = 0;
}

TEST_F(handler_states, a_plain_call_greets_and_asks_with_the_built_in_prompts)
{
    const int call = handler_call();
    call_handler h(call, 0);
    EXPECT_EQ(list_of(h, "welcome"), "$a/aa_welcome_auto.wav space20");
    EXPECT_EQ(list_of(h, "ask_extension"), "$a/aa_enter_extension_number.wav space20");
    h.call = 0;
}

TEST_F(handler_states, the_greeting_is_the_first_slot_that_yields_a_file)
{
    const int call = handler_call(reception);
    call_handler h(call, 0);
    // A slot without its condition is skipped; a slot whose flag holds
    // (inverted: does not hold) plays.
    set_attendant("wf1", "aa_welcome_1");
    set_attendant("wf2", "aa_welcome_2");
    set_attendant("wc2", "-nightflag");
    account(24, "srvflags", "nightflag");
    set_attendant("def_gap", "1");
    EXPECT_EQ(list_of(h, "welcome"), "$a/aa_welcome_2.wav space10");
    set_attendant("wc2", "nightflag");
    set_attendant("wavfile", "aa_holiday.wav");
    EXPECT_EQ(list_of(h, "welcome"), "$a/aa_holiday.wav space10");
    set_attendant("wavfile", "");
    set_attendant("def_file", "aa_office_hours.wav");
    EXPECT_EQ(list_of(h, "welcome"), "$a/aa_office_hours.wav space10");
    set_attendant("play_def", "false");
    EXPECT_EQ(list_of(h, "welcome"), "space5");
    h.call = 0;
}

TEST_F(handler_states, greeting_cells_name_only_own_recordings_or_prompts)
{
    const int call = handler_call(reception);
    call_handler h(call, 0);
    for (const char* refused : {"../settings.xml", "/etc/passwd", "recordings/att99.wav", "aa_welcome_1 $m/x.wav",
                                "audio_en/aa_welcome_1.wav"}) {
        set_attendant("wavfile", refused);
        EXPECT_EQ(list_of(h, "welcome"), "$a/aa_welcome_auto.wav space20") << refused;
        EXPECT_TRUE(log_count(std::string("Attendant 7: wavfile \"") + refused +
                              "\" is neither its own recording nor a prompt name") >= 1)
            << refused;
    }
    const str own = attendant_recording_path(reception);
    if (!own.is_empty()) {
        set_attendant("wavfile", text(own).c_str());
        EXPECT_EQ(list_of(h, "welcome"), text(own) + " space20");
    }
    set_attendant("wavfile", "");
    set_attendant("def_file", "../../x.wav");
    EXPECT_EQ(list_of(h, "welcome"), "$a/aa_welcome_auto.wav space20");
    h.call = 0;
}

TEST_F(handler_states, menu_announces_each_configured_option)
{
    const int call = handler_call(reception);
    call_handler h(call, 0);
    set_attendant("completion", "pound");
    set_attendant("prompt_1", "aa_sales");
    set_attendant("input_1", "1#");
    set_attendant("gap_1", "0");
    set_attendant("prompt_2", "aa_support");
    set_attendant("input_2", "#");
    set_attendant("prompt_3", "lang");
    set_attendant("input_3", "9");
    set_attendant("second_lang", "fr");
    set_attendant("name_trigger", "*5");
    set_attendant("timeout", "10");
    set_attendant("operator", "40 41");
    EXPECT_EQ(list_of(h, "ask_extension"),
              "$a/aa_enter_extension_number_pound.wav space5 $a/aa_sales.wav $a/bi_1.wav "
              "audio_fr/bi_for_language.wav audio_fr/bi_press_9.wav "
              "space10 $a/aa_dial_name_prompt.wav $a/bi_star.wav $a/bi_5.wav "
              "space10 $a/aa_general_assistance.wav space20");
    set_attendant("se", "false");
    set_attendant("sd", "false");
    set_attendant("sl", "false");
    set_attendant("input_1", "");
    set_attendant("input_3", "");
    EXPECT_EQ(list_of(h, "ask_extension"), "space20");
    h.call = 0;
}

TEST_F(handler_states, menu_option_announcements)
{
    const int call = handler_call(reception);
    struct row {
        const char* prompt;
        const char* input;
        const char* gap;
        const char* call_lang;
        const char* first_lang;
        const char* second_lang;
        const char* words;
    };
    const row rows[] = {
        {"aa_sales", "12", "", "", "", "", " space20 $a/aa_sales.wav $a/bi_1.wav $a/bi_2.wav"},
        {"aa_sales", "3", "abc", "", "", "", " space5 $a/aa_sales.wav $a/bi_3.wav"},
        {"aa_sales", "#", "", "", "", "", ""},
        {"aa_sales", "", "", "", "", "", ""},
        {"", "4", "", "", "", "", ""},
        {"lang", "1", "", "de", "", "de", " audio_de/bi_for_language.wav audio_de/bi_press_1.wav"},
        {"lang", "1", "", "de", "en", "de", " audio_en/bi_for_language.wav audio_en/bi_press_1.wav"},
        {"lang", "1", "", "en", "en", "de", " audio_de/bi_for_language.wav audio_de/bi_press_1.wav"},
        {"lang", "12", "", "", "en", "de", ""},
        {"lang", "*", "", "", "en", "de", ""},
        {"lang", "1", "", "", "en", "", ""},
        {"../x", "1", "", "", "", "", ""},
    };
    for (const row& r : rows) {
        set_attendant("prompt_4", r.prompt);
        set_attendant("input_4", r.input);
        set_attendant("gap_4", r.gap);
        set_attendant("first_lang", r.first_lang);
        set_attendant("second_lang", r.second_lang);
        tbl_cobjs.set(call, col::cobjs::lang, str(r.call_lang), save::later);
        EXPECT_EQ(text(menu_option_prompt(call, reception_row, str("prompt_4"), str("input_4"), str("gap_4"))),
                  r.words)
            << r.prompt << " " << r.input;
    }
}

TEST_F(handler_states, the_match_list_reads_each_name_with_its_key)
{
    const int call = handler_call();
    call_handler h(call, 0);
    h.name_matches = str("20 21 0 22");
    EXPECT_EQ(list_of(h, "select_name"), "$a/aa_for.wav $a/bi_4.wav $a/bi_0.wav $a/bi_press_1.wav space10 "
                                         "$a/aa_for.wav $a/bi_4.wav $a/bi_1.wav $a/bi_press_2.wav space50");
    h.name_matches = str("20 20 20 20 20 20 20 20 20 20");
    const std::string ten = list_of(h, "select_name");
    EXPECT_NE(ten.find("$a/bi_press_9.wav space10 $a/aa_for.wav $a/bi_4.wav $a/bi_0.wav space50"), std::string::npos)
        << ten;
    h.name_matches = str();
    EXPECT_EQ(list_of(h, "select_name"), "space50");
    h.call = 0;
}

TEST_F(handler_states, the_address_is_read_byte_by_byte)
{
    const int call = handler_call();
    call_handler h(call, 0);
    const std::string list = list_of(h, "say_ip");
    const std::regex shape("\\$a/aa_your_ip_is\\.wav ((\\$a/bi_[0-9]+\\.wav )+\\$a/bi_dot\\.wav ){3}"
                           "(\\$a/bi_[0-9]+\\.wav )+space50");
    EXPECT_TRUE(std::regex_match(list, shape)) << list;
    EXPECT_FALSE(list_of(h, "say_ver").empty());
    h.call = 0;
}

TEST_F(handler_states, wait_rings_for_the_answer_delay)
{
    const int call = handler_call(reception);
    call_handler h(call, 0);
    set_attendant("answer_wait", "0");
    EXPECT_EQ(list_of(h, "wait"), "$m/noise.wav");
    set_attendant("answer_wait", "5");
    EXPECT_NE(list_of(h, "wait"), "$m/noise.wav");
    h.call = 0;
}

TEST_F(handler_states, each_state_plays_with_its_code_loop_and_caching)
{
    const int call = handler_call();
    ctrl_write_registry(setting::ring180, str("true"), false);
    struct row {
        const char* state;
        int code;
        const char* reason;
        bool loop;
        bool cache;
    };
    const row rows[] = {
        {"noise", 100, "Session Progress", true, true}, {"ringing", 180, "Ringing", true, true},
        {"findapp", 180, "Ringing", true, true},        {"wait", 180, "Ringing", true, true},
        {"busy", 180, "Ringing", true, false},          {"not_existing", 200, "Ok", false, false},
        {"welcome", 200, "Ok", false, false},
    };
    for (const row& r : rows) {
        call_handler h(call, 0);
        h.state = str(r.state);
        h.play_prompt(str("$m/noise.wav"));
        const std::vector<posted_command> sent = posted(65);
        ASSERT_EQ(sent.size(), 1u) << r.state;
        EXPECT_EQ(sent[0].port, "7");
        EXPECT_EQ(sent[0].code, r.code) << r.state;
        EXPECT_EQ(sent[0].reason, r.reason) << r.state;
        EXPECT_EQ(sent[0].loop, r.loop) << r.state;
        EXPECT_EQ(sent[0].report, !r.loop) << r.state;
        EXPECT_EQ(sent[0].cache, r.cache) << r.state;
    }
}

TEST_F(handler_states, setting_a_state_plays_its_list_every_time)
{
    const int call = handler_call();
    {
        call_handler h(call, 0);
        h.set_state(str("ringing"));
        h.set_state(str("ringing"));
    }
    const std::vector<posted_command> sent = posted(65);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].code, 183);
    EXPECT_EQ(sent[1].code, 183);
    EXPECT_EQ(cobj(call, col::cobjs::is), "ringing");
    EXPECT_EQ(cobj(call, col::cobjs::st), "dr");

    {
        call_handler h(call, 0);
        h.set_state(str("connected"));
    }
    EXPECT_TRUE(posted(65).empty());
    EXPECT_EQ(cobj(call, col::cobjs::state), "connected");
    EXPECT_EQ(cobj(call, col::cobjs::st), "dt");
    {
        call_handler h(call, 0);
        h.set_state(str("not_existing"));
    }
    EXPECT_EQ(cobj(call, col::cobjs::st), "dw");
}

TEST_F(handler_states, the_name_is_recorded_while_in_ask2)
{
    const int call = handler_call();
    std::string file;
    {
        call_handler h(call, 0);
        h.set_state(str("ask2"));
        file = text(h.recording);
    }
    EXPECT_TRUE(std::regex_match(file, std::regex("recordings/anonymous[1-9][0-9]*\\.wav"))) << file;
    EXPECT_EQ(cobj(call, col::cobjs::i2), file);
    std::vector<posted_command> sent = posted_port_commands();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].tag, 65);
    EXPECT_EQ(sent[0].code, 200);
    EXPECT_EQ(sent[1].tag, 75);
    EXPECT_EQ(sent[1].reason, "recname");
    EXPECT_EQ(sent[1].format, "ulaw");

    // Entering it again neither answers nor records again; leaving stops.
    {
        call_handler h(call, 0);
        h.set_state(str("ask2"));
    }
    EXPECT_TRUE(posted_port_commands().empty());
    {
        call_handler h(call, 0);
        h.set_state(str("ask3"));
    }
    sent = posted_port_commands();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].tag, 75);
    EXPECT_EQ(sent[0].reason, "recname");
    EXPECT_EQ(sent[0].list, "");
    EXPECT_EQ(sent[1].tag, 65);

    // A caller who already has a recording keeps its file.
    {
        call_handler h(call, 0);
        h.set_state(str("ask2"));
        EXPECT_EQ(text(h.recording), file);
    }
}

TEST_F(handler_states, the_attendant_music_fades_with_the_state)
{
    const int call = handler_call(reception);
    const int moh = tbl_mohs.new_row(false);
    tbl_mohs.set(moh, col::mohs::type, str("file"), save::later);
    tbl_mohs.set(moh, col::mohs::file, str("jazz.wav"), save::later);
    tbl_mohs.set(moh, col::mohs::volume, str("50"), save::later);
    set_attendant("moh", std::to_string(moh).c_str());
    struct row {
        const char* from;
        const char* to;
        const char* muting;
        bool sent;
        bool with_file;
        int target;
        int step;
    };
    const row rows[] = {
        {"", "welcome", "", true, true, 32768, 4},
        {"welcome", "ask_extension", "", true, true, 32768, 4},
        {"ask_extension", "ringing", "", true, false, 0, -512},
        {"ask_extension", "ringing", "0", true, true, 0, -128},
        {"ask_extension", "ringing", "20", true, true, 6553, -128},
        {"ringing", "ringing", "20", false, false, 0, 0},
    };
    for (const row& r : rows) {
        set_attendant("muting", r.muting);
        {
            call_handler h(call, 0);
            h.state = str(r.from);
            h.set_state(str(r.to));
        }
        const std::vector<posted_command> music = posted(69);
        if (!r.sent) {
            EXPECT_TRUE(music.empty()) << r.from << " " << r.to;
            continue;
        }
        ASSERT_EQ(music.size(), 1u) << r.from << " " << r.to;
        EXPECT_EQ(music[0].list.empty(), !r.with_file) << r.from << " " << r.to << " " << r.muting;
        EXPECT_EQ(music[0].code, r.target) << r.from << " " << r.to << " " << r.muting;
        EXPECT_EQ(music[0].step, r.step) << r.from << " " << r.to << " " << r.muting;
    }
    // Without music nothing is set.
    set_attendant("moh", "");
    {
        call_handler h(call, 0);
        h.set_state(str("welcome"));
    }
    EXPECT_TRUE(posted(69).empty());
}

}  // namespace
