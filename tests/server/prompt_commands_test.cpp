// Prompt lists, playback speed, music on hold and conference announcements:
// the control half's names, checks and commands, and what the handlers do
// to the ports and rooms.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/codec.h"
#include "core/file.h"
#include "core/timer.h"
#include "crypto/hash.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "media/audio_player.h"
#include "media/call_port.h"
#include "media/call_port_alloc.h"
#include "media/call_port_map.h"
#include "media/conference_mixer.h"
#include "media/wav_format.h"
#include "script/speech_loader.h"
#include "server/prompt_commands.h"
#include "server/srv_dispatch.h"
#include "server_fixture.h"
#include "support/control_standin.h"
#include "support/script_probe.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/threads.h"

namespace {

// The commands posted so far with that outer tag, oldest first; the others
// are dropped.
std::vector<str> posted(int tag)
{
    std::vector<str> out;
    for (const recorded_message& m : take_posted_commands())
        if (m.tag == tag)
            out.push_back(m.value);
    return out;
}

std::vector<int> tags_of(const str& value)
{
    std::vector<int> tags;
    for (const recorded_message& e : tlv_elements(value))
        tags.push_back(e.tag);
    return tags;
}

class prompt_commands : public server_test {
protected:
    static void SetUpTestSuite() { init_tables(); }
    void SetUp() override
    {
        server_test::SetUp();
        checked_prompt_names.clear();
        saved_wait = prompt_wait_ns;
        ctrl_run_mutex.lock("prompt_commands_test", 1);
        clear_tables();
        for (const char* folder : {"audio_de", "audio_en", "audio_fr"})
            mkdir(folder, 0700);
    }
    void TearDown() override
    {
        // No held command may outlive its test.
        prompt_wait_ns = 0;
        run_hold_timers();
        ctrl_write_registry(setting::language_audio, str(), false);
        ctrl_write_registry(setting::language_tones, str(), false);
        clear_tables();
        ctrl_run_mutex.unlock("prompt_commands_test", 2);
        take_posted_commands();
        std::system("rm -rf audio_de audio_en audio_fr audio_moh");
        prompt_wait_ns = saved_wait;
        srv_run_mutex.lock("prompt_commands_test", 3);
        for (int i = 0; i < call_port_count; i++)
            if (!get_call_port(i)->is_free())
                erase_call_port(i);
        call_port_map.clear();
        clear_conference_rooms();
        srv_run_mutex.unlock("prompt_commands_test", 4);
        server_test::TearDown();
    }
    static void clear_tables()
    {
        for (int row = tbl_legs.first(); row > 0; row = tbl_legs.first())
            tbl_legs.delete_row(row);
        for (int row = tbl_cobjs.first(); row > 0; row = tbl_cobjs.first())
            tbl_cobjs.delete_row(row);
        tbl_domains.clear();
        tbl_webpages.clear();
    }
    // A speech loader ("transcribe.js") that records what it is asked and
    // keeps its callback for the test ("loader").
    static void start_speech_loader()
    {
        put_script("transcribe.js", "system.speech = function (list, command, done) {\n"
                                    "  recorded.push('speech ' + JSON.stringify(list));\n"
                                    "  loader = {done: done, command: command};\n"
                                    "};\n");
        clear_script_records();
    }
    // A call in a domain with the call's language and the domain's tone
    // language, and a leg of port text "7" on it.
    static void call_with_leg(const char* language, const char* tones)
    {
        tbl_domains.set(3, col::domains::lang_tones, str(tones), save::later);
        tbl_cobjs.get_or_create_row(12);
        tbl_legs.get_or_create_row(5);
        tbl_cobjs.set(12, col::cobjs::domain, str("3"), save::later);
        tbl_cobjs.set(12, col::cobjs::lang, str(language), save::later);
        tbl_legs.set(5, col::legs::id, str("7"), save::later);
        tbl_legs.set(5, col::legs::ref, str("12"), save::later);
    }
    // Runs the job queue's due entries (the hold timers among them) until no
    // command is held, within a generous limit. The test thread holds
    // ctrl_run_mutex, as the job thread would.
    static void run_hold_timers()
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (held_prompt_command_count() > 0 && std::chrono::steady_clock::now() < until) {
            time_ns now;
            int32_t id = 0;
            if (job_queue.delay(now, id) == 0)
                job_queue.next();
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    int64_t saved_wait = 0;
};

// A port in use, prepared as for a new leg.
call_port& live_port(const char* call_id)
{
    srv_run_mutex.lock("live_port", 1);
    const int index = allocate_call_port(str(call_id), str("tag"));
    call_port& port = *get_call_port(index);
    setup_call_port(port, str(call_id));
    srv_run_mutex.unlock("live_port", 2);
    return port;
}

void run_command(int tag, const str& elements)
{
    srv_run_mutex.lock("run_command", 1);
    dispatch_srv_commands(tlv_encode(tag, elements));
    srv_run_mutex.unlock("run_command", 2);
}

void write_file(const char* name)
{
    FILE* f = std::fopen(name, "wb");
    ASSERT_NE(f, nullptr) << name;
    std::fputs("RIFF", f);
    std::fclose(f);
}

}  // namespace

TEST_F(prompt_commands, names_are_rewritten_by_their_folder_variable)
{
    call_with_leg("de", "us");
    struct row {
        const char* port;
        const char* list;
        const char* resolved;
    } rows[] = {
        {"7", "$a/x.wav  $t/ringback.wav", "audio_de/x.wav audio_us/ringback.wav"},
        {"7", "  $m/jazz.wav", "audio_moh/jazz.wav"},
        {"7", "$x/y.wav $ plain/path.wav", "$x/y.wav $ plain/path.wav"},
        {"7", "$s/en/aGVsbG8= dtmf:#:200 space5", "$s/en/aGVsbG8= dtmf:#:200 space5"},
        {"7", "$a/one.wav\r\n$a/two.wav", "audio_de/one.wav"},
        {"7", "$a/one.wav \n$a/two.wav", "audio_de/one.wav"},
        {"7", "", ""},
        // No leg of that port: call 0, whose languages are the system's.
        {"8", "$a/x.wav $t/y.wav", "audio_en/x.wav audio_en/y.wav"},
        {"", "$a/x.wav", "audio_en/x.wav"},
    };
    for (const row& r : rows)
        EXPECT_EQ(to_std(resolve_audio_names(str(r.port), str(r.list))), r.resolved) << r.list;
}

TEST_F(prompt_commands, the_language_of_a_name_must_be_installed)
{
    call_with_leg("../../etc", "us");
    ctrl_write_registry(setting::language_audio, str("fr"), false);
    EXPECT_EQ(to_std(resolve_audio_names(str("7"), str("$a/x.wav"))), "audio_fr/x.wav");
    EXPECT_TRUE(log_has("Audio language ../../etc is not installed, using fr"));
    // Nor is a system language without its folder taken.
    ctrl_write_registry(setting::language_audio, str("xx"), false);
    tbl_cobjs.set(12, col::cobjs::lang, str("it"), save::later);
    EXPECT_EQ(to_std(resolve_audio_names(str("7"), str("$a/x.wav"))), "audio_en/x.wav");

    struct row {
        const char* language;
        bool installed;
    } rows[] = {{"de", true}, {"fr", true}, {"it", false}, {"", false}, {"..", false}, {"de/..", false},
                {"audio_de", false}, {"d e", false}};
    for (const row& r : rows)
        EXPECT_EQ(audio_language_installed(str(r.language)), r.installed) << r.language;
}

TEST_F(prompt_commands, play_prompts_writes_its_elements_in_order)
{
    call_with_leg("de", "us");
    play_prompts(str("7"), str("$a/hello.wav"), true, false, str("2"));
    std::vector<str> commands = posted(cmd_set_playfile);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(tags_of(commands[0]), (std::vector<int>{19, 100, 16, 99, 133, 98}));
    EXPECT_EQ(to_std(tlv_element(commands[0], 19)), "7");
    EXPECT_EQ(to_std(tlv_element(commands[0], 100)), "false");
    EXPECT_EQ(to_std(tlv_element(commands[0], 16)), "true");
    EXPECT_EQ(to_std(tlv_element(commands[0], 99)), "audio_de/hello.wav");
    EXPECT_EQ(to_std(tlv_element(commands[0], 133)), "2");
    EXPECT_EQ(to_std(tlv_element(commands[0], 98)), "true");
    EXPECT_TRUE(log_has("Play audio_de/hello.wav, caching true"));

    // Without a speed no 133; a Call-ID names its port under 240.
    play_prompts(str("abc@host"), str(""), false, true, str());
    commands = posted(cmd_set_playfile);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(tags_of(commands[0]), (std::vector<int>{240, 100, 16, 99, 98}));
    EXPECT_EQ(to_std(tlv_element(commands[0], 240)), "abc@host");
}

TEST_F(prompt_commands, paging_names_every_port_and_uses_the_system_language)
{
    call_with_leg("fr", "us");
    ctrl_write_registry(setting::language_audio, str("de"), false);
    play_prompts_multi({str("7"), str("9"), str("x@h")}, str("$a/page.wav"), false, true, false);
    const std::vector<str> commands = posted(cmd_set_playfile);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(tags_of(commands[0]), (std::vector<int>{19, 19, 240, 100, 16, 99, 98}));
    EXPECT_EQ(to_std(tlv_element(commands[0], 99)), "audio_de/page.wav");
    EXPECT_EQ(to_std(tlv_element(commands[0], 98)), "false");
    EXPECT_EQ(to_std(tlv_element(commands[0], 100)), "true");
}

TEST_F(prompt_commands, files_at_hand_post_at_once_and_a_name_is_checked_once)
{
    call_with_leg("de", "us");
    write_file("audio_de/there.wav");
    play_prompts(str("7"), str("$a/there.wav plain.wav"), false, false, str());
    EXPECT_EQ(posted(cmd_set_playfile).size(), 1u);
    EXPECT_EQ(held_prompt_command_count(), 0u);

    // Missing, and no speech loader: posted at once, with a line per name.
    play_prompts(str("7"), str("$a/gone.wav $m/gone.wav"), false, false, str());
    EXPECT_EQ(posted(cmd_set_playfile).size(), 1u);
    EXPECT_TRUE(log_has("Prompt audio_de/gone.wav is missing (no speech loader), playing without it"));
    EXPECT_TRUE(log_has("Prompt audio_moh/gone.wav is missing (no speech loader), playing without it"));

    // Checked before: not held again, even by a running loader.
    start_speech_loader();
    reset_log();
    play_prompts(str("7"), str("$a/gone.wav"), false, false, str());
    EXPECT_EQ(posted(cmd_set_playfile).size(), 1u);
    EXPECT_TRUE(script_records_of("speech").empty());
    EXPECT_FALSE(log_has("Prompt audio_de/gone.wav is missing (no speech loader), playing without it"));
}

TEST_F(prompt_commands, speech_waits_for_the_loader_which_posts_it)
{
    start_speech_loader();
    const str text = base64_encode(str("Welcome"), 100);
    const str item = str("$s/en/") + text;
    play_prompts(str("7"), item, false, false, str());
    EXPECT_TRUE(posted(cmd_set_playfile).empty()) << "posted before the loader wrote the file";
    EXPECT_EQ(script_records(), std::vector<std::string>{"speech [\"text:en:" + to_std(text) + "\"]"});
    const str synth = str("audio_en/synth/") + md5_hex(str("Welcome")) + ".wav";
    EXPECT_EQ(checked_prompt_names.count(synth), 1u);

    // The loader's answer: the file for the entry, written where the player
    // looks for it, then the command goes.
    const str wav = make_wav_file(wav_codec::linear, str(char(0), 1600));
    ASSERT_TRUE(script_run("var answer = {}; answer['text:en:" + to_std(text) + "'] = Duktape.dec('base64', '" +
                           to_std(base64_encode(wav, 100000)) + "'); loader.done(answer, loader.command);"));
    EXPECT_EQ(read_file(synth, true), wav);
    const std::vector<str> commands = posted(cmd_set_playfile);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(tlv_element(commands[0], 99), item);
    // Its timer is gone with it; a second word from the loader posts nothing.
    ASSERT_TRUE(script_run("loader.done({}, loader.command);"));
    EXPECT_TRUE(posted(cmd_set_playfile).empty());
    EXPECT_EQ(held_prompt_command_count(), 0u);
    remove_file(synth, true);
}

TEST_F(prompt_commands, a_loader_that_never_answers_holds_the_command_only_for_a_while)
{
    start_speech_loader();
    prompt_wait_ns = int64_t(50) * 1000 * 1000;
    play_conference_announcement(str("7"), str("4"), str("$a/late.wav"));
    EXPECT_TRUE(posted(cmd_play_conference_annoucement).empty());
    ASSERT_EQ(held_prompt_command_count(), 1u);
    run_hold_timers();
    EXPECT_EQ(held_prompt_command_count(), 0u);
    const std::vector<str> commands = posted(cmd_play_conference_annoucement);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(tags_of(commands[0]), (std::vector<int>{30, 85}));
    EXPECT_EQ(to_std(tlv_element(commands[0], 85)), "audio_en/late.wav");
    EXPECT_TRUE(log_has("Prompt audio_en/late.wav is missing (the speech loader did not finish in time), playing "
                        "without it"));
    // The loader's late word finds nothing left to post.
    ASSERT_TRUE(script_run("loader.done({}, loader.command);"));
    EXPECT_TRUE(posted(cmd_play_conference_annoucement).empty());
}

TEST_F(prompt_commands, speech_in_a_language_not_installed_is_not_loaded)
{
    start_speech_loader();
    for (const char* item : {"$s/xx/aGk=", "$s/../aGk=", "$s/en"}) {
        play_prompts(str("7"), str(item), false, false, str());
        EXPECT_EQ(posted(cmd_set_playfile).size(), 1u) << item;
    }
    EXPECT_TRUE(script_records_of("speech").empty());
    EXPECT_TRUE(log_has("Speech language xx is not installed, not loading $s/xx/aGk="));
}

TEST_F(prompt_commands, music_on_hold_sources_and_the_other_builders)
{
    call_with_leg("de", "us");
    struct row {
        const char* source;
        const char* sent;
    } rows[] = {
        {"file:jazz.wav", "audio_moh/jazz.wav"}, {"file:moh/jazz.wav", "moh/jazz.wav"},
        {"file:moh/", "audio_moh/moh/"},         {"file:$a/jazz.wav", "audio_de/jazz.wav"},
        {"rtp:5004:pcmu", "rtp:5004:pcmu"},      {"", ""},
    };
    for (const row& r : rows) {
        set_call_moh_file(str("7"), str(r.source), str("begin"), 65536 * 80 / 100, 4);
        const std::vector<str> commands = posted(cmd_set_mohfile);
        ASSERT_EQ(commands.size(), 1u);
        EXPECT_EQ(tags_of(commands[0]), (std::vector<int>{19, 82, 81, 80, 165}));
        EXPECT_EQ(to_std(tlv_element(commands[0], 82)), r.sent) << r.source;
        EXPECT_EQ(to_std(tlv_element(commands[0], 81)), "52428");
        EXPECT_EQ(to_std(tlv_element(commands[0], 80)), "4");
        EXPECT_EQ(to_std(tlv_element(commands[0], 165)), "begin");
    }
    set_playback_speed(str("7"), -2);
    const std::vector<str> speed = posted(cmd_set_playback_speed);
    ASSERT_EQ(speed.size(), 1u);
    EXPECT_EQ(tags_of(speed[0]), (std::vector<int>{19, 133}));
    EXPECT_EQ(to_std(tlv_element(speed[0], 133)), "-2");
}

TEST_F(prompt_commands, play_file_serves_every_named_port_and_keeps_a_running_list)
{
    call_port& a = live_port("play-a@h");
    call_port& b = live_port("play-b@h");
    str elements = tlv_encode(19, str("1000"));   // a free port
    elements.append(tlv_encode(19, str(a.index, 0)));
    elements.append(tlv_encode(240, str("play-b@h")));
    elements.append(tlv_encode(100, str("TRUE")));
    elements.append(tlv_encode(16, str("false")));
    elements.append(tlv_encode(99, str("space20 space30")));
    elements.append(tlv_encode(133, str("3")));
    elements.append(tlv_encode(98, str("true")));
    run_command(cmd_set_playfile, elements);
    EXPECT_EQ(log_count("lookup_index error: Call port index is 1000"), 1);
    for (call_port* p : {&a, &b}) {
        EXPECT_TRUE(p->play_loop);
        EXPECT_TRUE(p->report_play_end);
        EXPECT_EQ(to_std(p->play_list), "space20 space30");
        ASSERT_TRUE(p->player);
        EXPECT_EQ(p->player->speed, 3);
        EXPECT_EQ(p->play_queue.size(), 1u);
    }

    // The same list again: not restarted, but flags and speed change.
    srv_run_mutex.lock("test", 1);
    a.player->position = 640;
    srv_run_mutex.unlock("test", 2);
    str again = tlv_encode(19, str(a.index, 0));
    again.append(tlv_encode(100, str("false")));
    again.append(tlv_encode(99, str("space20 space30")));
    again.append(tlv_encode(133, str("0")));
    again.append(tlv_encode(98, str("false")));
    run_command(cmd_set_playfile, again);
    EXPECT_EQ(a.player->position, 640);
    EXPECT_EQ(a.player->speed, 0);
    EXPECT_FALSE(a.play_loop);
    EXPECT_FALSE(a.report_play_end);

    // Command 73: 1 without element 133; a port that is free: nothing.
    run_command(cmd_set_playback_speed, tlv_encode(19, str(a.index, 0)));
    EXPECT_EQ(a.player->speed, 1);
    str speed = tlv_encode(19, str(b.index, 0));
    speed.append(tlv_encode(133, str("-1")));
    run_command(cmd_set_playback_speed, speed);
    EXPECT_EQ(b.player->speed, -1);
    str junk = tlv_encode(19, str(b.index, 0));
    junk.append(tlv_encode(133, str("99999999999")));
    run_command(cmd_set_playback_speed, junk);
    EXPECT_EQ(b.player->speed, -1);
}

TEST_F(prompt_commands, music_on_hold_command_sets_source_and_fade)
{
    call_port& a = live_port("moh@h");
    const str port = tlv_encode(19, str(a.index, 0));
    auto moh = [&](std::initializer_list<std::pair<int, const char*>> items) {
        str elements = port;
        for (const auto& [tag, text] : items)
            elements.append(tlv_encode(tag, str(text)));
        run_command(cmd_set_mohfile, elements);
    };
    moh({{82, "rtp:0:pcmu"}, {81, "65536"}, {80, "4"}, {165, "begin"}});
    EXPECT_EQ(to_std(a.moh_file), "rtp:0:pcmu");
    EXPECT_EQ(a.moh_gain_target, 65536);
    EXPECT_EQ(a.moh_gain_step, 4);
    EXPECT_TRUE(a.sending);

    // The same source with a new target: only the fade changes.
    srv_run_mutex.lock("test", 1);
    a.moh_gain = 30000;
    audio_source* source = a.moh.get();
    srv_run_mutex.unlock("test", 2);
    moh({{82, "rtp:0:pcmu"}, {81, "0"}, {80, "-512"}});
    EXPECT_EQ(a.moh.get(), source);
    EXPECT_EQ(a.moh_gain, 30000);
    EXPECT_EQ(a.moh_gain_target, 0);
    EXPECT_EQ(a.moh_gain_step, -512);

    // A starting gain; then an empty source stops the music and the gain.
    moh({{83, "1000"}});
    EXPECT_EQ(a.moh_gain, 1000);
    moh({{82, ""}, {165, ""}, {81, "0"}, {80, "-512"}});
    EXPECT_TRUE(a.moh_file.is_empty());
    EXPECT_FALSE(a.has_moh());
    EXPECT_EQ(a.moh_gain, 0);
    // Gains that are no numbers are ignored.
    moh({{81, "lots"}, {80, "12345678901"}});
    EXPECT_EQ(a.moh_gain_target, 0);
    EXPECT_EQ(a.moh_gain_step, -512);
}

TEST_F(prompt_commands, an_announcement_waits_behind_the_one_playing)
{
    srv_run_mutex.lock("test", 1);
    conference_mixer& room = take_conference(6, 0);
    srv_run_mutex.unlock("test", 2);
    auto announce = [](const char* room_text, const char* list) {
        str elements = tlv_encode(30, str(room_text));
        elements.append(tlv_encode(85, str(list)));
        run_command(cmd_play_conference_annoucement, elements);
    };
    announce("6", "space10 space20");
    EXPECT_TRUE(room.announcement.is_open());
    EXPECT_EQ(to_std(room.pending_announcements), "space20");
    announce("6", "space5");
    EXPECT_EQ(to_std(room.pending_announcements), "space20 space5");
    // A room that does not exist, or no number: nothing, without a message.
    reset_log();
    announce("7", "space5");
    announce("x", "space5");
    EXPECT_EQ(to_std(room.pending_announcements), "space20 space5");
    EXPECT_EQ(find_conference(7), nullptr);

    // Command 9 on the same room.
    str mute = tlv_encode(30, str("6"));
    mute.append(tlv_encode(84, str("true")));
    run_command(cmd_conf_mute, mute);
    EXPECT_TRUE(room.muted);
    str unmute = tlv_encode(30, str("6"));
    unmute.append(tlv_encode(84, str("True")));
    run_command(cmd_conf_mute, unmute);
    EXPECT_FALSE(room.muted);

    // A room's own number is negative ("-" and its account): the same
    // commands reach its mix.
    srv_run_mutex.lock("test", 3);
    conference_mixer& own = take_conference(uint32_t(-21), 0);
    srv_run_mutex.unlock("test", 4);
    announce("-21", "space10 space20");
    EXPECT_TRUE(own.announcement.is_open());
    EXPECT_EQ(to_std(own.pending_announcements), "space20");
    str mute_own = tlv_encode(30, str("-21"));
    mute_own.append(tlv_encode(84, str("true")));
    run_command(cmd_conf_mute, mute_own);
    EXPECT_TRUE(own.muted);
    EXPECT_FALSE(room.muted);
}
