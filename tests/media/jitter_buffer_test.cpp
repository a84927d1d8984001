#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "media/codec_table.h"
#include "media/codecs/codec_context.h"
#include "media/jitter_buffer.h"
#include "media/quality/dtmf.h"
#include "server/settings.h"
#include "system/threads.h"

namespace {

constexpr int event_pt = 101;

// An L16 packet whose one sample is its own sequence number, so the audio
// played out names the packets in the order they were played.
// (Only the low 15 bits fit in the sample.)
str numbered(int32_t seq) { return str(char(seq >> 8 & 0x7F), char(seq & 0xFF)); }

std::vector<int> played(const str& audio)
{
    std::vector<int> v;
    for (int i = 0; i + 1 < audio.length(); i += 2) {
        int16_t s;
        std::memcpy(&s, audio.bytes() + i, 2);
        v.push_back(s);
    }
    return v;
}

str event_packet(int key, int duration, bool end)
{
    str p;
    p.append_char(char(key));
    p.append_char(char(end ? 0x8A : 0x0A));
    p.append_char(char(duration >> 8));
    p.append_char(char(duration & 0xFF));
    return p;
}

struct run_lock {
    run_lock() { srv_run_mutex.lock("jitter_buffer_test", 1); }
    ~run_lock() { srv_run_mutex.unlock("jitter_buffer_test", 2); }
};

struct buffer_fixture : ::testing::Test {
    run_lock lock;
    codec_context decoder;
    jitter_buffer jb;

    // Feeds one numbered packet; returns the seqs played and the gap flag.
    std::vector<int> feed(int32_t seq, bool& gap, bool reset = false)
    {
        str audio;
        gap = false;
        jb.run_through_jitter_buffer(decoder, event_pt, seq, codec_l16, numbered(seq), uint32_t(seq) * 160, reset,
                                     audio, gap);
        return played(audio);
    }

    // An event packet; timestamp: the event's start.
    str feed_event(int32_t seq, int key, int duration, bool end, uint32_t timestamp = 0)
    {
        str audio;
        bool gap = false;
        jb.run_through_jitter_buffer(decoder, event_pt, seq, codec_telephone_event, event_packet(key, duration, end),
                                     timestamp, false, audio, gap);
        return audio;
    }

    void check_invariant()
    {
        ASSERT_LE(jb.jitter_count, 4u);
        ASSERT_LE(jb.played_count, 4);
        for (uint32_t i = 0; i < jb.jitter_count; i++) {
            for (uint32_t j = i + 1; j < jb.jitter_count; j++)
                EXPECT_NE(jb.jitter_entries[i].seq, jb.jitter_entries[j].seq);
            for (int k = 0; k < jb.played_count; k++)
                EXPECT_NE(jb.jitter_entries[i].seq, jb.played_seqs[k]);
        }
    }
};

struct step {
    int32_t seq;
    std::vector<int> played;
    bool gap;
    bool reset = false;
};

struct scenario {
    const char* name;
    std::vector<step> steps;
};

}  // namespace

TEST_F(buffer_fixture, reorders_and_plays_a_packet_when_its_successor_arrives)
{
    const scenario scenarios[] = {
        {"in order", {{10, {}, false}, {11, {10}, false}, {12, {11}, false}}},
        {"one swapped", {{10, {}, false}, {12, {}, false}, {11, {10, 11}, false}, {13, {12}, false}}},
        // A lost packet blocks until the buffer overflows; the overflow
        // plays the packet in front of the hole (it is not dropped) and
        // reports the gap, and the packets behind the hole follow.
        {"lost packet",
         {{10, {}, false}, {12, {}, false}, {13, {}, false}, {14, {}, false}, {15, {10, 12, 13, 14}, true},
          {16, {15}, false}}},
        // A packet older than the oldest buffered one goes behind it; once
        // something newer was played it is too late and is dropped at the
        // overflow rather than played out of order.
        {"late packet behind the oldest",
         {{12, {}, false}, {11, {}, false}, {13, {}, false}, {14, {}, false}, {15, {12}, true},
          {16, {13, 14, 15}, true}, {17, {16}, false}}},
        {"duplicates",
         {{10, {}, false}, {11, {10}, false}, {11, {}, false}, {10, {}, false}, {12, {11}, false},
          {12, {}, false}, {13, {12}, false}}},
        {"reset drops what is buffered and forgets the played list",
         {{10, {}, false}, {11, {10}, false}, {20, {}, false}, {10, {}, false, true}, {11, {10}, false}}},
        {"sequence numbers past 16 bits",
         {{65535, {}, false}, {65536, {32767}, false}, {65537, {0}, false}}},
    };
    for (const scenario& s : scenarios) {
        jb.clear();
        int n = 0;
        for (const step& st : s.steps) {
            bool gap = false;
            EXPECT_EQ(feed(st.seq, gap, st.reset), st.played) << s.name << ", step " << n;
            EXPECT_EQ(gap, st.gap) << s.name << ", step " << n;
            check_invariant();
            n++;
        }
    }
}

TEST_F(buffer_fixture, only_the_last_four_played_count_as_duplicates)
{
    bool gap = false;
    for (int seq = 1; seq <= 6; seq++)
        feed(seq, gap);   // 1..5 played, 6 buffered
    // 2..5 are the last four played; 1 is the fifth-last.
    for (int seq : {2, 3, 4, 5})
        EXPECT_EQ(feed(seq, gap), std::vector<int>{}) << seq;
    EXPECT_EQ(jb.jitter_count, 1u);
    feed(1, gap);   // may be buffered again
    EXPECT_EQ(jb.jitter_count, 2u);
    check_invariant();
}

TEST_F(buffer_fixture, a_gap_is_reported_once_per_hole_and_play_goes_on)
{
    // Every fifth packet lost over a long stream: everything that arrived is
    // played, in order, exactly once, and each hole sets gap once.
    std::vector<int> all;
    int gaps = 0;
    for (int seq = 100; seq < 400; seq++) {
        if (seq % 5 == 0)
            continue;
        bool gap = false;
        for (int p : feed(seq, gap))
            all.push_back(p);
        gaps += gap;
        check_invariant();
    }
    std::vector<int> expected;
    for (int seq = 100; seq < 400; seq++)
        if (seq % 5 != 0)
            expected.push_back(seq);
    expected.resize(all.size());
    EXPECT_EQ(all, expected);
    EXPECT_GE(all.size(), 236u);   // all but the last few still buffered
    EXPECT_GE(gaps, 55);
}

TEST_F(buffer_fixture, flush_plays_entries_in_buffer_order)
{
    bool gap = false;
    feed(10, gap);
    feed(12, gap);
    feed(14, gap);
    EXPECT_EQ(played(jb.flush_jitter_buffer(decoder, event_pt, 2)), (std::vector<int>{10, 12}));
    EXPECT_EQ(jb.jitter_count, 1u);
    EXPECT_EQ(played(jb.flush_jitter_buffer(decoder, event_pt, 5)), (std::vector<int>{14}));
    EXPECT_EQ(jb.jitter_count, 0u);
    EXPECT_TRUE(jb.flush_jitter_buffer(decoder, event_pt, 1).is_empty());
}

TEST_F(buffer_fixture, codecs_decode_and_others_give_no_audio)
{
    init_codec_table();
    str audio;
    bool gap = false;
    str ulaw(char(0xFF), 80);   // mu-law silence, 10 ms
    jb.run_through_jitter_buffer(decoder, event_pt, 1, codec_pcmu, ulaw, 0, false, audio, gap);
    jb.run_through_jitter_buffer(decoder, event_pt, 2, codec_cn, str(char(40), 1), 0, false, audio, gap);
    EXPECT_EQ(audio.length(), 160);
    jb.run_through_jitter_buffer(decoder, event_pt, 3, codec_none, str("xyz"), 0, false, audio, gap);
    EXPECT_EQ(audio.length(), 160);   // comfort noise: nothing
    jb.run_through_jitter_buffer(decoder, event_pt, 4, codec_pcma, str(char(0xD5), 160), 0, false, audio, gap);
    EXPECT_EQ(audio.length(), 160);   // a payload type without a codec: nothing
    jb.run_through_jitter_buffer(decoder, event_pt, 5, codec_pcma, str(char(0xD5), 160), 0, false, audio, gap);
    EXPECT_EQ(audio.length(), 160 + 320);
    EXPECT_FALSE(gap);
}

TEST_F(buffer_fixture, an_event_gives_its_duration_of_tone_once)
{
    // Key 5 with growing durations and three end packets: 800 samples of
    // tone over all of them, whatever the number of packets.
    str tone;
    int seq = 1;
    for (int duration : {160, 320, 480, 640})
        tone.append(feed_event(seq++, 5, duration, false));
    for (int i = 0; i < 3; i++)
        tone.append(feed_event(seq++, 5, 800, true));
    bool gap = false;
    str audio;
    jb.run_through_jitter_buffer(decoder, event_pt, seq++, codec_l16, numbered(0), 0, false, audio, gap);
    tone.append(audio);   // the voice packet itself stays buffered
    EXPECT_EQ(tone.length(), 1600);
    EXPECT_EQ(jb.event_tone_samples, 800);

    // The tone is that of the key: the in-band detector hears it (with its
    // gain raised, as the generator's level sits at the detector's floor).
    srv_store_setting(37, str("1024"));
    dtmf_forget_gain();
    dtmf_detector detector;
    detector.feed(tone);
    EXPECT_EQ(detector.stable_char(), '5');
    srv_store_setting(37, str());
    dtmf_forget_gain();
}

// A phone that goes on sending voice between the packets of an event (each
// event packet follows a voice packet, the sequence numbers interleaved):
// the event still gives its 800 samples of tone once, not its whole
// duration again after every voice packet, and each voice packet plays.
// The next event, known by its own timestamp, starts its tone from zero.
TEST_F(buffer_fixture, voice_between_the_packets_of_an_event_does_not_repeat_its_tone)
{
    str audio;
    bool gap = false;
    int seq = 1;
    uint32_t time = 8000;
    auto voice = [&] {
        jb.run_through_jitter_buffer(decoder, event_pt, seq, codec_l16, numbered(seq), time, false, audio, gap);
        seq++;
        time += 160;
    };
    uint32_t start = time;
    auto event = [&](int key, int duration, bool end) {
        audio.append(feed_event(seq++, key, duration, end, start));
    };
    for (int duration : {160, 320, 480, 640}) {
        voice();
        event(5, duration, false);
    }
    for (int i = 0; i < 3; i++) {
        voice();
        event(5, 800, true);
    }
    voice();   // stays buffered
    EXPECT_EQ(audio.length(), 800 * 2 + 7 * 2);
    EXPECT_FALSE(gap);

    // The next presses of the same key, with voice around them, are heard
    // whole: one that grows, and a short one of end packets only, twice.
    audio = str();
    start = time;
    for (int duration : {160, 320}) {
        voice();
        event(5, duration, false);
    }
    voice();
    event(5, 320, true);
    for (int press = 0; press < 2; press++) {
        start = time;
        for (int i = 0; i < 3; i++) {
            voice();
            event(5, 160, true);
        }
    }
    voice();
    // The voice packet left buffered before plays here too.
    EXPECT_EQ(audio.length(), (320 + 160 + 160) * 2 + 10 * 2);
    EXPECT_FALSE(gap);
}

TEST_F(buffer_fixture, a_new_event_starts_its_tone_from_zero)
{
    struct row {
        const char* name;
        int second_key;
    };
    for (const row& r : {row{"same key again", 5}, row{"another key", 9}}) {
        jb.clear();
        str first, second;
        int seq = 1;
        for (int duration : {320, 640})
            first.append(feed_event(seq++, 5, duration, false));
        first.append(feed_event(seq++, 5, 640, true));
        first.append(feed_event(seq++, 5, 640, true));
        // No voice in between: the second event follows at once.
        second.append(feed_event(seq++, r.second_key, 160, false));
        second.append(feed_event(seq++, r.second_key, 480, false));
        second.append(feed_event(seq++, r.second_key, 480, true));
        bool gap = false;
        str audio;
        jb.run_through_jitter_buffer(decoder, event_pt, seq++, codec_l16, numbered(0), 0, false, audio, gap);
        second.append(audio);
        EXPECT_EQ(first.length(), 1280) << r.name;
        EXPECT_EQ(second.length(), 960) << r.name;
    }
}

TEST_F(buffer_fixture, event_tone_is_bounded_and_needs_a_learned_payload_type)
{
    // The largest duration gives at most 32 frames per packet.
    str tone = feed_event(1, 1, 65535, false);
    bool gap = false;
    str audio;
    jb.run_through_jitter_buffer(decoder, event_pt, 2, codec_l16, numbered(0), 0, false, audio, gap);
    EXPECT_EQ(audio.length(), 32 * 160);

    // Short payloads read missing bytes as 0: no tone.
    jb.clear();
    audio = str();
    jb.run_through_jitter_buffer(decoder, event_pt, 10, codec_telephone_event, str("\x05"), 0, false, audio, gap);
    jb.run_through_jitter_buffer(decoder, event_pt, 11, codec_l16, numbered(0), 0, false, audio, gap);
    EXPECT_TRUE(audio.is_empty());

    // Before the event payload type is learned an event gives no tone.
    jb.clear();
    audio = str();
    jb.run_through_jitter_buffer(decoder, -1, 20, codec_telephone_event, event_packet(3, 800, false), 0, false, audio,
                                 gap);
    jb.run_through_jitter_buffer(decoder, -1, 21, codec_l16, numbered(0), 0, false, audio, gap);
    EXPECT_TRUE(audio.is_empty());
}
