// The conference mixer: members fed with sox tones hear the others and not
// themselves (checked with the Goertzel filter), the recording holds the
// whole mix (read back with sox), and the gate, queue, announcement and
// clock rules on small cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "app/memory_report.h"
#include "call_port_fixture.h"
#include "media/call_port.h"
#include "media/codec_table.h"
#include "media/conference_mixer.h"
#include "media/media_file_support.h"
#include "media/media_tools.h"
#include "media/port_audio_source.h"
#include "media/rtp_destinations.h"
#include "system/threads.h"

namespace {

struct run_lock {
    run_lock() { srv_run_mutex.lock("conference_mixer_test", 1); }
    ~run_lock() { srv_run_mutex.unlock("conference_mixer_test", 2); }
};

time_ns fake_now;
time_ns fake_clock() { return fake_now; }

call_port& set_up(int index, const char* call_id)
{
    call_port& p = *get_call_port(index);
    p.index = index;
    setup_call_port(p, str(call_id));
    return p;
}

str frame_from(const std::vector<int16_t>& samples, size_t at)
{
    str out;
    unsigned char* p = out.writable(frame_bytes);
    for (int i = 0; i < frame_samples; i++) {
        const int16_t v = at + size_t(i) < samples.size() ? samples[at + size_t(i)] : 0;
        std::memcpy(p + 2 * i, &v, 2);
    }
    return out;
}

str constant_frame(int16_t v)
{
    return frame_from(std::vector<int16_t>(frame_samples, v), 0);
}

void append_samples(std::vector<int16_t>& out, const str& frame)
{
    for (int i = 0; i + 1 < frame.length(); i += 2) {
        int16_t v;
        std::memcpy(&v, frame.bytes() + i, 2);
        out.push_back(v);
    }
}

// Power of one frequency relative to the signal's whole power (RFC-free
// textbook Goertzel, 8000 Hz).
double tone_share(const std::vector<int16_t>& x, double hz)
{
    const double k = 2 * std::cos(2 * M_PI * hz / 8000.0);
    double s1 = 0, s2 = 0, energy = 0;
    for (int16_t v : x) {
        const double s = v + k * s1 - s2;
        s2 = s1;
        s1 = s;
        energy += double(v) * v;
    }
    const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
    return energy > 0 ? 2 * power / (energy * double(x.size())) : 0;
}

// A second of a sine of that frequency at a quarter of full scale, made by
// sox when it is there (the setup step installs it), else computed.
std::vector<int16_t> tone(int hz)
{
    const std::string path = temp_file("tone" + std::to_string(hz) + ".raw");
    if (have_tool("sox")) {
        int status = 0;
        run_command("sox -n -r 8000 -c 1 -b 16 -e signed-integer -L '" + path + "' synth 1 sine " +
                        std::to_string(hz) + " vol 0.25 2>&1",
                    status);
        if (status == 0) {
            std::vector<int16_t> v = read_raw(path);
            std::remove(path.c_str());
            if (v.size() >= 8000)
                return v;
        }
    }
    std::vector<int16_t> v(8000);
    for (size_t i = 0; i < v.size(); i++)
        v[i] = int16_t(8191 * std::sin(2 * M_PI * hz * double(i) / 8000.0));
    return v;
}

class conference_mixer_test : public call_port_test {
protected:
    void SetUp() override
    {
        call_port_test::SetUp();
        start_media_file_thread_once();
        ASSERT_TRUE(drive_media_queue());
        take_written_events();
        fake_now = time_ns(ms_to_ns(1000));
        set_conference_clock(fake_clock);
    }
    void TearDown() override
    {
        free_every_port();
        with_srv_lock([] { clear_conference_rooms(); });
        set_conference_clock(nullptr);
        ASSERT_TRUE(drive_media_queue());
        take_written_events();
        call_port_test::TearDown();
    }
    scratch_folder folder;
};

}  // namespace

TEST_F(conference_mixer_test, each_member_hears_the_other_tones_and_the_recording_all)
{
    const int freqs[3] = {300, 500, 700};
    std::vector<int16_t> tones[3];
    for (int i = 0; i < 3; i++)
        tones[i] = tone(freqs[i]);
    std::vector<int16_t> heard[3];
    {
        run_lock lock;
        for (int i = 0; i < 3; i++)
            set_conference(set_up(300 + i, ("conf-" + std::to_string(i) + "@h").c_str()), 7);
        conference_mixer* mixer = find_conference(7);
        ASSERT_NE(mixer, nullptr);
        EXPECT_EQ(mixer->members.size(), 3u);
        EXPECT_TRUE(mixer->tick.is_armed());
        mixer->set_recording(str("all"), str("conf.wav"), int(wav_codec::linear), 0, false);
        // 50 ticks of 20 ms: one second of each tone.
        for (size_t at = 0; at + 2 * frame_samples <= 8000; at += 2 * frame_samples) {
            for (int i = 0; i < 3; i++) {
                mixer->add_input(300 + i, frame_from(tones[i], at));
                mixer->add_input(300 + i, frame_from(tones[i], at + frame_samples));
            }
            fake_now += ms_to_ns(20);
            conference_mixer::on_tick(7);
            for (int i = 0; i < 3; i++) {
                append_samples(heard[i], get_10ms(*get_call_port(300 + i), codec_internal));
                append_samples(heard[i], get_10ms(*get_call_port(300 + i), codec_internal));
            }
        }
        mixer->end_recordings();
    }
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(freqs[i]);
        ASSERT_EQ(heard[i].size(), 8000u);
        for (int j = 0; j < 3; j++) {
            const double share = tone_share(heard[i], freqs[j]);
            if (i == j)
                EXPECT_LT(share, 0.01);
            else
                EXPECT_GT(share, 0.3);
        }
    }
    ASSERT_TRUE(drive_media_queue());
    ASSERT_TRUE(have_tool("sox"));
    int status = 0;
    const std::string info = run_command("soxi -r conf.wav 2>&1; soxi -c conf.wav 2>&1", status);
    EXPECT_EQ(status, 0) << info;
    EXPECT_EQ(info, "8000\n1\n");
    run_command("sox conf.wav -t raw -e signed-integer -b 16 -L conf.raw 2>&1", status);
    ASSERT_EQ(status, 0);
    const std::vector<int16_t> recorded = read_raw("conf.raw");
    ASSERT_GT(recorded.size(), 4000u);
    for (int f : freqs)
        EXPECT_GT(tone_share(recorded, f), 0.2) << f;
}

TEST_F(conference_mixer_test, sums_clamp_and_a_silent_member_hears_everything)
{
    run_lock lock;
    for (int i = 0; i < 4; i++)
        set_conference(set_up(310 + i, ("clamp-" + std::to_string(i) + "@h").c_str()), 8);
    conference_mixer& mixer = *find_conference(8);
    struct feed_case {
        int16_t level;
        int16_t own_expected;      // what each speaking member gets
        int16_t silent_expected;   // what member 313 (silent) gets
    } const cases[] = {
        {30000, 32767, 32767},
        {-30000, -32768, -32768},
        {1000, 2000, 3000},
    };
    for (const feed_case& c : cases) {
        SCOPED_TRACE(c.level);
        for (int i = 0; i < 3; i++)
            mixer.add_input(310 + i, constant_frame(c.level));
        mixer.mix_10ms();
        for (int i = 0; i < 4; i++) {
            const str got = get_10ms(*get_call_port(310 + i), codec_internal);
            ASSERT_EQ(got.length(), frame_bytes);
            int16_t v;
            std::memcpy(&v, got.bytes() + 40, 2);
            EXPECT_EQ(v, i == 3 ? c.silent_expected : c.own_expected) << "member " << i;
        }
    }
}

TEST_F(conference_mixer_test, queue_holds_six_and_the_gate_drops_quiet_input)
{
    run_lock lock;
    set_conference(set_up(320, "q@h"), 9);
    conference_mixer& mixer = *find_conference(9);
    for (int i = 0; i < 8; i++)
        mixer.add_input(320, constant_frame(5000));
    EXPECT_EQ(mixer.members[320].queued(), 6);
    mixer.clear_input(320);
    EXPECT_EQ(mixer.members[320].queued(), 0);
    EXPECT_EQ(mixer.members[320].input_level, 0);
    EXPECT_EQ(mixer.members[320].noise_floor, 1024);

    // Quiet input while the member hears loud audio stays out; the same
    // input passes while it hears little.
    conference_member& m = mixer.members[320];
    m.output_level = 20000;
    mixer.add_input(320, constant_frame(100));
    EXPECT_EQ(m.queued(), 0);
    m.output_level = 1000;
    mixer.add_input(320, constant_frame(100));
    EXPECT_EQ(m.queued(), 1);
    // Other frame sizes are not gated.
    m.output_level = 20000;
    mixer.add_input(320, str(static_cast<unsigned char>(0), 320));
    EXPECT_EQ(m.queued(), 2);
    mixer.add_input(320, str());
    EXPECT_EQ(m.queued(), 2);
    // A non-member or an index out of range changes nothing.
    mixer.add_input(999, constant_frame(5000));
    mixer.add_member(1024);
    mixer.add_member(-1);
    EXPECT_EQ(mixer.members.size(), 1u);
    EXPECT_EQ(frame_peak(constant_frame(-5)), 0);
}

TEST_F(conference_mixer_test, announcements_play_in_order)
{
    run_lock lock;
    set_conference(set_up(330, "ann@h"), 10);
    conference_mixer& mixer = *find_conference(10);
    mixer.play_announcement(str("space1 space2"));
    EXPECT_TRUE(mixer.announcement.is_open());
    EXPECT_EQ(mixer.announcement.data_size, 1600);
    EXPECT_EQ(mixer.pending_announcements, str("space2"));
    mixer.play_announcement(str("space3"));
    EXPECT_EQ(mixer.pending_announcements, str("space2 space3"));
    std::vector<int> sizes;
    for (int step = 0; step < 80 && mixer.announcement.is_open(); step++) {
        if (sizes.empty() || sizes.back() != mixer.announcement.data_size)
            sizes.push_back(mixer.announcement.data_size);
        mixer.mix_10ms();
    }
    EXPECT_EQ(sizes, (std::vector<int>{1600, 3200, 4800}));
    EXPECT_FALSE(mixer.announcement.is_open());
    EXPECT_TRUE(mixer.pending_announcements.is_empty());
}

TEST_F(conference_mixer_test, ticks_follow_a_20ms_grid_and_catch_up_after_a_stall)
{
    run_lock lock;
    const int64_t t0 = fake_now.value;
    set_conference(set_up(340, "clk@h"), 11);
    conference_mixer* mixer = find_conference(11);
    EXPECT_EQ(mixer->next_tick.value, t0 + ms_to_ns(20));
    EXPECT_TRUE(mixer->tick.is_armed());
    fake_now = time_ns(t0 + ms_to_ns(21));
    conference_mixer::on_tick(11);
    EXPECT_EQ(mixer->next_tick.value, t0 + ms_to_ns(40));
    // A stall of 100 ms: the next tick is due now and the grid restarts.
    fake_now = time_ns(t0 + ms_to_ns(140));
    conference_mixer::on_tick(11);
    EXPECT_EQ(mixer->next_tick.value, t0 + ms_to_ns(140));
    conference_mixer::on_tick(11);
    EXPECT_EQ(mixer->next_tick.value, t0 + ms_to_ns(160));

    set_conference(*get_call_port(340), 0);
    EXPECT_EQ(find_conference(11), nullptr);
    EXPECT_EQ(conference_count(), 0u);
    conference_mixer::on_tick(11);   // a late tick of a removed conference
    EXPECT_EQ(conference_count(), 0u);
    // The slot of kind 2 the port held for itself is given back.
    for (const relay_slot& slot : get_call_port(340)->relay)
        EXPECT_NE(slot.kind, 2);
}

TEST_F(conference_mixer_test, memory_report_counts_the_mixers)
{
    {
        run_lock lock;
        set_conference(set_up(350, "m1@h"), 21);
        set_conference(set_up(351, "m2@h"), 22);
        set_conference(set_up(352, "m3@h"), 22);
    }
    const str report = get_meminfo();
    EXPECT_NE(report.find(str("\"confmixs\":2")), -1) << std::string(report.data(), size_t(report.length()));
}
