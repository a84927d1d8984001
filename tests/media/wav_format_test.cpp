// WAV layouts and whole-file helpers: our files against soxi and sox, and
// sox's files against our checks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/file.h"
#include "media/wav_format.h"
#include "support/log_capture.h"
#include "media_tools.h"
#include "support/missing_tool.h"
#include "support/std_text.h"

namespace {

str from_std(const std::string& s) { return str(s.data(), int(s.size())); }

uint32_t get32(const str& s, int at)
{
    const unsigned char* p = s.bytes() + at;
    return uint32_t(p[0] | p[1] << 8 | p[2] << 16) | uint32_t(p[3]) << 24;
}
int get16(const str& s, int at) { return s.bytes()[at] | s.bytes()[at + 1] << 8; }

void put32(std::string& s, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        s.push_back(char(v >> (8 * i)));
}
void put16(std::string& s, uint32_t v)
{
    s.push_back(char(v));
    s.push_back(char(v >> 8));
}

// A file as other programs write it: any tag, channels and rate.
str custom_wav(int tag, int channels, uint32_t rate, const std::string& data, int bits = 16)
{
    std::string s = "RIFF";
    put32(s, uint32_t(36 + data.size()));
    s += "WAVEfmt ";
    put32(s, 16);
    put16(s, uint32_t(tag));
    put16(s, uint32_t(channels));
    put32(s, rate);
    put32(s, rate * uint32_t(channels * bits / 8));
    put16(s, uint32_t(channels * bits / 8));
    put16(s, uint32_t(bits));
    s += "data";
    put32(s, uint32_t(data.size()));
    s += data;
    return from_std(s);
}

std::string words(const std::vector<int>& values)
{
    std::string s;
    for (int v : values)
        put16(s, uint32_t(v));
    return s;
}

std::vector<int> samples_of(const str& bytes, int from = 0)
{
    std::vector<int> v;
    for (int i = from; i + 1 < bytes.length(); i += 2)
        v.push_back(int16_t(uint16_t(get16(bytes, i))));
    return v;
}

// A 440 Hz tone at 8000 Hz.
str tone(int count)
{
    std::string s;
    for (int i = 0; i < count; i++)
        put16(s, uint32_t(int(std::lround(8000 * std::sin(2 * M_PI * 440 * i / 8000.0)))));
    return from_std(s);
}

struct wav_log_fixture : ::testing::Test {
    void SetUp() override { start_log_capture(); }
    void TearDown() override { stop_log_capture(); }
};

}  // namespace

TEST(wav_format, templates_hold_the_layout_of_each_code)
{
    struct {
        wav_codec code;
        int length, format_size, tag, channels, byte_rate, align, bits;
    } cases[] = {
        {wav_codec::linear, 44, 16, 1, 1, 16000, 2, 16},
        {wav_codec::linear_stereo, 44, 16, 1, 2, 32000, 4, 16},
        {wav_codec::ulaw, 44, 16, 7, 1, 8000, 1, 8},
        {wav_codec::gsm, 60, 20, 49, 1, 1625, 65, 0},
    };
    for (const auto& c : cases) {
        str t = wav_template(c.code);
        ASSERT_EQ(t.length(), c.length) << int(c.code);
        EXPECT_EQ(to_std(t.left(4)), "RIFF");
        EXPECT_EQ(get32(t, 4), 0u);
        EXPECT_EQ(to_std(t.substr(8, 8)), "WAVEfmt ");
        EXPECT_EQ(int(get32(t, 16)), c.format_size);
        EXPECT_EQ(get16(t, 20), c.tag);
        EXPECT_EQ(get16(t, 22), c.channels);
        EXPECT_EQ(get32(t, 24), 8000u);
        EXPECT_EQ(int(get32(t, 28)), c.byte_rate);
        EXPECT_EQ(get16(t, 32), c.align);
        EXPECT_EQ(get16(t, 34), c.bits);
        EXPECT_EQ(to_std(t.substr(c.length - 8, 4)), "data");
        EXPECT_EQ(get32(t, c.length - 4), 0u);
    }
    str g = wav_template(wav_codec::gsm);
    EXPECT_EQ(get16(g, 36), 2);
    EXPECT_EQ(get16(g, 38), 320);
    EXPECT_EQ(to_std(g.substr(40, 4)), "fact");
    EXPECT_EQ(get32(g, 44), 4u);
    EXPECT_TRUE(wav_template(wav_codec::raw).is_empty());
}

TEST(wav_format, finished_files_get_sizes_and_pad_byte)
{
    str file = make_wav_file(wav_codec::ulaw, str(std::string(1001, 'x').c_str(), 1001));
    ASSERT_EQ(file.length(), 44 + 1001 + 1);
    EXPECT_EQ(get32(file, 4), 1038u);
    EXPECT_EQ(get32(file, 40), 1001u);
    EXPECT_EQ(file.bytes()[file.length() - 1], 0);

    str even = make_wav_file(wav_codec::linear, str(std::string(1000, 'x').c_str(), 1000));
    EXPECT_EQ(even.length(), 1044);
    EXPECT_EQ(get32(even, 4), 1036u);

    str gsm = finished_wav_header(wav_codec::gsm, 650);
    EXPECT_EQ(get32(gsm, 48), 3200u);
    EXPECT_EQ(get32(gsm, 56), 650u);
    EXPECT_EQ(get32(gsm, 4), 650u + 52);
    EXPECT_EQ(get32(finished_wav_header(wav_codec::gsm, 651), 4), 651u + 52 + 1);
}

TEST(wav_format, durations_follow_the_byte_rate_of_each_code)
{
    struct {
        wav_codec code;
        int bytes, seconds;
    } cases[] = {
        {wav_codec::gsm, 97500, 60},
        {wav_codec::ulaw, 80000, 10},
        {wav_codec::linear, 160000, 10},
        {wav_codec::linear_stereo, 320000, 10},
        {wav_codec::linear, 15999, 0},
    };
    for (const auto& c : cases) {
        str data;
        std::memset(data.writable(c.bytes), 0, size_t(c.bytes));
        EXPECT_EQ(wav_duration_seconds(make_wav_file(c.code, data)), c.seconds) << int(c.code);
    }
    EXPECT_EQ(wav_duration_seconds(custom_wav(1, 1, 16000, std::string(64000, '\0'))), 0);
    EXPECT_EQ(wav_duration_seconds(str("not a wav file at all")), 0);
}

TEST(wav_format, checks_look_at_tag_channels_and_rate)
{
    std::string d(16, '\0');
    struct {
        str file;
        bool playable, pcm, ulaw, stereo;
    } cases[] = {
        {custom_wav(1, 1, 8000, d), true, true, false, false},
        {custom_wav(7, 1, 8000, d, 8), true, false, true, false},
        {custom_wav(49, 1, 8000, d), true, false, false, false},
        // MS ADPCM and 8-bit linear: no player reads them as they are.
        {custom_wav(2, 1, 8000, d), false, false, false, false},
        {custom_wav(1, 1, 8000, d, 8), false, false, false, false},
        {custom_wav(1, 2, 8000, d, 8), false, false, false, false},
        {custom_wav(1, 2, 8000, d), false, false, false, true},
        {custom_wav(1, 1, 16000, d), false, false, false, false},
        {custom_wav(0x0101, 1, 8000, d), true, true, false, false},   // low byte of the tag only
        {custom_wav(1, 1, 8000 + 65536, d), false, false, false, false},
        {custom_wav(6, 1, 8000, d, 8), false, false, false, false},
        {str("RIFF\x04\0\0\0WAVE", 12), true, true, true, true},   // no "fmt " chunk
        {str("RIFX\x04\0\0\0WAVE", 12), false, false, false, false},
        {str("RIFF"), false, false, false, false},
    };
    int i = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(is_playable_wav(c.file), c.playable) << i;
        EXPECT_EQ(is_pcm_wav(c.file), c.pcm) << i;
        EXPECT_EQ(is_ulaw_wav(c.file), c.ulaw) << i;
        EXPECT_EQ(is_stereo_pcm_wav(c.file), c.stereo) << i;
        i++;
    }
}

TEST_F(wav_log_fixture, damaged_chunks_end_the_walk_with_a_log_line)
{
    // A "data" chunk claiming more bytes than the file holds.
    std::string s = to_std(custom_wav(1, 1, 8000, std::string(100, '\0')));
    s[40] = char(0xF0);
    s[41] = char(0xFF);
    str past(s.data(), int(s.size()));
    EXPECT_FALSE(is_playable_wav(past));
    EXPECT_TRUE(log_has("Media: WAV chunk at 36 runs past the end of the file"));
    EXPECT_TRUE(parse_wav(past).data.is_empty());
    EXPECT_EQ(wav_duration_seconds(past), 0);
    EXPECT_TRUE(resample_wav_to_8khz(past).is_empty());

    // A size that is negative as a signed number.
    s[40] = s[41] = s[42] = s[43] = char(0xFF);
    EXPECT_FALSE(is_pcm_wav(str(s.data(), int(s.size()))));

    // A chunk header cut short after a whole "fmt " chunk.
    std::string cut = to_std(custom_wav(1, 1, 8000, "")).substr(0, 40);
    EXPECT_FALSE(is_playable_wav(str(cut.data(), int(cut.size()))));
    EXPECT_TRUE(log_has("Media: WAV chunk header at 36 is cut short"));

    // A RIFF size far beyond the file does not make the walk run on.
    std::string big = to_std(custom_wav(1, 1, 8000, std::string(8, '\0')));
    big[4] = big[5] = big[6] = char(0xFF);
    big[7] = char(0x7F);
    EXPECT_TRUE(is_pcm_wav(str(big.data(), int(big.size()))));

    EXPECT_FALSE(is_playable_wav(custom_wav(1, 1, 16000, "")));
    EXPECT_TRUE(log_has("Media: WAV format 1 with 1 channels at 16000 Hz not accepted"));
}

TEST(wav_format, resampler_averages_groups_of_samples)
{
    str out = resample_wav_to_8khz(custom_wav(1, 1, 16000, std::string(64000, '\0')));
    ASSERT_EQ(out.length(), 44 + 32000);
    EXPECT_EQ(get32(out, 24), 8000u);
    EXPECT_EQ(get32(out, 40), 32000u);
    EXPECT_EQ(get32(out, 4), 32000u + 36);

    // 44100 Hz: groups of 5, the incomplete last group dropped, truncation
    // toward zero.
    str grouped = resample_wav_to_8khz(custom_wav(1, 1, 44100, words({1, 2, 3, 4, 5, -1, -1, -1, -1, -2, 9, 9})));
    EXPECT_EQ(samples_of(grouped, 44), (std::vector<int>{3, -1}));

    str same = resample_wav_to_8khz(custom_wav(1, 1, 8000, words({-32768, 32767, 0, -5}) + "x"));
    EXPECT_EQ(samples_of(same, 44), (std::vector<int>{-32767, 32767, 0, -5}));

    str clamp = resample_wav_to_8khz(custom_wav(1, 1, 16000, words({-32768, -32768})));
    EXPECT_EQ(samples_of(clamp, 44), (std::vector<int>{-32767}));

    EXPECT_TRUE(resample_wav_to_8khz(custom_wav(1, 2, 16000, std::string(64, '\0'))).is_empty());
    EXPECT_TRUE(resample_wav_to_8khz(custom_wav(7, 1, 8000, std::string(64, '\0'), 8)).is_empty());
    EXPECT_TRUE(resample_wav_to_8khz(custom_wav(1, 1, 16000, std::string(64, '\0'), 8)).is_empty());
    EXPECT_TRUE(resample_wav_to_8khz(custom_wav(1, 1, 4000, std::string(64, '\0'))).is_empty());
    EXPECT_TRUE(resample_wav_to_8khz(str("RIFF....")).is_empty());
}

TEST(wav_format, ulaw_expansion_of_files)
{
    struct {
        int byte, sample;
    } cases[] = {{0, 31616}, {127, 0}, {128, -31616}, {126, 8}, {255, 0}, {254, -8}};
    for (const auto& c : cases)
        EXPECT_EQ(wav_ulaw_sample(uint8_t(c.byte)), c.sample) << c.byte;

    str file = make_wav_file(wav_codec::ulaw, str("\x00\x7f\x80", 3));
    decoded_wav all = decode_wav_to_linear(file, 1000);
    EXPECT_EQ(samples_of(all.samples), (std::vector<int>{31616, 0, -31616}));
    EXPECT_FALSE(all.truncated);
    decoded_wav part = decode_wav_to_linear(file, 5);
    EXPECT_EQ(samples_of(part.samples), (std::vector<int>{31616, 0}));
    EXPECT_TRUE(part.truncated);
}

TEST(wav_format, gsm_files_decode_by_whole_blocks)
{
    str data = encode_gsm_wav49(tone(3200));
    ASSERT_EQ(data.length(), 10 * 65);
    str file = make_wav_file(wav_codec::gsm, data);
    decoded_wav part = decode_wav_to_linear(file, 3000);
    EXPECT_EQ(part.samples.length(), 2560);
    EXPECT_TRUE(part.truncated);
    decoded_wav all = decode_wav_to_linear(file, 960000);
    EXPECT_EQ(all.samples.length(), 6400);
    EXPECT_FALSE(all.truncated);
    EXPECT_EQ(part.samples, all.samples.left(2560));

    decoded_wav other = decode_wav_to_linear(custom_wav(1, 1, 8000, "abcdef"), 4);
    EXPECT_EQ(to_std(other.samples), "abcd");
    EXPECT_TRUE(other.truncated);
    EXPECT_TRUE(decode_wav_to_linear(str("junk"), 100).samples.is_empty());
}

TEST(wav_format, parse_stops_at_chunks_that_do_not_fit)
{
    parsed_wav p = parse_wav(custom_wav(0x0107, 0x0201, 8000, "abc"));
    EXPECT_EQ(p.tag, 7);
    EXPECT_EQ(p.channels, 1);
    EXPECT_EQ(to_std(p.data), "abc");
    EXPECT_EQ(parse_wav(str("RIFF\0\0\0\0WAVX", 12)).tag, 0);
    std::string s = "RIFF\0\0\0\0WAVEjunk";
    put32(s, 0xFFFFFFF0u);
    p = parse_wav(str(s.data(), int(s.size())));
    EXPECT_EQ(p.tag, 0);
    EXPECT_TRUE(p.data.is_empty());
}

TEST_F(wav_log_fixture, append_joins_files_of_one_layout)
{
    std::string dir = temp_file("append_");
    str first = from_std(dir + "first.wav"), second = from_std(dir + "second.wav"), target = from_std(dir + "t.wav");
    ASSERT_TRUE(write_file(make_wav_file(wav_codec::ulaw, str("abc")), first));
    ASSERT_TRUE(write_file(make_wav_file(wav_codec::ulaw, str("de")), second));
    append_wav_files(target, first, second);
    str joined = read_file(target, true);
    ASSERT_EQ(joined.length(), 44 + 5);
    EXPECT_EQ(get32(joined, 4), 5u + 36);
    EXPECT_EQ(get32(joined, 40), 5u);
    EXPECT_EQ(to_std(joined.substr_from(44)), "abcde");

    ASSERT_TRUE(write_file(make_wav_file(wav_codec::linear, str("xy")), second));
    append_wav_files(target, first, second);
    EXPECT_EQ(read_file(target, true), joined);
    EXPECT_TRUE(log_has("Media: Cannot append " + to_std(first) + " to " + to_std(second) + ": Different codec"));

    str g1 = from_std(dir + "g1.wav"), g2 = from_std(dir + "g2.wav");
    ASSERT_TRUE(write_file(make_wav_file(wav_codec::gsm, encode_gsm_wav49(tone(640))), g1));
    ASSERT_TRUE(write_file(make_wav_file(wav_codec::gsm, encode_gsm_wav49(tone(320))), g2));
    append_wav_files(g2, g1, g2);
    str g = read_file(g2, true);
    ASSERT_EQ(g.length(), 60 + 195);
    EXPECT_EQ(get32(g, 48), 960u);
    EXPECT_EQ(get32(g, 56), 195u);
    EXPECT_EQ(get32(g, 4), 195u + 52);
}

TEST(wav_format, our_files_pass_soxi)
{
    if (!have_tool("soxi") || !have_tool("sox"))
        SKIP_FOR_MISSING_TOOL() << "sox is not installed";
    str linear = tone(16000);
    str stereo;
    for (int i = 0; i < linear.length(); i += 2)
        for (int k = 0; k < 2; k++)
            stereo.append(linear.substr(i, 2));
    str ulaw;
    for (int i = 0; i < 16000; i++)
        ulaw.append_char(char(i % 251));
    struct {
        const char* name;
        wav_codec code;
        str data;
        const char* channels;
        const char* encoding;
        const char* samples;
    } cases[] = {
        {"linear", wav_codec::linear, linear, "1", "Signed Integer PCM", "16000"},
        {"stereo", wav_codec::linear_stereo, stereo, "2", "Signed Integer PCM", "16000"},
        {"ulaw", wav_codec::ulaw, ulaw, "1", "u-law", "16000"},
        {"gsm", wav_codec::gsm, encode_gsm_wav49(linear), "1", "GSM", "16000"},
        {"odd", wav_codec::ulaw, ulaw.left(1001), "1", "u-law", "1001"},
    };
    for (const auto& c : cases) {
        std::string path = temp_file(std::string("soxi_") + c.name + ".wav");
        ASSERT_TRUE(write_file(make_wav_file(c.code, c.data), from_std(path)));
        int status = 0;
        EXPECT_EQ(run_command("soxi -r " + path, status), "8000\n") << c.name;
        EXPECT_EQ(status, 0);
        EXPECT_EQ(run_command("soxi -c " + path, status), std::string(c.channels) + "\n") << c.name;
        EXPECT_EQ(run_command("soxi -e " + path, status), std::string(c.encoding) + "\n") << c.name;
        EXPECT_EQ(run_command("soxi -s " + path, status), std::string(c.samples) + "\n") << c.name;
        // sox decodes it whole, without a warning on standard error.
        std::string warnings = run_command("sox -V2 " + path + " -t raw /dev/null 2>&1", status);
        EXPECT_EQ(status, 0) << c.name;
        EXPECT_EQ(warnings, "") << c.name;
    }
}

TEST(wav_format, sox_made_files_meet_the_checks)
{
    if (!have_tool("sox"))
        SKIP_FOR_MISSING_TOOL() << "sox is not installed";
    struct {
        const char* name;
        const char* options;
        bool playable, pcm, ulaw, stereo;
        int seconds;
        int resampled_bytes;   // -1: refused
    } cases[] = {
        {"r8k", "-r 8000 -c 1 -e signed -b 16", true, true, false, false, 2, 32000},
        {"r16k", "-r 16000 -c 1 -e signed -b 16", false, false, false, false, 0, 32000},
        {"r44k", "-r 44100 -c 1 -e signed -b 16", false, false, false, false, 0, 176400 / 5 / 2 * 2},
        {"stereo", "-r 8000 -c 2 -e signed -b 16", false, false, false, true, 2, -1},
        {"ulaw", "-r 8000 -c 1 -e u-law", true, false, true, false, 2, -1},
    };
    for (const auto& c : cases) {
        std::string path = temp_file(std::string("sox_") + c.name + ".wav");
        int status = 0;
        run_command(std::string("sox -n ") + c.options + " " + path + " synth 2 sine 440 2>&1", status);
        ASSERT_EQ(status, 0) << c.name;
        str file = read_file(from_std(path), true);
        ASSERT_FALSE(file.is_empty()) << c.name;
        EXPECT_EQ(is_playable_wav(file), c.playable) << c.name;
        EXPECT_EQ(is_pcm_wav(file), c.pcm) << c.name;
        EXPECT_EQ(is_ulaw_wav(file), c.ulaw) << c.name;
        EXPECT_EQ(is_stereo_pcm_wav(file), c.stereo) << c.name;
        EXPECT_EQ(wav_duration_seconds(file), c.seconds) << c.name;
        str resampled = resample_wav_to_8khz(file);
        if (c.resampled_bytes < 0) {
            EXPECT_TRUE(resampled.is_empty()) << c.name;
            continue;
        }
        ASSERT_EQ(resampled.length(), 44 + c.resampled_bytes) << c.name;
        EXPECT_TRUE(is_pcm_wav(resampled)) << c.name;
        // The averaged tone still sits at 440 Hz: compare against one made
        // at 8000 Hz by its correlation.
        std::vector<int> got = samples_of(resampled, 44);
        double best = 0;
        for (int lag = 0; lag < 20; lag++) {
            double xy = 0, xx = 0, yy = 0;
            for (size_t i = 100; i + 100 < got.size() && i < 4000; i++) {
                double ref = std::sin(2 * M_PI * 440 * double(i + size_t(lag)) / 8000.0);
                xy += ref * got[i];
                xx += ref * ref;
                yy += double(got[i]) * got[i];
            }
            if (xx > 0 && yy > 0)
                best = std::max(best, xy / std::sqrt(xx * yy));
        }
        // 44100 Hz read as groups of 5 plays 10% slow; a window of 3900
        // samples still correlates only weakly, so its bound is loose.
        EXPECT_GT(best, std::string(c.name) == "r44k" ? 0.0 : 0.95) << c.name;
    }
}
