#include <gtest/gtest.h>

#include <cmath>

#include "media/quality/dtmf.h"
#include "media/media_tools.h"
#include "server/settings.h"
#include "support/missing_tool.h"

namespace {

str pcm(const std::vector<int16_t>& v)
{
    str s;
    for (int16_t x : v) {
        s.append_char(char(uint16_t(x) & 0xFF));
        s.append_char(char(uint16_t(x) >> 8));
    }
    return s;
}

std::vector<int16_t> tones(std::initializer_list<double> freqs, int ms, double amplitude)
{
    std::vector<int16_t> v(size_t(ms * 8));
    for (size_t i = 0; i < v.size(); i++) {
        double x = 0;
        for (double f : freqs)
            x += amplitude * std::sin(2 * M_PI * f * double(i) / 8000);
        v[i] = int16_t(x);
    }
    return v;
}

// Feeds audio in 20 ms frames, as the receive path does.
std::string detect(dtmf_detector& d, const std::vector<int16_t>& audio)
{
    str all = pcm(audio);
    for (int at = 0; at < all.length(); at += 320)
        d.feed(all.substr(at, 320));
    str digits = d.take_digits();
    return std::string(digits.data(), size_t(digits.length()));
}

std::string without_spaces_and_unknown(const std::string& s)
{
    std::string out;
    for (char c : s)
        if (c != ' ' && c != '?')
            out += c;
    return out;
}

const char* const key_names = "0123456789*#";
const double row_of[12] = {941, 697, 697, 697, 770, 770, 770, 852, 852, 852, 941, 941};
const double column_of[12] = {1336, 1209, 1336, 1477, 1209, 1336, 1477, 1209, 1336, 1477, 1209, 1477};

}  // namespace

TEST(dtmf_detector, block_results_and_reporting)
{
    srv_store_setting(37, str());
    dtmf_forget_gain();
    struct {
        std::initializer_list<double> freqs;
        char stable;
    } cases[] = {
        {{}, ' '},           {{697, 1209}, '1'},  {{941, 1633}, 'D'}, {{1100}, 'F'},
        {{1100, 697}, '?'},  {{697, 770}, '?'},   {{1209, 1336}, '?'}, {{697, 1209, 1477}, '?'},
        {{852, 1477}, '9'},
    };
    // Tones of 8000 per frequency (about -12 dBFS); the power floor of 50
    // lies near 2000 after the default gain of 2.
    for (const auto& c : cases) {
        dtmf_detector d;
        detect(d, tones(c.freqs, 60, 8000));
        EXPECT_EQ(d.stable_char(), c.stable) << c.stable;
    }

    // A tone after silence is reported once, after its second block; the
    // silence after it appends a space.
    dtmf_detector d;
    std::vector<int16_t> audio = tones({}, 100, 0);
    std::vector<int16_t> key = tones({770, 1336}, 200, 8000);
    audio.insert(audio.end(), key.begin(), key.end());
    std::vector<int16_t> quiet = tones({}, 100, 0);
    audio.insert(audio.end(), quiet.begin(), quiet.end());
    EXPECT_EQ(detect(d, audio), " 5 ");
    // Reported 40 ms into the tone: two blocks.
    dtmf_detector e;
    detect(e, tones({}, 60, 0));
    EXPECT_EQ(detect(e, tones({697, 1477}, 20, 8000)), "");
    EXPECT_EQ(detect(e, tones({697, 1477}, 20, 8000)), "3");
    e.reset();
    EXPECT_EQ(e.stable_char(), '?');
    EXPECT_EQ(e.count, 0);
}

TEST(dtmf_detector, gain_is_read_once)
{
    // At 256 the samples are used as received: a tone of 3000 stays below
    // the power floor; at 512 it is doubled and found.
    std::vector<int16_t> tone = tones({697, 1209}, 60, 3000);
    srv_store_setting(37, str("256"));
    dtmf_forget_gain();
    dtmf_detector a;
    detect(a, tone);
    EXPECT_EQ(a.stable_char(), ' ');
    srv_store_setting(37, str("512"));  // no effect until the gain is forgotten
    dtmf_detector b;
    detect(b, tone);
    EXPECT_EQ(b.stable_char(), ' ');
    EXPECT_EQ(b.power[0], a.power[0]);
    dtmf_forget_gain();
    dtmf_detector c;
    detect(c, tone);
    EXPECT_EQ(c.stable_char(), '1');
    EXPECT_GT(c.power[0], 3 * a.power[0]);
    srv_store_setting(37, str());
    dtmf_forget_gain();
}

TEST(dtmf_generator, tones_continue_and_unknown_keys_are_silent)
{
    dtmf_generator g;
    g.reset();
    str first = g.next_10ms(5);
    str second = g.next_10ms(5);
    EXPECT_EQ(first.length(), 160);
    EXPECT_EQ(g.low_phase, 160 % 52);
    EXPECT_EQ(g.high_phase, 160 % 6);
    // Continuous: the 20 ms equal one table walk of 160 samples.
    dtmf_generator h;
    h.reset();
    h.next_10ms(5);
    EXPECT_NE(first, second);
    EXPECT_EQ(g.next_10ms(12), str('\0', 160));
    EXPECT_EQ(g.key, 5);
    int peak = 0;
    for (int i = 0; i < 80; i++)
        peak = std::max(peak, std::abs(int16_t(first.at(2 * i) | first.at(2 * i + 1) << 8)));
    EXPECT_LE(peak, 4000);
    EXPECT_GT(peak, 3000);
    // Each key is found by the detector. The generator's 2000 per tone sits
    // at the detector's floor, so the gain is raised for this check.
    srv_store_setting(37, str("1024"));
    dtmf_forget_gain();
    for (int k = 0; k < 12; k++) {
        dtmf_generator gen;
        gen.reset();
        dtmf_detector d;
        for (int i = 0; i < 10; i++)
            d.feed(gen.next_10ms(k));
        std::string powers;
        for (int f = 0; f < 9; f++)
            powers += " " + std::to_string(d.power[f]);
        EXPECT_EQ(d.stable_char(), key_names[k]) << k << powers;
    }
    srv_store_setting(37, str());
    dtmf_forget_gain();
}

TEST(dtmf_outside_tools, sox_keys_are_detected_with_the_timing)
{
    if (!have_tool("sox"))
        SKIP_FOR_MISSING_TOOL() << "sox is not installed (make setup)";
    srv_store_setting(37, str());
    dtmf_forget_gain();
    for (int k = 0; k < 12; k++) {
        // 60 ms of tone is found (stable after three blocks at the latest
        // four); 100 ms of silence follows.
        std::string path = temp_file("sox_key.raw");
        std::string command = "sox -n -r 8000 -c 1 -b 16 -e signed-integer -t raw " + path + " synth 0.07 sine " +
                              std::to_string(int(row_of[k])) + " synth 0.07 sine mix " +
                              std::to_string(int(column_of[k])) + " gain -6 pad 0.05 0.1 2>&1";
        int status = 0;
        run_command(command, status);
        ASSERT_EQ(status, 0) << command;
        dtmf_detector d;
        std::string digits = detect(d, read_raw(path));
        EXPECT_EQ(without_spaces_and_unknown(digits), std::string(1, key_names[k])) << digits;
    }
}

TEST(dtmf_outside_tools, talk_off_on_speech_is_measured)
{
    if (!have_tool("espeak-ng") || !have_tool("sox"))
        SKIP_FOR_MISSING_TOOL() << "espeak-ng or sox is not installed (make setup)";
    std::string wav = temp_file("speech.wav"), raw = temp_file("speech.raw");
    int status = 0;
    run_command("espeak-ng -v en -s 160 -w " + wav +
                    " 'Thank you for calling. Please hold the line while we connect you to the next available "
                    "agent. Your call is important to us, and the estimated waiting time is three minutes.' 2>&1",
                status);
    ASSERT_EQ(status, 0);
    run_command("sox " + wav + " -r 8000 -c 1 -b 16 -e signed-integer -t raw " + raw + " 2>&1", status);
    ASSERT_EQ(status, 0);
    std::vector<int16_t> speech = read_raw(raw);
    ASSERT_GT(speech.size(), 8000u * 3);
    srv_store_setting(37, str());
    dtmf_forget_gain();
    dtmf_detector d;
    std::string false_keys = without_spaces_and_unknown(detect(d, speech));
    std::printf("talk-off: %zu false keys in %.1f s of speech: \"%s\"\n", false_keys.size(),
                double(speech.size()) / 8000, false_keys.c_str());
    // The detector has no twist or harmonic test; speech must still not
    // read as a key more than rarely.
    EXPECT_LE(false_keys.size(), 3u);
}

TEST(dtmf_outside_tools, multimon_decodes_the_generated_keys)
{
    if (!have_tool("multimon-ng") || !have_tool("sox"))
        SKIP_FOR_MISSING_TOOL() << "multimon-ng or sox is not installed (make setup)";
    std::vector<int16_t> audio;
    for (int k = 0; k < 12; k++) {
        dtmf_generator g;
        g.reset();
        for (int i = 0; i < 10; i++) {
            str frame = g.next_10ms(k);
            for (int j = 0; j < 80; j++)
                audio.push_back(int16_t(frame.at(2 * j) | frame.at(2 * j + 1) << 8));
        }
        audio.insert(audio.end(), 800, 0);
    }
    std::string raw = temp_file("generated.raw");
    write_raw(raw, audio);
    int status = 0;
    std::string out = run_command("sox -t raw -r 8000 -c 1 -b 16 -e signed-integer " + raw +
                                      " -t raw -r 22050 - | multimon-ng -q -a DTMF -t raw - 2>/dev/null",
                                  status);
    std::string keys;
    size_t at = 0;
    while ((at = out.find("DTMF: ", at)) != std::string::npos) {
        keys += out[at + 6];
        at += 7;
    }
    EXPECT_EQ(keys, key_names) << out;
}
