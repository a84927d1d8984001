// The orderly stop and the shipped sound, through the whole program with
// sipp phones: a stop signal ends a call between two phones with a BYE to
// each and writes its call record; a held party hears the shipped music on
// hold, a recorded call is announced with the shipped prompt, and a caller
// ringing an extension over a trunk hears the ring-back of the domain's
// tone language. What a phone hears is taken from a socket
// of the test that the phone's SDP names, decoded and measured (sox for the
// level, the test itself for the cadence and the tone's frequencies).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_create.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/accounts.h"
#include "pbx/call/call_objects.h"
#include "pbx/call/call_start.h"
#include "media/codecs/g711.h"
#include "system/program_runner.h"
#include "key_capture_fixture.h"
#include "rest_program.h"
#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "support/missing_tool.h"
#include "support/sipp_run.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {


// The build's program data file, which `make run` puts beside the server:
// with it in the folder, the program writes the shipped prompts, tones and
// music there at its start.
void put_program_data_file()
{
    const std::string binary = PBX_BINARY;
    const std::string data = binary.substr(0, binary.rfind('/') + 1) + "meltrix.dat";
    ASSERT_EQ(run_command("cp " + data + " meltrix.dat && echo copied"), "copied\n");
}

int16_t alaw_to_linear(uint8_t a)
{
    a ^= 0x55;
    int t = (a & 0x0f) << 4;
    const int segment = (a & 0x70) >> 4;
    if (segment == 0)
        t += 8;
    else
        t = (t + 0x108) << (segment - 1);
    return int16_t((a & 0x80) ? t : -t);
}

// What reaches the socket for ms milliseconds as PCMA RTP, each payload
// placed by its RTP timestamp (a gap stays silent), as 16-bit samples.
std::vector<int16_t> heard(int fd, int ms)
{
    std::vector<int16_t> samples;
    bool first = true;
    uint32_t first_stamp = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        unsigned char packet[2048];
        const ssize_t n = recv(fd, packet, sizeof packet, MSG_DONTWAIT);
        if (n < 12 || (packet[0] >> 6) != 2 || (packet[1] & 0x7f) != 8)
            continue;
        size_t at = 12 + 4 * size_t(packet[0] & 0x0f);
        if ((packet[0] & 0x10) && size_t(n) >= at + 4)
            at += 4 + 4 * size_t((packet[at + 2] << 8) | packet[at + 3]);
        if (size_t(n) <= at)
            continue;
        const uint32_t stamp = uint32_t(packet[4]) << 24 | uint32_t(packet[5]) << 16 | uint32_t(packet[6]) << 8 | packet[7];
        if (first) {
            first_stamp = stamp;
            first = false;
        }
        const uint32_t offset = stamp - first_stamp;
        if (offset > 8000u * 120)   // not this stream's time line
            continue;
        if (samples.size() < offset + (size_t(n) - at))
            samples.resize(offset + (size_t(n) - at), 0);
        for (size_t i = at; i < size_t(n); i++)
            samples[offset + (i - at)] = alaw_to_linear(packet[i]);
    }
    return samples;
}

// sox's RMS amplitude (0 to 1) of the samples.
double sox_rms(const std::vector<int16_t>& samples, const std::string& name)
{
    const std::string file = name + ".raw";
    write_whole(file, std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 2));
    const std::string out =
        run_command("sox -t raw -e signed-integer -b 16 -r 8000 -c 1 " + file + " -n stat 2>&1");
    const size_t at = out.find("RMS     amplitude:");
    return at == std::string::npos ? -1 : std::atof(out.c_str() + at + 18);
}

// The RMS of the samples from begin to end.
double rms(const std::vector<int16_t>& samples, size_t begin, size_t end)
{
    double sum = 0;
    for (size_t i = begin; i < end; i++)
        sum += double(samples[i]) * samples[i];
    return end > begin ? std::sqrt(sum / double(end - begin)) : 0;
}

// Half a second of the prompt from its first sound on: what a listener
// must hear of it.
std::vector<int16_t> first_sound_of(const std::vector<int16_t>& prompt)
{
    size_t start = 0;
    while (start + 80 < prompt.size() && rms(prompt, start, start + 80) < 300)
        start += 80;
    return std::vector<int16_t>(prompt.begin() + long(start),
                                prompt.begin() + long(std::min(start + 4000, prompt.size())));
}

// The magnitude of one frequency in the samples (Goertzel), relative to
// the RMS.
double strength(const std::vector<int16_t>& samples, size_t begin, size_t end, double hz)
{
    const double w = 2 * M_PI * hz / 8000;
    const double c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = begin; i < end; i++) {
        const double s0 = samples[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    const double level = rms(samples, begin, end);
    return level > 0 ? std::sqrt(power) / double(end - begin) / level : 0;
}

// The runs of tone and silence, 10 ms blocks each, as (tone?, ms).
std::vector<std::pair<bool, int>> cadence_runs(const std::vector<int16_t>& samples)
{
    std::vector<std::pair<bool, int>> runs;
    for (size_t b = 0; b + 80 <= samples.size(); b += 80) {
        const bool tone = rms(samples, b, b + 80) > 300;
        if (runs.empty() || runs.back().first != tone)
            runs.emplace_back(tone, 0);
        runs.back().second += 10;
    }
    return runs;
}

std::string describe(const std::vector<std::pair<bool, int>>& runs)
{
    std::string text;
    for (const auto& [tone, ms] : runs)
        text += (tone ? "tone " : "gap ") + std::to_string(ms) + " ms\n";
    return text;
}

// How often the part occurs in the text.
int count_of_text(const std::string& text, const std::string& part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

class stop_and_sound : public sipp_road_test {
protected:
    std::string output_since(size_t offset)
    {
        const std::string all = output();
        return offset < all.size() ? all.substr(offset) : std::string();
    }

    // A holds B (extension 40 calls 41, or the number that rings 41): the
    // music that B hears once it has faded in is the tone of the
    // frequency, loud enough. The call ends with the resume and A's hang-up.
    void expect_music_on_hold_of(served_pbx& server, double hz, const std::string& name,
                                 const std::string& number = "41")
    {
        hold_phones phones;
        ASSERT_NO_FATAL_FAILURE(start_hold_phones(phones));
        const std::string call_id = name + "@test";
        const std::string a_log = name + ".log";
        auto a = nudged_caller("phone_call_hold.xml", "40", number, phones.phone_a, call_id, a_log);
        ASSERT_TRUE(wait_until([&] { return read_whole(a_log).find("answered") != std::string::npos; }, 60000))
            << read_whole(a_log) << output();
        nudge(phones.phone_a, call_id);
        ASSERT_TRUE(wait_until([&] { return read_whole(a_log).find("held") != std::string::npos; }, 60000))
            << read_whole(a_log) << output();
        // The music fades in over its first two seconds.
        heard(phones.b_socket, 1000);
        const std::vector<int16_t> music = heard(phones.b_socket, 3000);
        EXPECT_GT(music.size(), 8000u * 2) << "too little audio reached B\n" << output();
        EXPECT_GT(rms(music, 0, music.size()), 300.0);
        EXPECT_GT(strength(music, 0, music.size(), hz), 0.5);
        nudge(phones.phone_a, call_id);
        ASSERT_TRUE(wait_until([&] { return read_whole(a_log).find("resumed") != std::string::npos; }, 60000))
            << read_whole(a_log);
        nudge(phones.phone_a, call_id);
        a->join();
        phones.b->join();
        close(phones.b_socket);
        EXPECT_TRUE(a->passed()) << a->output << read_whole(a_log);
        EXPECT_TRUE(phones.b->passed()) << phones.b->output << read_whole("b.log");
        ASSERT_TRUE(calls_cleared(server)) << output();
    }

    // Extensions 40 and 41 of example.com (music_domain), and the program
    // data file beside the server: the program writes the shipped music at
    // its start, as an installed one does, for the uploads to replace.
    void prepare_music_tables()
    {
        music_domain = prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {}, {});
        ASSERT_GT(music_domain, 0);
        ASSERT_NO_FATAL_FAILURE(put_program_data_file());
    }
    // Three seconds of a sine of the frequency as a WAV file in the
    // encoding given (sox's options).
    static void write_tone(const std::string& file, int hz, const std::string& encoding = "-b 16 -e signed-integer")
    {
        ASSERT_EQ(run_command("sox -n -r 8000 -c 1 " + encoding + " " + file + " synth 3 sine " + std::to_string(hz) +
                              " 2>&1; echo $?"),
                  "0\n")
            << file;
    }
    // Starts the program with its web server on a free port, which
    // http_port names.
    void start_with_web(served_pbx& server)
    {
        http_port = free_tcp_port();
        ASSERT_NO_FATAL_FAILURE(
            start(server, "<ip_http_port>127.0.0.1:" + std::to_string(http_port) + "</ip_http_port>"));
    }
    // Two music sources of the domain, made before the start: the first
    // one's tune is 1000 Hz ("first.wav"), the other one's 600 Hz (in the
    // file named chosen). Their rows are left in music_rows.
    void make_two_music_sources(const std::string& chosen)
    {
        ASSERT_NO_FATAL_FAILURE(prepare_music_tables());
        ASSERT_NO_FATAL_FAILURE(write_tone("first.wav", 1000));
        ASSERT_NO_FATAL_FAILURE(write_tone(chosen, 600));
        music_files[1] = chosen;
        ctrl_run_mutex.lock("stop_and_sound", 17);
        for (int& row : music_rows) {
            row = tbl_mohs.new_row(false);
            tbl_mohs.set(row, col::mohs::type, str("file"), save::later);
            tbl_mohs.set(row, col::mohs::domain, str(music_domain, 0), save::now);
        }
        ctrl_run_mutex.unlock("stop_and_sound", 18);
    }
    // Starts the program with its web server and uploads the tunes of the
    // two sources, as the domain's page does.
    void start_with_two_music_sources(served_pbx& server)
    {
        ASSERT_NO_FATAL_FAILURE(start_with_web(server));
        for (int i = 0; i < 2; i++)
            ASSERT_EQ(as_admin({.method = "POST",
                                .path = "rest/domain/example.com/wave/moh/" + std::to_string(music_rows[i]),
                                .body_file = music_files[i]}),
                      "200");
    }
    // The leg of the call that came in (the caller's).
    static std::map<std::string, std::string> inbound_leg(served_pbx& server)
    {
        for (const auto& row : server.records("legs"))
            if (cell(row, "inbound") == "true")
                return row;
        return {};
    }
    // The system administrator's request (no password is set) to the web
    // server that start_with_web started: the status code, the answer in
    // rest_answer().
    std::string as_admin(rest_call call)
    {
        call.credentials = "admin:";
        return rest_curl(http_port, call);
    }
    int music_domain = 0, http_port = 0;
    int music_rows[2] = {};
    std::string music_files[2] = {"first.wav", ""};

    // Starts the program with phones 40 and 41 registered; B answers by
    // b_scenario ("b.log") and A calls it with the Call-ID ("a.log"). Returns
    // once the log holds the text and both legs stand.
    void start_call(served_pbx& server, const std::string& b_scenario, const std::string& call_id,
                    const std::string& log, const std::string& text, std::unique_ptr<sipp_run>& a,
                    std::unique_ptr<sipp_run>& b)
    {
        ASSERT_NO_FATAL_FAILURE(start(server));
        const int phone_a = free_udp_port(), phone_b = free_udp_port();
        register_phone("40", phone_a);
        register_phone("41", phone_b);
        b = phone(b_scenario, phone_b, free_udp_port(), "b.log");
        a = nudged_caller("phone_call_talk.xml", "40", "41", phone_a, call_id, "a.log");
        ASSERT_TRUE(wait_until([&] { return read_whole(log).find(text) != std::string::npos; }, 60000))
            << read_whole("a.log") << output();
        ASSERT_TRUE(wait_until([&] { return server.row_count("legs") == 2; }, 60000)) << output();
    }

    // The call of 40 to 41 (B's media at a socket of the test) in a domain
    // that announces its recordings: once the recording that
    // start_recording begins runs, B hears the shipped English announcement
    // (its waveform is found in what reached B; A itself sends nothing),
    // and A hangs up.
    void hear_the_recording_announced(served_pbx& server, const std::function<void()>& start_recording);
};

}  // namespace

// A talks to B; the program gets SIGTERM: both phones get a BYE, the call
// record is written, the output ends with the stop's lines, and the
// program exits with status 0 within 5 seconds.
TEST_F(stop_and_sound, a_stop_signal_ends_a_call_between_two_phones_with_bye_and_writes_its_record)
{
    ASSERT_GT(prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {}, {}), 0);
    served_pbx server([] {});
    std::unique_ptr<sipp_run> a, b;
    ASSERT_NO_FATAL_FAILURE(start_call(server, "phone_answer.xml", "stopped-call@test", "a.log", "answered to-tag=", a, b));

    const auto signalled = std::chrono::steady_clock::now();
    const int status = server.stop_with(SIGTERM, 60000);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
    EXPECT_EQ(status, 0) << output();
    EXPECT_LT(seconds, 5.0);
    a->join();
    b->join();
    EXPECT_TRUE(a->passed()) << a->output << read_whole("a.log");
    EXPECT_NE(read_whole("a.log").find("ended by the program"), std::string::npos) << read_whole("a.log");
    EXPECT_TRUE(b->passed()) << b->output << read_whole("b.log");

    // The call record, on disk: one row file of the table "cdr" names both.
    const std::string records = run_command("cat cdr/*.xml 2>/dev/null");
    EXPECT_NE(records.find("40@example.com"), std::string::npos) << records;
    EXPECT_NE(records.find("41@example.com"), std::string::npos) << records;

    const std::string all = output();
    const size_t shutting = all.find(": Shutting down\n");
    const size_t last = all.rfind(": Shut down: 1 calls ended");
    ASSERT_NE(shutting, std::string::npos) << all;
    ASSERT_NE(last, std::string::npos) << all;
    EXPECT_LT(shutting, last);
    EXPECT_EQ(all.find('\n', last), all.size() - 1) << all.substr(shutting);
}

// A puts B on hold: B hears the music on hold that ships with the program,
// no silence where the music is due.
TEST_F(stop_and_sound, a_held_party_hears_the_shipped_music_on_hold)
{
    ASSERT_GT(prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {}, {}), 0);
    put_program_data_file();
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    ASSERT_TRUE(path_exists("audio_moh/moh.wav"));
    hold_phones phones;
    ASSERT_NO_FATAL_FAILURE(start_hold_phones(phones));
    const int phone_a = phones.phone_a, b_socket = phones.b_socket;
    auto& b = phones.b;
    const std::string call_id = "music-call@test";
    auto a = nudged_caller("phone_call_hold.xml", "40", "41", phone_a, call_id, "a.log");
    ASSERT_TRUE(wait_until([&] { return server.row_count("legs") == 2; }, 60000)) << read_whole("a.log") << output();
    ASSERT_TRUE(wait_until([&] { return read_whole("a.log").find("answered") != std::string::npos; }, 60000))
        << read_whole("a.log");

    nudge(phone_a, call_id);
    ASSERT_TRUE(wait_until([&] { return read_whole("a.log").find("held") != std::string::npos; }, 60000))
        << read_whole("a.log") << output();
    // The music starts with the hold; what came before it is left out.
    heard(b_socket, 1000);
    const std::vector<int16_t> music = heard(b_socket, 4000);
    ASSERT_GT(music.size(), 8000u * 3) << "too little audio reached B\n" << output();
    EXPECT_GT(sox_rms(music, "music"), 0.01);
    // No second of it is silent.
    for (size_t s = 0; s + 8000 <= music.size(); s += 8000)
        EXPECT_GT(rms(music, s, s + 8000), 100.0) << "second " << s / 8000;

    nudge(phone_a, call_id);
    ASSERT_TRUE(wait_until([&] { return read_whole("a.log").find("resumed") != std::string::npos; }, 60000))
        << read_whole("a.log");
    nudge(phone_a, call_id);
    a->join();
    b->join();
    close(b_socket);
    EXPECT_TRUE(a->passed()) << a->output << read_whole("a.log");
    EXPECT_TRUE(b->passed()) << b->output << read_whole("b.log");
}

// The domain's administrator uploads its own music on hold through the
// domain's route: B, held by A, hears that music (each upload replacing
// the one before), played from its start,
// whichever of the formats the players read it is in (16-bit PCM, mu-law,
// GSM 6.10). A file the players cannot read as it is (8-bit PCM, which
// played as noise at twice its length, and MS ADPCM, which played as
// silence) is refused and the music uploaded before stays.
TEST_F(stop_and_sound, a_held_party_hears_the_music_its_domain_uploaded)
{
    if (run_command("command -v curl").empty() || run_command("command -v sox").empty())
        SKIP_FOR_MISSING_TOOL() << "curl or sox is not installed";
    ASSERT_NO_FATAL_FAILURE(prepare_music_tables());
    // Each taken upload has a tone of its own, so that B hearing it shows
    // the music before it was not kept.
    const struct {
        const char* file;
        const char* encoding;
        int hz;
        bool taken;
    } uploads[] = {
        {"pcm.wav", "-b 16 -e signed-integer", 1000, true},
        {"eight.wav", "-b 8 -e unsigned-integer", 1000, false},
        {"adpcm.wav", "-e ms-adpcm", 1000, false},
        {"ulaw.wav", "-e u-law", 700, true},
        {"gsm.wav", "-e gsm-full-rate", 500, true},
    };
    for (const auto& u : uploads)
        ASSERT_NO_FATAL_FAILURE(write_tone(u.file, u.hz, u.encoding));
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_with_web(server));
    ASSERT_EQ(as_admin({.method = "POST",
                        .path = "rest/domain/example.com/moh",
                        .body = "{\"name\":\"Tune\",\"type\":\"file\",\"seek\":\"begin\"}"}),
              "200");
    const std::string row = rest_answer();
    const std::string stored = "audio_upload/moh-" + row + ".wav";
    std::string last_taken;
    int calls = 0;
    for (const auto& u : uploads) {
        SCOPED_TRACE(u.file);
        ASSERT_EQ(as_admin({.method = "POST", .path = "rest/domain/example.com/wave/moh/" + row, .body_file = u.file}),
                  u.taken ? "200" : "404")
            << output();
        if (u.taken)
            last_taken = u.file;
        ASSERT_EQ(run_command("cmp " + last_taken + " " + stored + " && echo same"), "same\n");
        if (!u.taken)
            continue;
        ASSERT_NO_FATAL_FAILURE(expect_music_on_hold_of(server, u.hz, "uploaded-music-" + std::to_string(++calls)));
    }
}

// The system administrator replaces the shipped music of the default
// source "moh.wav" through the system's route, as the system's page does:
// the upload goes to the music folder where the players find it, the
// route gives it back, and a held party hears the new music.
TEST_F(stop_and_sound, a_held_party_hears_the_music_that_replaced_the_shipped_one)
{
    if (run_command("command -v curl").empty() || run_command("command -v sox").empty())
        SKIP_FOR_MISSING_TOOL() << "curl or sox is not installed";
    ASSERT_NO_FATAL_FAILURE(prepare_music_tables());
    ASSERT_NO_FATAL_FAILURE(write_tone("tune.wav", 1000));
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_with_web(server));
    ASSERT_EQ(as_admin({.path = "rest/system/moh"}), "200");
    const std::string sources = rest_answer();
    const size_t entry = sources.find("\":{\"name\":\"moh.wav\",\"file\":\"moh.wav\"");
    ASSERT_NE(entry, std::string::npos) << sources;
    const size_t key = sources.rfind('"', entry - 1) + 1;
    const std::string row = sources.substr(key, entry - key);
    const std::string wave = "rest/system/wave/moh/" + row;
    ASSERT_EQ(as_admin({.path = wave, .options = "-r 0-3"}), "206");
    EXPECT_EQ(rest_answer(), "RIFF");
    ASSERT_EQ(as_admin({.method = "POST", .path = wave, .body_file = "tune.wav"}), "200");
    EXPECT_EQ(run_command("cmp tune.wav audio_moh/moh.wav && echo same"), "same\n");
    EXPECT_FALSE(path_exists("moh.wav"));
    // The whole file comes back as the linear WAV it is.
    ASSERT_EQ(as_admin({.path = wave}), "200");
    EXPECT_EQ(run_command("tail -c +45 tune.wav > sent.raw; tail -c +45 body.txt > fetched.raw; "
                          "cmp sent.raw fetched.raw && echo same"),
              "same\n");
    ASSERT_NO_FATAL_FAILURE(expect_music_on_hold_of(server, 1000, "replaced-music"));
}

// A domain with no music source of its own, on a system whose only source
// is another tenant's: B, held by A, hears the installation's "moh.wav" of
// the music folder, not the silence of a file looked for elsewhere.
TEST_F(stop_and_sound, a_held_party_of_a_domain_without_a_source_hears_the_installations_music)
{
    if (run_command("command -v sox").empty())
        SKIP_FOR_MISSING_TOOL() << "sox is not installed";
    ASSERT_NO_FATAL_FAILURE(prepare_music_tables());
    ctrl_run_mutex.lock("stop_and_sound", 1);
    const int other = tbl_mohs.new_row(true);
    tbl_mohs.set(other, col::mohs::domain, str("999"), save::later);
    tbl_mohs.set(other, col::mohs::name, str("Theirs"), save::later);
    tbl_mohs.set(other, col::mohs::type, str("file"), save::later);
    tbl_mohs.set(other, col::mohs::file, str("theirs.wav"), save::now);
    ctrl_run_mutex.unlock("stop_and_sound", 2);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    ASSERT_EQ(server.row_count("mohs"), 1);
    ASSERT_NO_FATAL_FAILURE(write_tone("audio_moh/moh.wav", 900));
    ASSERT_NO_FATAL_FAILURE(expect_music_on_hold_of(server, 900, "fallback-music"));
}

// Extension 40 has chosen a music source of its domain other than the
// domain's first: B, held by 40, hears 40's choice.
TEST_F(stop_and_sound, a_held_party_hears_the_music_that_the_holding_extension_chose)
{
    if (run_command("command -v curl").empty() || run_command("command -v sox").empty())
        SKIP_FOR_MISSING_TOOL() << "curl or sox is not installed";
    ASSERT_NO_FATAL_FAILURE(make_two_music_sources("chosen.wav"));
    ctrl_run_mutex.lock("stop_and_sound", 5);
    set_account_setting(find_account(music_domain, str("40")), str("moh"), str(music_rows[1], 0));
    ctrl_run_mutex.unlock("stop_and_sound", 6);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_with_two_music_sources(server));
    ASSERT_NO_FATAL_FAILURE(expect_music_on_hold_of(server, 600, "chosen-music"));
}

// A calls hunt group 60, whose member 41 answers; the group's music is a
// source of the domain other than the domain's first: B, held by A, hears
// the group's music.
TEST_F(stop_and_sound, a_held_member_of_a_hunt_group_call_hears_the_groups_music)
{
    if (run_command("command -v curl").empty() || run_command("command -v sox").empty())
        SKIP_FOR_MISSING_TOOL() << "curl or sox is not installed";
    ASSERT_NO_FATAL_FAILURE(make_two_music_sources("group.wav"));
    ASSERT_GT(add_typed_account(music_domain, "60", "hunts", tbl_hunts,
                                {{"st1_ext", "41"}, {"st1_dur", "60"}, {"moh", std::to_string(music_rows[1])}}),
              0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_with_two_music_sources(server));
    ASSERT_NO_FATAL_FAILURE(expect_music_on_hold_of(server, 600, "group-music", "60"));
}

// The domain's music comes live from an RTP input port: a source of the
// test sends a tone there as PCMA, and B, held by A, hears that tone.
TEST_F(stop_and_sound, a_held_party_hears_the_live_music_of_an_rtp_input)
{
    ASSERT_NO_FATAL_FAILURE(prepare_music_tables());
    const int input_port = free_udp_port();
    ctrl_run_mutex.lock("stop_and_sound", 9);
    const int row = tbl_mohs.new_row(false);
    tbl_mohs.set(row, col::mohs::type, str("rtp"), save::later);
    tbl_mohs.set(row, col::mohs::file, str((std::to_string(input_port) + ":pcma").c_str()), save::later);
    tbl_mohs.set(row, col::mohs::domain, str(music_domain, 0), save::now);
    tbl_domains.set(music_domain, col::domains::moh, str(row, 0), save::now);
    ctrl_run_mutex.unlock("stop_and_sound", 10);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    // 700 Hz from the test's socket, 20 ms a packet, until the test ends.
    const int sender = bound_udp_socket(free_udp_port());
    ASSERT_GE(sender, 0);
    std::atomic<bool> sending{true};
    std::thread source([&] {
        uint16_t sequence = 1;
        uint32_t timestamp = 0;
        auto next = std::chrono::steady_clock::now();
        while (sending) {
            std::string rtp = {char(0x80), char(8), char(sequence >> 8), char(sequence & 0xff)};
            for (int shift = 24; shift >= 0; shift -= 8)
                rtp += char((timestamp >> shift) & 0xff);
            rtp += std::string("\x55\x66\x77\x88", 4);
            for (int i = 0; i < 160; i++)
                rtp += char(alaw_encode_sample(int16_t(8000 * std::sin(2 * M_PI * 700 * (timestamp + i) / 8000))));
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            to.sin_port = htons(uint16_t(input_port));
            sendto(sender, rtp.data(), rtp.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            sequence++;
            timestamp += 160;
            next += std::chrono::milliseconds(20);
            std::this_thread::sleep_until(next);
        }
    });
    expect_music_on_hold_of(server, 700, "live-music");
    sending = false;
    source.join();
    close(sender);
}

// B parks A's call on orbit 70, whose music is a source of the domain
// other than the domain's first: A, parked, hears the orbit's music.
TEST_F(stop_and_sound, a_parked_caller_hears_the_music_that_the_orbit_chose)
{
    if (run_command("command -v curl").empty() || run_command("command -v sox").empty())
        SKIP_FOR_MISSING_TOOL() << "curl or sox is not installed";
    ASSERT_NO_FATAL_FAILURE(make_two_music_sources("orbit.wav"));
    ASSERT_GT(add_typed_account(music_domain, "70", "orbits", tbl_orbits, {{"moh", std::to_string(music_rows[1])}}),
              0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_with_two_music_sources(server));
    const int phone_a = free_udp_port(), phone_b = free_udp_port();
    register_phone("40", phone_a);
    register_phone("41", phone_b);
    auto b = std::make_unique<sipp_run>("sipp -sf " + sipp_data + "phone_refer.xml -key refer_to '<sip:70@example.com>'" +
                                        " -m 1 -t u1 -i 127.0.0.1 -p " + std::to_string(phone_b) + " -mp " +
                                        std::to_string(free_udp_port()) +
                                        " -recv_timeout 60000 -timeout 180s -nostdin -trace_logs -log_file b.log");
    ASSERT_TRUE(wait_until([&] { return udp_port_taken(phone_b); }, 60000));
    const int media_a = free_udp_port();
    const int a_socket = bound_udp_socket(media_a);
    ASSERT_GE(a_socket, 0);
    const std::string call_id = "parked-music@test";
    auto a = std::make_unique<sipp_run>(
        "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data + "phone_call_talk_at.xml -s 41" +
        " -key from 40 -key to_host example.com -key rtp_port " + std::to_string(media_a) +
        " -au 40 -ap secret-40 -auth_uri 41@example.com -cid_str " + call_id + " -m 1 -t u1 -i 127.0.0.1 -p " +
        std::to_string(phone_a) + " -mi 127.0.0.1 -mp " + std::to_string(free_udp_port()) +
        " -recv_timeout 60000 -timeout 180s -nostdin -trace_logs -log_file a.log");
    ASSERT_TRUE(wait_until([] { return read_whole("b.log").find("refer=202") != std::string::npos; }, 60000))
        << read_whole("b.log") << read_whole("a.log") << output();
    b->join();
    EXPECT_TRUE(b->passed()) << b->output << read_whole("b.log");
    ASSERT_TRUE(wait_until(
        [&] {
            const auto calls = server.records("cobjs");
            return server.row_count("legs") == 1 && calls.size() == 1 && cell(calls[0], "type") == "orbit";
        },
        60000))
        << output();
    // What reached A before the park, and the music's fade-in, left out.
    heard(a_socket, 2500);
    const std::vector<int16_t> music = heard(a_socket, 3000);
    EXPECT_GT(music.size(), 8000u * 2) << "too little audio reached A\n" << output();
    EXPECT_GT(rms(music, 0, music.size()), 300.0);
    EXPECT_GT(strength(music, 0, music.size(), 600), 0.5);
    EXPECT_LT(strength(music, 0, music.size(), 1000), 0.2);
    nudge(phone_a, call_id);
    a->join();
    close(a_socket);
    EXPECT_TRUE(a->passed()) << a->output << read_whole("a.log");
    ASSERT_TRUE(calls_cleared(server)) << output();
}

// B holds its consultation call to C, which then hears the music on hold,
// and refers A's call to C with a Replaces that names the consultation:
// once A and C are joined, C talks to A and hears the music no more.
TEST_F(stop_and_sound, the_music_of_a_held_consultation_ends_when_the_transfer_joins_it)
{
    if (run_command("command -v sox").empty())
        SKIP_FOR_MISSING_TOOL() << "sox is not installed";
    music_domain = prepare_call_tables(
        "example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}, {"42", "secret-42", ""}}, {}, {});
    ASSERT_GT(music_domain, 0);
    ASSERT_NO_FATAL_FAILURE(put_program_data_file());
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    ASSERT_NO_FATAL_FAILURE(write_tone("audio_moh/moh.wav", 900));
    const int phone_a = free_udp_port(), phone_b = free_udp_port(), phone_c = free_udp_port();
    const int consulting_b = free_udp_port();
    register_phone("40", phone_a);
    register_phone("41", phone_b);
    register_phone("42", phone_c);
    const int media_c = free_udp_port();
    const int c_socket = bound_udp_socket(media_c);
    ASSERT_GE(c_socket, 0);
    auto c = std::make_unique<sipp_run>("sipp -sf " + sipp_data + "phone_answer_reinvited_at.xml -key rtp_port " +
                                        std::to_string(media_c) + " -m 1 -t u1 -i 127.0.0.1 -p " +
                                        std::to_string(phone_c) + " -mp " + std::to_string(free_udp_port()) +
                                        " -recv_timeout 60000 -timeout 180s -nostdin -trace_logs -log_file c.log");
    ASSERT_TRUE(wait_until([&] { return udp_port_taken(phone_c); }, 60000));

    // B's consultation call to C, answered and held: C hears the music.
    const std::string consultation = "consultation-music@test";
    auto b_consults = nudged_caller("phone_call_hold.xml", "41", "42", consulting_b, consultation, "b2.log");
    ASSERT_TRUE(wait_until([&] { return read_whole("b2.log").find("to-tag=") != std::string::npos; }, 60000))
        << read_whole("b2.log") << output();
    nudge(consulting_b, consultation);
    ASSERT_TRUE(wait_until([&] { return read_whole("b2.log").find("held") != std::string::npos; }, 60000))
        << read_whole("b2.log") << output();
    heard(c_socket, 1000);  // the music fades in
    const std::vector<int16_t> music = heard(c_socket, 3000);
    ASSERT_GT(music.size(), 8000u * 2) << "too little audio reached C\n" << output();
    EXPECT_GT(strength(music, 0, music.size(), 900), 0.5);

    // A's call to B, which B answers and refers to its consultation.
    auto b = referring_phone(phone_b, consultation, logged_to_tag("b2.log"));
    const std::string call_id = "transferred-music@test";
    auto a = nudged_caller("phone_call_talk.xml", "40", "41", phone_a, call_id, "a.log");
    b->join();
    b_consults->join();
    EXPECT_NE(read_whole("b.log").find("refer=202"), std::string::npos) << read_whole("b.log");
    ASSERT_TRUE(wait_until([&] { return server.row_count("legs") == 2; }, 60000)) << output();
    ASSERT_TRUE(wait_until([] { return read_whole("c.log").find("told ") != std::string::npos; }, 60000))
        << read_whole("c.log") << output();
    // A sends nothing: whatever reaches C now is no music.
    heard(c_socket, 1000);
    const std::vector<int16_t> after = heard(c_socket, 3000);
    EXPECT_LT(rms(after, 0, after.size()), 300.0) << "C still hears the music after the transfer\n" << output();
    for (const auto& leg : server.records("legs"))
        EXPECT_EQ(cell(leg, "state"), "connected") << cell(leg, "to");

    nudge(phone_a, call_id);
    a->join();
    c->join();
    close(c_socket);
    EXPECT_TRUE(a->passed()) << a->output << read_whole("a.log");
    EXPECT_TRUE(c->passed()) << c->output << read_whole("c.log");
    ASSERT_TRUE(calls_cleared(server)) << output();
}

// B holds A at once; A, hearing the domain's music, presses 1, whose
// action in that music source transfers it to 42: B is hung up, A talks to
// C as a connected party, and a 1 that A presses then reaches the call,
// not the music's action again.
TEST_F(stop_and_sound, a_held_caller_who_presses_a_music_key_is_transferred_and_talks_on_unheld)
{
    ASSERT_GT(prepare_call_tables("example.com",
                                  {{"40", "secret-40", ""}, {"41", "secret-41", ""}, {"42", "secret-42", ""}}, {}, {}),
              0);
    ASSERT_NO_FATAL_FAILURE(put_program_data_file());
    ctrl_run_mutex.lock("stop_and_sound", 13);
    const int source = tbl_mohs.new_row(false);
    tbl_mohs.set(source, col::mohs::name, str("Keys"), save::later);
    tbl_mohs.set(source, col::mohs::type, str("file"), save::later);
    tbl_mohs.set(source, col::mohs::file, str("moh.wav"), save::later);
    tbl_mohs.set(source, col::mohs::act1, str("transfer"), save::later);
    tbl_mohs.set(source, col::mohs::key1, str("42"), save::now);
    ctrl_run_mutex.unlock("stop_and_sound", 14);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    const int phone_a = free_udp_port(), phone_b = free_udp_port(), phone_c = free_udp_port();
    register_phone("40", phone_a);
    register_phone("41", phone_b);
    register_phone("42", phone_c);
    auto b = phone("phone_answer_holds.xml", phone_b, free_udp_port(), "b.log");
    auto c = phone("phone_answer_reinvited.xml", phone_c, free_udp_port(), "c.log");
    const std::string call_id = "music-key@test";
    auto a = nudged_caller("phone_call_held_keys.xml", "40", "41", phone_a, call_id, "a.log");
    const auto a_leg = [&] { return inbound_leg(server); };
    ASSERT_TRUE(wait_until([&] { return cell(a_leg(), "state") == "onhold"; }, 60000))
        << read_whole("a.log") << read_whole("b.log") << output();
    EXPECT_EQ(cell(a_leg(), "moh"), std::to_string(source));

    nudge(phone_a, call_id);
    ASSERT_TRUE(wait_until([] { return read_whole("c.log").find("rung by") != std::string::npos; }, 60000))
        << read_whole("a.log") << read_whole("c.log") << output();
    b->join();
    EXPECT_TRUE(b->passed()) << b->output << read_whole("b.log");
    // Each change of the legs' states, for the failure's message.
    std::string seen;
    ASSERT_TRUE(wait_until(
        [&] {
            std::string now;
            for (const auto& row : server.records("legs"))
                now += cell(row, "to") + " " + cell(row, "inbound") + " " + cell(row, "state") + " moh=" +
                        cell(row, "moh") + "\n";
            if (seen.size() < now.size() || seen.substr(seen.size() - now.size()) != now)
                seen += "--\n" + now;
            return server.row_count("legs") == 2 && cell(a_leg(), "state") == "connected";
        },
        60000))
        << seen << output();
    EXPECT_EQ(cell(a_leg(), "moh"), "");

    // The next 1 goes to the call: nothing is dialled again.
    const size_t before = output().size();
    nudge(phone_a, call_id);
    ASSERT_TRUE(wait_until([&] { return output_since(before).find("Received DTMF 1") != std::string::npos; }, 60000))
        << read_whole("a.log") << output();
    nudge(phone_a, call_id);
    a->join();
    c->join();
    EXPECT_TRUE(a->passed()) << a->output << read_whole("a.log");
    EXPECT_TRUE(c->passed()) << c->output << read_whole("c.log");
    ASSERT_TRUE(calls_cleared(server)) << output();
    EXPECT_EQ(output_since(before).find("Dial number 42"), std::string::npos) << output_since(before);
}

// B holds A at once; A, hearing the domain's music, presses 1, whose
// action in that music source fetches a URL: a web service of the test
// (tests/data/external/url_receiver.py) gets it with the call's parties
// filled in, and A stays on hold.
TEST_F(stop_and_sound, a_held_callers_music_key_fetches_the_url_of_its_source)
{
    const std::string service_port = "service.port";
    sipp_run service("/usr/bin/python3 " + std::string(PBX_TEST_DATA) + "/external/url_receiver.py " + service_port +
                     " service.log");
    ASSERT_TRUE(wait_until([&] { return !read_whole(service_port).empty(); }, 60000)) << service.output;
    const std::string url = "http://127.0.0.1:" + read_whole(service_port) +
                            "/held?f={from}&t={to}&in={inbound}&r={remote}&l={local}&d={domain}";
    ASSERT_GT(prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {}, {}), 0);
    ASSERT_NO_FATAL_FAILURE(put_program_data_file());
    ctrl_run_mutex.lock("stop_and_sound", 15);
    const int source = tbl_mohs.new_row(false);
    tbl_mohs.set(source, col::mohs::type, str("file"), save::later);
    tbl_mohs.set(source, col::mohs::file, str("moh.wav"), save::later);
    tbl_mohs.set(source, col::mohs::act1, str("http"), save::later);
    tbl_mohs.set(source, col::mohs::key1, str(url.c_str()), save::now);
    ctrl_run_mutex.unlock("stop_and_sound", 16);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    const int phone_a = free_udp_port(), phone_b = free_udp_port();
    register_phone("40", phone_a);
    register_phone("41", phone_b);
    auto b = phone("phone_answer_holds.xml", phone_b, free_udp_port(), "b.log");
    const std::string call_id = "music-url@test";
    auto a = nudged_caller("phone_call_held_keys.xml", "40", "41", phone_a, call_id, "a.log");
    const auto a_leg = [&] { return inbound_leg(server); };
    ASSERT_TRUE(wait_until([&] { return cell(a_leg(), "state") == "onhold"; }, 60000))
        << read_whole("a.log") << read_whole("b.log") << output();

    nudge(phone_a, call_id);
    ASSERT_TRUE(wait_until([] { return read_whole("service.log").find("\"path\"") != std::string::npos; }, 60000))
        << read_whole("a.log") << output();
    EXPECT_NE(read_whole("service.log").find("\"path\": \"/held?f=40&t=41&in=true&r=40&l=41&d=example.com\""),
              std::string::npos)
        << read_whole("service.log");
    EXPECT_EQ(cell(a_leg(), "state"), "onhold");
    EXPECT_EQ(server.row_count("legs"), 2);

    nudge(phone_a, call_id);
    ASSERT_TRUE(wait_until([] { return count_of_text(read_whole("a.log"), "key 1 sent") == 2; }, 60000))
        << read_whole("a.log");
    nudge(phone_a, call_id);
    a->join();
    b->join();
    EXPECT_TRUE(a->passed()) << a->output << read_whole("a.log");
    EXPECT_TRUE(b->passed()) << b->output << read_whole("b.log");
    ASSERT_TRUE(calls_cleared(server)) << output();
    write_whole(service_port + ".stop", "stop");
    service.join();
}

// A trunk's caller rings extension 41, which rings without answering: the
// caller hears the ring-back of the domain's tone language, each tone and
// gap as long as that country's plan has them and the tone of its
// frequencies. The default tone language first, then the domain's own.
TEST_F(stop_and_sound, a_caller_ringing_an_extension_over_a_trunk_hears_the_ring_back_of_the_tone_language)
{
    struct tone_plan {
        const char* language;          // the domain's "lang_tones"; "" the default
        std::vector<int> tones, gaps;  // ms
        double hz[2];
        int listen_ms;                 // enough for a whole tone and gap inside
    };
    const tone_plan plans[] = {
        {"", {2000}, {4000}, {440, 480}, 13000},
        {"uk", {400}, {200, 2000}, {400, 450}, 7000},
    };
    put_program_data_file();
    const int domain = prepare_call_tables("example.com", {{"41", "secret-41", ""}},
                                           {{"carrier", "127.0.0.5", "", ""}}, {});
    ASSERT_GT(domain, 0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    ASSERT_TRUE(served_pbx::output_has("Trunk 1 (carrier) is associated with the following addresses: 127.0.0.5",
                                       60000))
        << output();
    const int phone_b = free_udp_port();
    register_phone("41", phone_b);
    int calls = 0;
    for (const tone_plan& plan : plans) {
        SCOPED_TRACE(std::string("tone language '") + plan.language + "'");
        if (*plan.language) {
            ASSERT_TRUE(server.set_cell("domains", domain, "lang_tones", plan.language));
        }
        const std::string b_log = "b-" + std::to_string(++calls) + ".log";
        auto b = phone("phone_cancelled.xml", phone_b, free_udp_port(), b_log, "");
        const int media = free_udp_port();
        const int socket = bound_udp_socket(media);
        ASSERT_GE(socket, 0);
        const int caller_port = free_udp_port();
        const std::string call_id = "ringback-" + std::to_string(calls) + "@test";
        const std::string caller_log = "caller-" + std::to_string(calls) + ".log";
        auto caller = std::make_unique<sipp_run>(
            "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data + "trunk_call_ringing.xml -s 41" +
            " -key domain example.com -key rtp_port " + std::to_string(media) + " -cid_str " + call_id +
            " -m 1 -t u1 -i 127.0.0.5 -p " + std::to_string(caller_port) + " -mp " + std::to_string(free_udp_port()) +
            " -recv_timeout 60000 -timeout 120s -nostdin -trace_logs -log_file " + caller_log);
        ASSERT_TRUE(wait_until([&] { return read_whole(caller_log).find("ringing code=") != std::string::npos; },
                               60000))
            << read_whole(caller_log) << output();
        const std::vector<int16_t> tone = heard(socket, plan.listen_ms);
        close(socket);
        nudge(caller_port, call_id, "127.0.0.5");
        caller->join();
        b->join();
        EXPECT_TRUE(caller->passed()) << caller->output << read_whole(caller_log);
        EXPECT_TRUE(b->passed()) << b->output << read_whole(b_log);

        ASSERT_GT(tone.size(), size_t(plan.listen_ms) * 8 / 2) << "too little audio reached the caller\n" << output();
        EXPECT_GT(sox_rms(tone, "ringback-" + std::to_string(calls)), 0.01);
        const std::vector<std::pair<bool, int>> runs = cadence_runs(tone);
        // The first and the last run are cut by the listening; those
        // between are whole and each one of the plan's.
        int whole_tones = 0, whole_gaps = 0;
        size_t tone_begin = 0, at = 0;
        for (size_t i = 0; i < runs.size(); i++) {
            if (i > 0 && i + 1 < runs.size()) {
                const std::vector<int>& allowed = runs[i].first ? plan.tones : plan.gaps;
                bool fits = false;
                for (int ms : allowed)
                    fits |= std::abs(runs[i].second - ms) <= 60;
                EXPECT_TRUE(fits) << describe(runs);
                if (runs[i].first && whole_tones++ == 0)
                    tone_begin = at;
                if (!runs[i].first)
                    whole_gaps++;
            }
            at += size_t(runs[i].second) * 8;
        }
        EXPECT_GE(whole_tones, 1) << describe(runs);
        EXPECT_GE(whole_gaps, 1) << describe(runs);
        // The tone itself: the plan's frequencies are in it, others not.
        if (whole_tones > 0) {
            const size_t begin = tone_begin + 80, end = tone_begin + size_t(plan.tones[0]) * 8 - 80;
            for (double hz : plan.hz)
                EXPECT_GT(strength(tone, begin, end, hz), 0.3) << hz << " Hz";
            EXPECT_LT(strength(tone, begin, end, 1000), 0.1);
        }
    }
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000));
}

namespace {

// The payload of the PCMA RTP that a capture holds toward the port, placed
// by RTP timestamp, as 16-bit samples.
std::vector<int16_t> captured_audio(const std::string& file, int port)
{
    const std::string p = std::to_string(port);
    const std::string text = run_command("tshark -r " + file + " -d udp.port==" + p + ",rtp -Y 'rtp && udp.dstport==" + p +
                                         " && rtp.p_type==8' -T fields -e rtp.timestamp -e rtp.payload 2>/dev/null");
    std::vector<int16_t> samples;
    bool first = true;
    uint32_t first_stamp = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        const size_t tab = line.find('\t');
        if (tab == std::string::npos)
            continue;
        const uint32_t stamp = uint32_t(std::strtoul(line.c_str(), nullptr, 10));
        std::vector<uint8_t> payload;
        for (size_t i = tab + 1; i + 1 < line.size();) {
            if (line[i] == ':') {
                i++;
                continue;
            }
            payload.push_back(uint8_t(std::strtoul(line.substr(i, 2).c_str(), nullptr, 16)));
            i += 2;
        }
        if (first) {
            first_stamp = stamp;
            first = false;
        }
        const uint32_t offset = stamp - first_stamp;
        if (offset > 8000u * 300)
            continue;
        if (samples.size() < offset + payload.size())
            samples.resize(offset + payload.size(), 0);
        for (size_t i = 0; i < payload.size(); i++)
            samples[offset + i] = alaw_to_linear(payload[i]);
    }
    return samples;
}

// The 16-bit samples of a PCM WAV file's data chunk.
std::vector<int16_t> wav_samples(const std::string& path)
{
    const std::string file = read_whole(path);
    const size_t data = file.find("data");
    std::vector<int16_t> samples;
    if (data == std::string::npos || data + 8 > file.size())
        return samples;
    for (size_t i = data + 8; i + 1 < file.size(); i += 2)
        samples.push_back(int16_t(uint8_t(file[i]) | uint8_t(file[i + 1]) << 8));
    return samples;
}

// The best normalized correlation of the template with any stretch of the
// samples (1: the same waveform at some level).
double best_match(const std::vector<int16_t>& samples, const std::vector<int16_t>& piece)
{
    double piece_energy = 0;
    for (int16_t v : piece)
        piece_energy += double(v) * v;
    double best = 0;
    for (size_t at = 0; at + piece.size() <= samples.size(); at++) {
        double dot = 0, energy = 0;
        for (size_t i = 0; i < piece.size(); i++) {
            dot += double(samples[at + i]) * piece[i];
            energy += double(samples[at + i]) * samples[at + i];
        }
        if (energy > 0 && piece_energy > 0)
            best = std::max(best, dot / std::sqrt(energy * piece_energy));
    }
    return best;
}

}  // namespace

// A caller of the auto attendant keys extension 41, which rings without
// answering: once its no-answer time is over, the caller hears the shipped
// English no-answer prompt (its waveform is found in what reached the
// caller) spoken, not silence.
TEST_F(stop_and_sound, a_caller_that_meets_no_answer_hears_the_shipped_prompt)
{
    if (run_command("command -v tshark").empty())
        SKIP_FOR_MISSING_TOOL() << "tshark is not installed";
    // sipp plays the caller's keys from captures through a raw socket.
    if (run_command("sipp -v 2>&1").find("PCAP") == std::string::npos || geteuid() != 0)
        GTEST_SKIP() << "this sipp cannot play packet captures here (needs its PCAP build and root)";
    const int domain = prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {}, {});
    ASSERT_GT(domain, 0);
    ctrl_run_mutex.lock("stop_and_sound", 1);
    for (const char* name : {"40", "41"}) {
        const int row = tbl_users.get(find_account(domain, str(name)), col::users::id).to_int();
        tbl_extensions.set(row, str("mb_enable"), str("false"), save::now);
        if (std::string(name) == "41")
            tbl_extensions.set(row, str("cfn_timeout"), str("3"), save::now);
    }
    const str attendant = create_user(domain, 0, {str("500")}, str("attendants"), true, false);
    ASSERT_TRUE(attendant.is_integer());
    tbl_users.set(attendant.to_int(), col::users::id, str(tbl_attendants.new_row(true), 0), save::now);
    ctrl_run_mutex.unlock("stop_and_sound", 2);
    put_program_data_file();
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    ASSERT_TRUE(path_exists("audio_en/aa_no_answer.wav"));
    const int phone_a = free_udp_port(), phone_b = free_udp_port(), media_a = free_udp_port();
    register_phone("40", phone_a);
    register_phone("41", phone_b);
    auto b = phone("phone_cancelled.xml", phone_b, free_udp_port(), "b.log", "");
    key_capture("41", 25, 10).write("caller-keys-1.pcap");
    key_capture("", 5, 0).write("caller-keys-2.pcap");
    loopback_capture capture("caller.pcapng", "udp dst port " + std::to_string(media_a));
    ASSERT_TRUE(capture.ready) << read_whole("capture.txt");
    const std::string call_id = "no-answer@test";
    auto a = std::make_unique<sipp_run>(
        "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data + "attendant_caller_keys.xml -s 500" +
        " -key from 40 -key to_host example.com -au 40 -ap secret-40 -auth_uri 500@example.com -cid_str " + call_id +
        " -m 1 -t u1 -i 127.0.0.1 -p " + std::to_string(phone_a) + " -mi 127.0.0.1 -mp " + std::to_string(media_a) +
        " -recv_timeout 60000 -timeout 180s -nostdin -trace_logs -log_file a.log");
    // 41 rings, is not answered, and its leg ends; then the prompt plays.
    ASSERT_TRUE(wait_until([&] { return server.row_count("legs") == 2; }, 60000)) << read_whole("a.log") << output();
    ASSERT_TRUE(wait_until([&] { return server.row_count("legs") == 1; }, 60000)) << output();
    b->join();
    EXPECT_TRUE(b->passed()) << b->output;
    // The call handler plays the prompt in its no-answer state, or in the
    // state that then offers a callback (camp-on is on by default).
    std::string states;
    const auto state = [&] {
        const auto rows = server.records("cobjs");
        const std::string now = rows.size() == 1 ? cell(rows[0], "is") : std::string();
        if (states.size() < now.size() || states.compare(states.size() - now.size(), now.size(), now) != 0)
            states += " " + now;
        return now;
    };
    EXPECT_TRUE(wait_until([&] { return state() == "no_answer" || state() == "ask_cb2"; }, 60000)) << states;
    const std::vector<int16_t> prompt = wav_samples("audio_en/aa_no_answer.wav");
    ASSERT_GT(prompt.size(), 8000u);
    // Half a second of the prompt from its first sound on, found in what
    // reached the caller (the capture read as it grows).
    const std::vector<int16_t> piece = first_sound_of(prompt);
    double match = 0;
    std::vector<int16_t> heard_audio;
    wait_until(
        [&] {
            heard_audio = captured_audio("caller.pcapng", media_a);
            match = best_match(heard_audio, piece);
            return match > 0.9;
        },
        60000);
    capture.stop();
    nudge(phone_a, call_id);
    nudge(phone_a, call_id);
    a->join();
    heard_audio = captured_audio("caller.pcapng", media_a);
    EXPECT_GT(best_match(heard_audio, piece), 0.9) << match << "\n" << output();
    EXPECT_GT(sox_rms(heard_audio, "caller"), 0.01);
}

namespace {

void stop_and_sound::hear_the_recording_announced(served_pbx& server, const std::function<void()>& start_recording)
{
    ASSERT_TRUE(path_exists("audio_en/bi_recording.wav"));
    hold_phones phones;
    ASSERT_NO_FATAL_FAILURE(start_hold_phones(phones));
    const int phone_a = phones.phone_a, b_socket = phones.b_socket;
    auto& b = phones.b;
    const std::string call_id = "announced-call@test";
    auto a = nudged_caller("phone_call_talk.xml", "40", "41", phone_a, call_id, "a.log");
    ASSERT_TRUE(wait_until([&] { return read_whole("a.log").find("answered") != std::string::npos; }, 60000))
        << read_whole("a.log") << output();
    ASSERT_TRUE(wait_until([&] { return server.row_count("legs") == 2; }, 60000));
    start_recording();
    ASSERT_TRUE(served_pbx::output_has("is being recorded at recordings/", 60000)) << output();

    const std::vector<int16_t> prompt = wav_samples("audio_en/bi_recording.wav");
    ASSERT_GT(prompt.size(), 8000u);
    // Half a second of the prompt from its first sound on; B's socket has
    // kept what came since the answer.
    const std::vector<int16_t> piece = first_sound_of(prompt);
    const std::vector<int16_t> audio = heard(b_socket, int(prompt.size() / 8) + 3000);
    EXPECT_GT(best_match(audio, piece), 0.9) << output();

    nudge(phone_a, call_id);
    a->join();
    b->join();
    close(b_socket);
    EXPECT_TRUE(a->passed()) << a->output << read_whole("a.log");
    EXPECT_TRUE(b->passed()) << b->output << read_whole("b.log");
}

}  // namespace

// The automatic recording of an internal call starts at the answer with
// the announcement.
TEST_F(stop_and_sound, an_automatically_recorded_call_is_announced_with_the_shipped_prompt)
{
    ASSERT_GT(prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {},
                                  {{"rec_internal", "true"}, {"rec_message", "true"}}),
              0);
    put_program_data_file();
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    hear_the_recording_announced(server, [] {});
}

// A starts a recording of the call from the web ("rec=on" with its Basic
// credentials): the announcement plays as it starts.
TEST_F(stop_and_sound, a_recording_started_from_the_web_is_announced_with_the_shipped_prompt)
{
    const int domain = prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {},
                                           {{"rec_message", "true"}});
    ASSERT_GT(domain, 0);
    ctrl_run_mutex.lock("stop_and_sound", 3);
    set_account_setting(find_account(domain, str("40")), str("web_pass"), str("webpw-40"));
    ctrl_run_mutex.unlock("stop_and_sound", 4);
    put_program_data_file();
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_with_web(server));
    hear_the_recording_announced(server, [&] {
        EXPECT_EQ(rest_curl(http_port, {.credentials = "40@example.com:webpw-40",
                                        .path = "usr_index.htm?auth=basic&rec=on"}),
                  "200");
    });
}

// A stop that waits for a phone that never answers its BYE: a second
// signal meanwhile ends the program at once, with status 1.
TEST_F(stop_and_sound, a_second_stop_signal_ends_the_program_at_once)
{
    ASSERT_GT(prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {}, {}), 0);
    served_pbx server([] {});
    std::unique_ptr<sipp_run> a, b;
    ASSERT_NO_FATAL_FAILURE(start_call(server, "phone_answer_deaf.xml", "deaf-call@test", "b.log", "answered", a, b));

    ASSERT_EQ(server.stop_with(SIGTERM, 0), -1);
    // The stop began and waits for B, which does not answer.
    ASSERT_TRUE(served_pbx::output_has(": Shutting down", 60000)) << output();
    ASSERT_TRUE(wait_until([&] { return read_whole("b.log").find("bye unanswered") != std::string::npos; }, 60000))
        << read_whole("b.log");
    // Status 1 and no "Shut down" line: only the second signal's exit ends
    // that way (the orderly stop ends with status 0 after its last line), so
    // no clock is needed to tell it was not the stop that went on.
    EXPECT_EQ(server.stop_with(SIGTERM, 60000), 1) << output();
    EXPECT_EQ(output().find(": Shut down: "), std::string::npos) << output();
    a->join();
    b->join();
}
