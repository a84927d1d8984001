// The call-progress tone detector: cadenced and constant tones found at
// the block the rules name, silence and speech never, and the gain.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "media/quality/tone_detector.h"
#include "server/settings.h"
#include "system/settings_table.h"
#include "system/threads.h"

namespace {

constexpr double pi = 3.14159265358979323846;

// Audio as the RTP thread hands it over: 20 ms packets of 16-bit
// little-endian samples.
struct tone_source {
    std::vector<double> frequencies;
    int on_ms = 0;   // 0: always on
    int off_ms = 0;
    int lead_ms = 0;  // silence before the first tone
    double amplitude = 4000;
    long sample = 0;

    str packet()
    {
        std::string bytes;
        for (int i = 0; i < 160; i++, sample++) {
            const long ms = sample / 8;
            bool on = ms >= lead_ms;
            if (on && on_ms > 0)
                on = (ms - lead_ms) % (on_ms + off_ms) < on_ms;
            double v = 0;
            if (on)
                for (double f : frequencies)
                    v += amplitude * std::sin(2 * pi * f * double(sample) / 8000.0);
            const int16_t s = int16_t(std::lround(v));
            bytes.push_back(char(uint16_t(s) & 0xff));
            bytes.push_back(char(uint16_t(s) >> 8));
        }
        return str(bytes.data(), int(bytes.size()));
    }
};

// Milliseconds of audio fed until the detector reported, -1 when it did
// not within the limit.
int feed_until_detected(tone_detector& d, tone_source& source, int limit_ms)
{
    for (int ms = 20; ms <= limit_ms; ms += 20)
        if (detect_constant_tone(d, source.packet()))
            return ms;
    return -1;
}

class tone_detector_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        srv_run_mutex.lock("tone_detector_test", 1);
        srv_store_setting(setting::tone_gain, str("256"));
        tone_gain_copy = 0;
    }
    void TearDown() override
    {
        tone_gain_copy = 0;
        srv_store_setting(setting::tone_gain, str("256"));
        srv_run_mutex.unlock("tone_detector_test", 2);
    }

    // The detector of a port set up with tone_thres 50 and tone_repeat "".
    static tone_detector fresh()
    {
        tone_detector d;
        d.reset();
        d.configure(str().to_int(), 50);
        return d;
    }
};

}  // namespace

TEST_F(tone_detector_test, reset_gives_the_start_values)
{
    tone_detector d;
    d.count = 7;
    d.run = 9;
    d.changes = 3;
    d.last = '2';
    d.detected = true;
    d.configure(1, 99);
    d.reset();
    EXPECT_EQ(d.count, 0);
    EXPECT_EQ(d.run, 0);
    EXPECT_EQ(d.changes, 0);
    EXPECT_EQ(d.last, 'n');
    EXPECT_FALSE(d.detected);
    EXPECT_EQ(d.threshold, 50);
    EXPECT_EQ(d.max_changes, 5);
}

TEST_F(tone_detector_test, each_filter_frequency_gets_its_class)
{
    const struct {
        std::vector<double> frequencies;
        char expected;
    } cases[] = {
        {{350}, '0'}, {{400}, '1'}, {{425}, '2'}, {{440}, '3'}, {{450}, '4'}, {{480, 620}, 'd'},
        {{}, 's'},    {{350, 440, 620}, 'n'}, {{480}, 'n'}, {{620}, 'n'}, {{1000, 1400, 2100}, 's'},
    };
    for (const auto& c : cases) {
        tone_detector d = fresh();
        tone_source source{c.frequencies};
        // Skip the first block, whose start is the tone's start.
        for (int i = 0; i < 8; i++)
            detect_constant_tone(d, source.packet());
        const str block = [&] {
            std::string bytes;
            for (int i = 0; i < 4; i++) {
                const str p = source.packet();
                bytes.append(p.data(), size_t(p.length()));
            }
            return str(bytes.data(), int(bytes.size()));
        }();
        ASSERT_EQ(d.count, 0);
        for (int i = 0; i < tone_block_samples; i++)
            d.samples[i] = int16_t(uint16_t(block.at(2 * i)) | uint16_t(block.at(2 * i + 1)) << 8);
        EXPECT_EQ(classify_tone_block(d), c.expected) << c.frequencies.size() << " "
                                                      << (c.frequencies.empty() ? 0 : c.frequencies[0]);
    }
}

TEST_F(tone_detector_test, a_cadenced_425_hz_tone_is_found_at_its_second_onset)
{
    tone_detector d = fresh();
    tone_source source{{425}, 500, 500, 2000};
    const int found = feed_until_detected(d, source, 10000);
    // The first tone follows a long silence; the second follows six
    // silent blocks and is the cadence step that counts.
    EXPECT_GT(found, 2000 + 1000) << found;
    EXPECT_LE(found, 2000 + 1000 + 240) << found;
    EXPECT_TRUE(d.tone_detected());
    // Latched: nothing is looked at any more.
    EXPECT_TRUE(detect_constant_tone(d, str()));
}

TEST_F(tone_detector_test, busy_and_reorder_dual_tones)
{
    const struct {
        const char* what;
        int on, off;
        int earliest, latest;
    } cases[] = {
        // 38 blocks of 80 ms of class "d".
        {"constant", 0, 0, 38 * 80, 38 * 80 + 80},
        {"busy 500/500 ms", 500, 500, 1000, 1000 + 240},
        {"reorder 250/250 ms", 250, 250, 500, 500 + 240},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tone_detector d = fresh();
        tone_source source{{480, 620}, c.on, c.off};
        const int found = feed_until_detected(d, source, 10000);
        EXPECT_GE(found, c.earliest);
        EXPECT_LE(found, c.latest);
    }
}

TEST_F(tone_detector_test, the_repeat_setting_asks_for_more_onsets)
{
    tone_detector d = fresh();
    d.configure(3, 50);
    tone_source source{{425}, 500, 500, 2000};
    const int found = feed_until_detected(d, source, 20000);
    // Onsets two to five each count one step; the fifth makes 4, above 3.
    EXPECT_GT(found, 2000 + 4000) << found;
    EXPECT_LE(found, 2000 + 4000 + 240) << found;
}

TEST_F(tone_detector_test, silence_and_speech_never)
{
    const struct {
        const char* what;
        tone_source source;
    } cases[] = {
        {"silence", tone_source{{}}},
        {"a quiet tone below the threshold", tone_source{{425}, 0, 0, 0, 20}},
        {"three tones at once", tone_source{{350, 440, 620}}},
        {"three tones in a cadence", tone_source{{350, 440, 620}, 500, 500}},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.what);
        tone_detector d = fresh();
        EXPECT_EQ(feed_until_detected(d, c.source, 20000), -1);
    }
}

TEST_F(tone_detector_test, two_blocks_of_none_clear_run_and_changes)
{
    tone_detector d = fresh();
    d.configure(100, 50);
    tone_source tone{{425}, 500, 500};
    for (int i = 0; i < 150; i++)
        detect_constant_tone(d, tone.packet());
    EXPECT_GT(d.changes, 0);
    tone_source speech{{350, 440, 620}};
    for (int i = 0; i < 8; i++)
        detect_constant_tone(d, speech.packet());
    EXPECT_EQ(d.last, 'n');
    EXPECT_EQ(d.run, 0);
    EXPECT_EQ(d.changes, 0);
}

TEST_F(tone_detector_test, the_gain_scales_and_a_zero_is_read_again)
{
    srv_store_setting(setting::tone_gain, str("512"));
    tone_detector d = fresh();
    const int16_t v = -1000;
    const std::string sample{char(uint16_t(v) & 0xff), char(uint16_t(v) >> 8)};
    detect_constant_tone(d, str(sample.data(), 2));
    EXPECT_EQ(d.samples[0], -2000);
    EXPECT_EQ(tone_gain_copy, 512);

    // A copy that is 0 is read at every call until it is not.
    tone_gain_copy = 0;
    srv_store_setting(setting::tone_gain, str("0"));
    detect_constant_tone(d, str(sample.data(), 2));
    EXPECT_EQ(d.samples[1], 0);
    srv_store_setting(setting::tone_gain, str("128"));
    detect_constant_tone(d, str(sample.data(), 2));
    EXPECT_EQ(d.samples[2], -500);
    EXPECT_EQ(tone_gain_copy, 128);
}

TEST_F(tone_detector_test, loud_input_does_not_overflow_the_filters)
{
    // Full-scale square waves at a gain of 64x: the filter state wraps as
    // 32-bit values would, without undefined behaviour (the sanitised
    // builds check each operation), and the outcome is the same however
    // the audio is cut into packets.
    srv_store_setting(setting::tone_gain, str("16384"));
    const auto sample_at = [](int i) { return int16_t((i / 9) % 2 ? 32767 : -32768); };
    std::string bytes;
    for (int i = 0; i < 8000; i++) {
        const int16_t s = sample_at(i);
        bytes.push_back(char(uint16_t(s) & 0xff));
        bytes.push_back(char(uint16_t(s) >> 8));
    }
    tone_detector whole = fresh();
    EXPECT_FALSE(detect_constant_tone(whole, str(bytes.data(), int(bytes.size()))));
    // The gain is applied without saturating: 64 times full scale, in the
    // block begun after the last whole one.
    const int last_block = 8000 / tone_block_samples * tone_block_samples;
    EXPECT_EQ(whole.count, 8000 - last_block);
    for (int i = 0; i < whole.count; i++)
        ASSERT_EQ(whole.samples[i], sample_at(last_block + i) * 64) << i;
    EXPECT_NE(std::string("01234dsn").find(whole.last), std::string::npos) << whole.last;

    tone_detector packets = fresh();
    for (size_t at = 0; at < bytes.size(); at += 320)
        detect_constant_tone(packets, str(bytes.data() + at, 320));
    EXPECT_EQ(packets.count, whole.count);
    EXPECT_EQ(packets.last, whole.last);
    EXPECT_EQ(packets.run, whole.run);
    EXPECT_EQ(packets.changes, whole.changes);
    for (int k = 0; k < tone_filter_count; k++)
        EXPECT_EQ(packets.energy[k], whole.energy[k]) << k;
    for (int i = 0; i < tone_block_samples; i++)
        ASSERT_EQ(packets.samples[i], whole.samples[i]) << i;
}
