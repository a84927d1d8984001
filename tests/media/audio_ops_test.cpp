#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "media/audio_ops.h"
#include "support/control_standin.h"
#include "system/threads.h"

namespace {

str frame_of(const std::vector<int16_t>& v)
{
    str s;
    for (int16_t x : v)
        s.append_bytes(&x, 2);
    return s;
}

std::vector<int16_t> samples_of(const str& s)
{
    std::vector<int16_t> v(size_t(s.length() / 2));
    for (size_t i = 0; i < v.size(); i++)
        std::memcpy(&v[i], s.bytes() + 2 * i, 2);
    return v;
}

std::vector<int16_t> sine(double freq, double amplitude, int n)
{
    std::vector<int16_t> v(size_t(n), 0);
    for (int i = 0; i < n; i++)
        v[size_t(i)] = int16_t(std::lround(amplitude * std::sin(2 * M_PI * freq * i / 8000)));
    return v;
}

// Normalised correlation and the least-squares scale of b onto a.
void compare(const std::vector<int16_t>& a, const std::vector<int16_t>& b, double& correlation, double& scale)
{
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); i++) {
        ab += double(a[i]) * b[i];
        aa += double(a[i]) * a[i];
        bb += double(b[i]) * b[i];
    }
    correlation = ab / std::sqrt(aa * bb);
    scale = ab / aa;
}

// The media operations assert srv_run_mutex; the tests hold it as the RTP
// thread does.
struct run_lock {
    run_lock() { srv_run_mutex.lock("audio_ops_test", 1); }
    ~run_lock() { srv_run_mutex.unlock("audio_ops_test", 2); }
};

}  // namespace

TEST(audio_ops, add_signal_saturates)
{
    struct row {
        int16_t a, b, sum;
    };
    const row rows[] = {
        {30000, 10000, 32767}, {-30000, -10000, -32767}, {32767, 32767, 32767}, {-32768, -32768, -32767},
        {-32768, 0, -32767},   {100, -50, 50},           {32767, -32767, 0},    {0, 0, 0},
        {-1, 1, 0},            {20000, 12767, 32767},    {20000, 12768, 32767}, {-20000, -12767, -32767},
    };
    for (const row& r : rows) {
        str d = frame_of({r.a});
        add_signal(d, frame_of({r.b}));
        EXPECT_EQ(samples_of(d)[0], r.sum) << r.a << " + " << r.b;
    }
}

TEST(audio_ops, frames_of_different_lengths_combine_over_the_shorter)
{
    // Source shorter: the tail of the destination stays.
    str d = frame_of({1, 2, 3, 4});
    add_signal(d, frame_of({10, 20}));
    EXPECT_EQ(samples_of(d), (std::vector<int16_t>{11, 22, 3, 4}));
    // Source longer: only the destination's samples change, its length stays.
    d = frame_of({1, 2});
    add_signal(d, frame_of({10, 20, 30}));
    EXPECT_EQ(samples_of(d), (std::vector<int16_t>{11, 22}));
    // An odd source length adds only whole samples.
    d = frame_of({1, 2});
    str odd = frame_of({5, 6}).left(3);
    add_signal(d, odd);
    EXPECT_EQ(samples_of(d), (std::vector<int16_t>{6, 2}));
    // Empty frames change nothing.
    d = frame_of({7});
    add_signal(d, str());
    EXPECT_EQ(samples_of(d), (std::vector<int16_t>{7}));

    d = frame_of({1, 2, 3});
    set_signal(d, frame_of({9, 8}));
    EXPECT_EQ(samples_of(d), (std::vector<int16_t>{9, 8, 3}));
    d = frame_of({1});
    set_signal(d, frame_of({9, 8}));
    EXPECT_EQ(samples_of(d), (std::vector<int16_t>{9}));
    str none;
    set_signal(none, frame_of({9}));
    EXPECT_TRUE(none.is_empty());
}

TEST(audio_ops, writing_a_frame_leaves_its_copies_alone)
{
    str original = frame_of({100, 200});
    str copy = original;
    add_signal(copy, frame_of({1, 1}));
    EXPECT_EQ(samples_of(original), (std::vector<int16_t>{100, 200}));
    EXPECT_EQ(samples_of(copy), (std::vector<int16_t>{101, 201}));
    set_signal(copy, frame_of({5, 5}));
    EXPECT_EQ(samples_of(original), (std::vector<int16_t>{100, 200}));
}

TEST(audio_ops, stereo_interleaves_with_silence_for_a_short_right)
{
    std::vector<int16_t> left = sine(1000, 8000, frame_samples);
    str out = stereo_signal(frame_of(left), str());
    ASSERT_EQ(out.length(), 2 * frame_bytes);
    std::vector<int16_t> s = samples_of(out);
    for (int i = 0; i < frame_samples; i++) {
        EXPECT_EQ(s[size_t(2 * i)], left[size_t(i)]);
        EXPECT_EQ(s[size_t(2 * i + 1)], 0);
    }

    s = samples_of(stereo_signal(frame_of({1, 2, 3}), frame_of({-1, -2})));
    EXPECT_EQ(s, (std::vector<int16_t>{1, -1, 2, -2, 3, 0}));
    s = samples_of(stereo_signal(frame_of({1}), frame_of({-1, -2, -3})));
    EXPECT_EQ(s, (std::vector<int16_t>{1, -1}));
    EXPECT_TRUE(stereo_signal(str(), frame_of({1, 2})).is_empty());
}

TEST(audio_ops, music_on_hold_gain_table)
{
    run_lock lock;
    struct row {
        int32_t gain;
        int16_t destination, music, result;
    };
    const row rows[] = {
        {65536, 100, -3, 97},        // unity: added unscaled
        {131072, 100, 1000, 1100},   // above unity is not applied
        {32768, 0, -3, -1},          // -1.5 truncates toward zero
        {32768, 0, 3, 1},
        {32768, 10, 1001, 510},
        {16384, 0, 32767, 8191},
        {65535, 0, 32767, 32766},
        {0, 5, 30000, 5},            // gain 0: the music is not mixed
        {-65536, 5, 30000, 5},       // a negative gain without a ramp: the same
        {65536, 30000, 30000, 32767},
        {32768, -32000, -32767, -32767},
    };
    for (const row& r : rows) {
        str d = frame_of({r.destination});
        int32_t gain = r.gain, step = 0;
        mix_moh(d, frame_of({r.music}), gain, step, 0);
        EXPECT_EQ(samples_of(d)[0], r.result) << "gain " << r.gain << " music " << r.music;
        EXPECT_EQ(gain, r.gain);
        EXPECT_EQ(step, 0);
    }
}

TEST(audio_ops, music_on_hold_ramp_moves_one_step_per_sample_and_lands_on_target)
{
    run_lock lock;
    // Music of constant 16384 on silence: each output sample shows the gain
    // that sample was mixed with (16384 * g / 65536 = g / 4).
    int32_t gain = 0, step = 1024;
    const int32_t target = 65536;
    str d(char(0), frame_bytes);
    str music = frame_of(std::vector<int16_t>(frame_samples, 16384));
    mix_moh(d, music, gain, step, target);
    std::vector<int16_t> s = samples_of(d);
    EXPECT_EQ(s[0], 0);                 // the first sample uses gain 0
    for (int i = 0; i < 64; i++)
        EXPECT_EQ(s[size_t(i)], 1024 * i / 4) << i;
    EXPECT_EQ(s[64], 16384);            // the 65th sample has gain 65536
    for (int i = 65; i < frame_samples; i++)
        EXPECT_EQ(s[size_t(i)], 16384) << i;
    EXPECT_EQ(gain, 65536);
    EXPECT_EQ(step, 0);

    // Later frames add the music unscaled.
    str next = frame_of(std::vector<int16_t>(frame_samples, 1));
    mix_moh(next, frame_of(std::vector<int16_t>(frame_samples, 30000)), gain, step, target);
    EXPECT_EQ(samples_of(next)[0], 30001);

    // A ramp down stops on its target and keeps it for the rest of the frame.
    gain = 65536;
    step = -4096;
    d = str(char(0), frame_bytes);
    mix_moh(d, music, gain, step, 16384);
    s = samples_of(d);
    EXPECT_EQ(s[0], 16384);
    EXPECT_EQ(s[1], (65536 - 4096) / 4);
    EXPECT_EQ(s[12], 16384 / 4);        // 65536 - 12 * 4096 is the target
    EXPECT_EQ(s[79], 16384 / 4);
    EXPECT_EQ(gain, 16384);
    EXPECT_EQ(step, 0);

    // A ramp that would pass the int32 range clamps to its target.
    gain = 2147483000;
    step = 1000000;
    d = frame_of({0, 0});
    mix_moh(d, frame_of({0, 0}), gain, step, 2147483647);
    EXPECT_EQ(gain, 2147483647);
    EXPECT_EQ(step, 0);
}

TEST(audio_ops, music_on_hold_gain_scales_a_sine)
{
    run_lock lock;
    // 1 kHz music mixed into silence at half gain, and into a 400 Hz voice:
    // what comes out is the expected sum, checked by correlation and scale
    // rather than sample by sample.
    std::vector<int16_t> music = sine(1000, 20000, 800);
    for (int32_t g : {65536, 49152, 32768, 6554}) {
        str d(char(0), 1600);
        int32_t gain = g, step = 0;
        mix_moh(d, frame_of(music), gain, step, 0);
        double correlation = 0, scale = 0;
        compare(music, samples_of(d), correlation, scale);
        EXPECT_GT(correlation, 0.9999) << g;
        EXPECT_NEAR(scale, g / 65536.0, 0.001) << g;
    }
    std::vector<int16_t> voice = sine(400, 8000, 800);
    str d = frame_of(voice);
    int32_t gain = 32768, step = 0;
    mix_moh(d, frame_of(music), gain, step, 0);
    std::vector<int16_t> expected(800);
    for (size_t i = 0; i < 800; i++)
        expected[i] = int16_t(voice[i] + music[i] / 2);
    double correlation = 0, scale = 0;
    compare(expected, samples_of(d), correlation, scale);
    EXPECT_GT(correlation, 0.9999);
    EXPECT_NEAR(scale, 1.0, 0.001);
}

TEST(audio_ops, recording_ring_keeps_all_but_one_of_its_frames_in_order)
{
    run_lock lock;
    recording_frames ring;
    int32_t read = 0, write = 0;
    const int kept = recording_ring_size - 1;
    EXPECT_TRUE(get_recording(ring, read, write).is_empty());
    EXPECT_EQ(recording_queued(read, write), 0);
    for (int i = 0; i <= kept; i++)
        add_recording(ring, read, write, frame_of({int16_t(i)}));
    EXPECT_EQ(write, kept);   // the last frame found the ring full and was dropped
    EXPECT_EQ(recording_queued(read, write), kept);
    for (int i = 0; i < kept; i++) {
        str f = get_recording(ring, read, write);
        ASSERT_EQ(f.length(), 2);
        EXPECT_EQ(samples_of(f)[0], i);
    }
    EXPECT_TRUE(get_recording(ring, read, write).is_empty());
    EXPECT_EQ(recording_queued(read, write), 0);

    // Positions wrap after the last slot; the ring keeps working across
    // the wrap.
    for (int round = 0; round < 2 * recording_ring_size; round++) {
        add_recording(ring, read, write, frame_of({int16_t(100 + round)}));
        add_recording(ring, read, write, frame_of({int16_t(200 + round)}));
        EXPECT_EQ(recording_queued(read, write), 2);
        EXPECT_EQ(samples_of(get_recording(ring, read, write))[0], 100 + round);
        EXPECT_EQ(samples_of(get_recording(ring, read, write))[0], 200 + round);
        EXPECT_GE(read, 0);
        EXPECT_LT(read, recording_ring_size);
    }
    EXPECT_TRUE(get_recording(ring, read, write).is_empty());

    // Positions outside the ring never index it.
    int32_t bad_write = recording_ring_size;
    read = 0;
    add_recording(ring, read, bad_write, frame_of({1}));
    EXPECT_EQ(bad_write, recording_ring_size);
    EXPECT_EQ(recording_queued(read, bad_write), 0);
    int32_t bad_read = -3;
    EXPECT_TRUE(get_recording(ring, bad_read, 0).is_empty());
    EXPECT_EQ(recording_queued(bad_read, 0), 0);
}

TEST(audio_ops, dtmf_codes_map_to_report_characters)
{
    std::map<int, char> expected = {
        {10, '*'}, {11, '#'}, {16, 'R'}, {31, 'S'}, {'*', '*'}, {'#', '#'}, {'F', 'F'},
    };
    for (int d = 0; d <= 9; d++) {
        expected[d] = char('0' + d);
        expected['0' + d] = char('0' + d);
    }
    for (int code = -300; code < 600; code++) {
        int byte = code & 0xFF;
        char want = expected.count(int(int8_t(byte))) ? expected[int(int8_t(byte))] : 0;
        EXPECT_EQ(dtmf_report_char(code), want) << code;
    }
    EXPECT_EQ(dtmf_report_char(12), 0);   // the event code of 'A'
    EXPECT_EQ(dtmf_report_char('A'), 0);
    EXPECT_EQ(dtmf_report_char(256 + 5), '5');   // taken as a signed byte
}

TEST(audio_ops, handle_dtmf_posts_the_key_of_the_port)
{
    control_standin standin;
    {
        run_lock lock;
        handle_dtmf(7, 12);   // not reported
        handle_dtmf(7, 16);
        handle_dtmf(9, '#');
        handle_dtmf(9, 99);   // not reported
        handle_dtmf(9, 3);
    }
    str first, second, third;
    ASSERT_TRUE(standin.wait_for_event(15, 30000, &first, 1));
    ASSERT_TRUE(standin.wait_for_event(15, 30000, &second, 2));
    ASSERT_TRUE(standin.wait_for_event(15, 30000, &third, 3));
    EXPECT_EQ(tlv_element(first, 19), "7");
    EXPECT_EQ(tlv_element(first, 46), "R");
    EXPECT_EQ(tlv_element(second, 19), "9");
    EXPECT_EQ(tlv_element(second, 46), "#");
    EXPECT_EQ(tlv_element(third, 46), "3");
}
