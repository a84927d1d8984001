// The audio player and the music-on-hold source, on files put in the WAV
// cache and on files sox made, read through the media file thread.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/codec.h"
#include "crypto/hash.h"
#include "media/audio_player.h"
#include "media/media_file_support.h"
#include "media/media_tools.h"
#include "server/settings.h"
#include "support/log_capture.h"
#include "support/missing_tool.h"
#include "system/registry.h"
#include "system/startup_state.h"

namespace {

class audio_player_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        start_log_capture();
        start_media_file_thread_once();
        ASSERT_TRUE(drive_media_queue());
        with_srv_lock([] {
            wav_cache.clear();
            audio_source_positions.clear();
        });
    }
    void TearDown() override
    {
        ASSERT_TRUE(drive_media_queue());
        with_srv_lock([] { wav_cache.clear(); });
        stop_log_capture();
    }
    scratch_folder folder;
};

// A mono linear file whose sample i is i (mod 32768).
str counting_file(int samples)
{
    str data;
    unsigned char* p = data.writable(2 * samples);
    for (int i = 0; i < samples; i++) {
        int16_t v = int16_t(i & 0x7FFF);
        std::memcpy(p + 2 * i, &v, 2);
    }
    return make_wav_file(wav_codec::linear, data);
}

int16_t sample_at(const str& audio, int i)
{
    int16_t v;
    std::memcpy(&v, audio.bytes() + 2 * i, 2);
    return v;
}

// Reads 160 bytes at a time until the end; the number of full reads.
int reads_until_end(audio_player& p, str* all = nullptr)
{
    int n = 0;
    for (;;) {
        str got;
        with_srv_lock([&] { got = p.read(160); });
        if (got.is_empty())
            return n;
        EXPECT_EQ(got.length(), 160);
        if (all)
            all->append(got);
        if (++n > 100000)
            return n;
    }
}

bool all_zero(const str& s)
{
    for (int i = 0; i < s.length(); i++)
        if (s.at(i))
            return false;
    return true;
}

TEST_F(audio_player_test, silence_by_tenths_of_a_second)
{
    audio_player p;
    str all;
    with_srv_lock([&] { p.open(str("space30"), false); });
    EXPECT_EQ(to_std(p.name), "space");
    EXPECT_EQ(reads_until_end(p, &all), 300);
    EXPECT_EQ(all.length(), 48000);
    EXPECT_TRUE(all_zero(all));
    // "space" alone or with 0 is a file name.
    for (const char* name : {"space", "space0"}) {
        with_srv_lock([&] {
            p.open(str(name), false);
            EXPECT_EQ(to_std(p.name), name);
            EXPECT_EQ(media_file_queue.back().name, str(name));
        });
    }
    with_srv_lock([&] { p.close(); });
}

TEST_F(audio_player_test, dtmf_tones)
{
    struct row {
        const char* name;
        int key;
        int bytes;
    } rows[] = {{"dtmf:5", 5, 16000}, {"dtmf:#:200", 11, 3200}, {"dtmf:*", 10, 16000}};
    for (const row& r : rows) {
        audio_player p;
        str all;
        with_srv_lock([&] { p.open(str(r.name), false); });
        EXPECT_EQ(p.key, r.key);
        reads_until_end(p, &all);
        EXPECT_EQ(all.length(), r.bytes) << r.name;
        dtmf_generator g;
        str expected;
        while (expected.length() < r.bytes)
            expected.append(g.next_10ms(r.key));
        EXPECT_EQ(to_std(all), to_std(expected)) << r.name;
        with_srv_lock([&] { p.close(); });
    }
    with_srv_lock([] { EXPECT_TRUE(media_file_queue.empty()); });
}

TEST_F(audio_player_test, synthesised_speech_by_installed_language)
{
    with_srv_lock([] {
        srv_store_setting(setting::languages_audio, str("en de"));
        srv_store_setting(setting::languages_tones, str("en"));
    });
    str text("Hello / world");
    str encoded = base64_encode(text, 0);
    audio_player p;
    with_srv_lock([&] { p.open(str("$s/en/") + encoded, false); });
    EXPECT_EQ(to_std(p.name), "audio_en/synth/" + to_std(md5_hex(text)) + ".wav");
    for (const char* language : {"fr", "..", "en\\..", ""}) {
        with_srv_lock([&] { p.open(str("$s/") + str(language) + str("/") + encoded, false); });
        EXPECT_FALSE(p.is_open()) << language;
    }
    EXPECT_TRUE(log_has("Media: Speech file in language fr refused: not an installed language"));
    with_srv_lock([&] { p.open(str("$s/en"), false); });
    EXPECT_FALSE(p.is_open());
    with_srv_lock([&] { p.open(str(), false); });
    EXPECT_TRUE(log_has("Media: Trying to open file without filename"));
}

TEST_F(audio_player_test, speed_forwards_and_backwards)
{
    with_srv_lock([] { wav_cache_insert(str("ten.wav"), counting_file(80000), false); });
    audio_player p;
    str first;
    with_srv_lock([&] {
        p.open(str("ten.wav"), false);
        first = p.read(160);   // loading the file sets the speed to 1
        p.set_speed(2);
    });
    EXPECT_EQ(first.length(), 160);
    // 10 seconds at double speed: 5 seconds of requests.
    EXPECT_EQ(reads_until_end(p), 500);

    with_srv_lock([&] {
        p.open(str("ten.wav"), false);
        str first = p.read(160);
        first = p.read(160);
        p.skip_ms(1000);
        EXPECT_EQ(p.position_ms(), 1020);
        p.set_speed(-1);
    });
    str back;
    int n = 0;
    while (n++ < 200) {
        str got;
        with_srv_lock([&] { got = p.read(160); });
        back = got;
        if (p.speed == 0)
            break;
    }
    EXPECT_EQ(p.position, 0);
    str after;
    with_srv_lock([&] { after = p.read(160); });
    EXPECT_EQ(after.length(), 160);
    EXPECT_TRUE(all_zero(after));
    with_srv_lock([&] { p.close(); });
}

TEST_F(audio_player_test, a_file_not_yet_cached_plays_zeros_then_starts)
{
    write_whole("late.wav", to_std(counting_file(800)));
    audio_player p;
    with_srv_lock([&] { p.open(str("late.wav"), false); });
    str first;
    with_srv_lock([&] { first = p.read(160); });
    EXPECT_EQ(first.length(), 160);
    EXPECT_TRUE(all_zero(first));
    ASSERT_TRUE(drive_media_queue());
    str got;
    with_srv_lock([&] { got = p.read(160); });
    ASSERT_EQ(got.length(), 160);
    EXPECT_EQ(sample_at(got, 0), 0);
    EXPECT_EQ(sample_at(got, 79), 79);
    EXPECT_EQ(p.length_ms(), 100);
    // With nothing queued, the close gives its cache entry back at once.
    with_srv_lock([&] {
        p.close();
        EXPECT_TRUE(media_file_queue.empty());
        const audio_cache_entry* e = wav_cache_lookup(str("late.wav"));
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->usage, 0);
    });
}

TEST_F(audio_player_test, gsm_and_ulaw_files)
{
    str samples;
    for (int i = 0; i < 3200; i++) {
        int16_t v = int16_t(6000 * std::sin(i * 0.3));
        samples.append_bytes(&v, 2);
    }
    with_srv_lock([&] {
        wav_cache_insert(str("g.wav"), make_wav_file(wav_codec::gsm, encode_gsm_wav49(samples)), false);
        str ulaw;
        for (int b = 0; b < 256; b++)
            ulaw.append_char(char(b));
        wav_cache_insert(str("u.wav"), make_wav_file(wav_codec::ulaw, ulaw), false);
    });
    audio_player g, u;
    str all;
    with_srv_lock([&] { g.open(str("g.wav"), false); });
    // 10 blocks: 6400 bytes in 40 requests.
    EXPECT_EQ(reads_until_end(g, &all), 40);
    EXPECT_EQ(to_std(all), to_std(decode_wav_to_linear(make_wav_file(wav_codec::gsm, encode_gsm_wav49(samples)),
                                                       1 << 20).samples));
    EXPECT_EQ(g.length_ms(), 400);
    all.clear();
    with_srv_lock([&] { u.open(str("u.wav"), false); });
    EXPECT_EQ(reads_until_end(u, &all), 3);
    for (int b = 0; b < 240; b++)
        EXPECT_EQ(sample_at(all, b), wav_ulaw_sample(uint8_t(b)));
    with_srv_lock([&] {
        g.close();
        u.close();
    });
}

TEST_F(audio_player_test, damaged_and_unplayable_files_end_at_once)
{
    str good = counting_file(800);
    str cut = good.left(100);   // data chunk runs past the end
    str adpcm = good;
    adpcm.set_at(20, 2);
    adpcm.set_at(22, 2);
    str not_wav("RIFX....WAVE");
    with_srv_lock([&] {
        wav_cache_insert(str("cut.wav"), cut, false);
        wav_cache_insert(str("adpcm.wav"), adpcm, false);
        wav_cache_insert(str("text.wav"), not_wav, false);
    });
    audio_player p;
    with_srv_lock([&] { p.open(str("cut.wav"), false); });
    EXPECT_EQ(reads_until_end(p), 0);   // 56 bytes of data: not one read
    EXPECT_TRUE(log_has("Media: File cut.wav has a chunk running past its end"));
    for (const char* name : {"adpcm.wav", "text.wav"}) {
        with_srv_lock([&] { p.open(str(name), false); });
        EXPECT_EQ(reads_until_end(p), 0) << name;
    }
    with_srv_lock([&] { p.close(); });
}

TEST_F(audio_player_test, sox_files_of_other_rates_and_channels_play_after_a_log_line)
{
    if (!have_tool("sox"))
        SKIP_FOR_MISSING_TOOL() << "sox missing";
    int status = 0;
    run_command("sox -n -r 16000 -c 1 -b 16 -e signed-integer hi.wav synth 1 sine 440 2>&1", status);
    run_command("sox -n -r 8000 -c 2 -b 16 -e signed-integer st.wav synth 1 sine 440 2>&1", status);
    run_command("sox -n -r 8000 -c 1 -e u-law mu.wav synth 1 sine 440 2>&1", status);
    with_srv_lock([] {
        read_open(str("hi.wav"), false);
        read_open(str("st.wav"), false);
        read_open(str("mu.wav"), false);
    });
    ASSERT_TRUE(drive_media_queue());
    audio_player p;
    with_srv_lock([&] { p.open(str("hi.wav"), false); });
    EXPECT_EQ(reads_until_end(p), 200);   // 32000 bytes read as 8000 Hz
    EXPECT_TRUE(log_has("Media: File hi.wav has a sampling rate of 16000 (should be 8000)"));
    with_srv_lock([&] { p.open(str("st.wav"), false); });
    EXPECT_EQ(reads_until_end(p), 200);
    EXPECT_TRUE(log_has("Media: File st.wav has 2 channels (should be 1)"));
    with_srv_lock([&] { p.open(str("mu.wav"), false); });
    EXPECT_EQ(reads_until_end(p), 100);
    with_srv_lock([&] { p.close(); });
}

// ---- the music-on-hold source ----

TEST_F(audio_player_test, source_starts_where_the_key_stopped)
{
    with_srv_lock([] { wav_cache_insert(str("moh.wav"), counting_file(8000), true); });
    audio_source a, b;
    with_srv_lock([&] {
        a.open(7, str("moh.wav"), str("begin"));
        for (int i = 0; i < 30; i++)
            EXPECT_EQ(a.get(160).length(), 160);
        a.close();
    });
    int stopped = audio_source_positions[7];
    EXPECT_GT(stopped, 0);
    str first, second;
    with_srv_lock([&] {
        b.open(7, str("moh.wav"), str("last"));
        // The first request loads the file and plays it as it comes; the
        // start is made once the file is ready.
        first = b.get(160);
        second = b.get(160);
    });
    EXPECT_EQ(sample_at(first, 0), 0);
    EXPECT_EQ(sample_at(second, 0), 80 + stopped * 8);
    // Past the end the file starts again at 0.
    bool wrapped = false;
    for (int i = 0; i < 200 && !wrapped; i++) {
        str got;
        with_srv_lock([&] { got = b.get(160); });
        wrapped = sample_at(got, 0) == 0;
    }
    EXPECT_TRUE(wrapped);
    EXPECT_EQ(audio_source_positions[7], 0);
    with_srv_lock([&] { b.close(); });
}

TEST_F(audio_player_test, synchronised_start_and_exact_lengths)
{
    with_srv_lock([] { wav_cache_insert(str("sync.wav"), counting_file(8000), true); });
    audio_source s, missing;
    str got;
    int64_t before = 0, after = 0;
    with_srv_lock([&] {
        s.open(1, str("sync.wav"), str());
        s.get(160);   // loads the file
        before = (time_ns::now().value - process_start_time.value) / 10000000;
        got = s.get(160);
        after = (time_ns::now().value - process_start_time.value) / 10000000;
        EXPECT_EQ(to_std(s.mode), "false");
        missing.open(2, str("nothing.wav"), str("begin"));
        for (int len : {160, 7, 0, 320})
            EXPECT_EQ(missing.get(len).length(), len);
    });
    ASSERT_EQ(got.length(), 160);
    // The place follows the process clock: a one-second file in 10 ms steps,
    // skipped from where the loading read left it (10 ms in).
    // A skip to the last step runs into the end and starts the file again.
    int first = sample_at(got, 0);
    int step = first == 0 ? 99 : (first - 80) / 80;
    EXPECT_EQ(first % 80, 0);
    EXPECT_LE((step - before % 100 + 100) % 100, after - before);
    with_srv_lock([&] {
        s.close();
        missing.close();
    });
}

}  // namespace
