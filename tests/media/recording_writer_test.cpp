// The recording writer, through the real media file thread, checked with
// sox and ffmpeg.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "media/media_file_support.h"
#include "media/media_tools.h"
#include "media/recording_writer.h"
#include "support/log_capture.h"
#include "support/missing_tool.h"

namespace {

class recording_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        start_log_capture();
        start_media_file_thread_once();
        ASSERT_TRUE(drive_media_queue());
        take_written_events();
    }
    void TearDown() override
    {
        ASSERT_TRUE(drive_media_queue());
        take_written_events();
        stop_log_capture();
    }
    scratch_folder folder;
};

// One 10 ms chunk (80 samples) of a tone, or of stereo pairs.
str tone_chunk(int index, int channels)
{
    str out;
    unsigned char* p = out.writable(160 * channels);
    for (int i = 0; i < 80; i++) {
        double t = (index * 80 + i) / 8000.0;
        int16_t v = int16_t(8000 * std::sin(2 * M_PI * 440 * t));
        for (int c = 0; c < channels; c++) {
            int16_t s = c == 0 ? v : int16_t(-v);
            std::memcpy(p + 2 * (i * channels + c), &s, 2);
        }
    }
    return out;
}

str filled_chunk(int value) { return str(static_cast<unsigned char>(value), 160); }

// What ffmpeg says when it decodes a file, less its note that a plain
// 16-byte format chunk carries no channel mask (the layout these files must
// keep).
std::string ffmpeg_warnings(const std::string& path, int& status)
{
    std::string out = run_command("ffmpeg -nostdin -v warning -i '" + path + "' -f null - 2>&1", status);
    std::string kept, line;
    for (char c : out) {
        line += c;
        if (c != '\n')
            continue;
        if (line.rfind("Guessed Channel Layout", 0) != 0)
            kept += line;
        line.clear();
    }
    return kept + line;
}

void record(record_file& r, int chunks, int channels)
{
    with_srv_lock([&] {
        for (int i = 0; i < chunks; i++)
            r.write(tone_chunk(i, channels));
    });
}

TEST_F(recording_test, the_start_is_dropped_and_the_rest_delayed)
{
    record_file r;
    with_srv_lock([&] { r.open(4, str("d.raw"), wav_codec::linear, 0, false); });
    for (int i = 1; i <= 15; i++) {
        with_srv_lock([&] { r.write(filled_chunk(i)); });
        if (i <= 2) {
            EXPECT_TRUE(r.delay.empty()) << i;
        }
        if (i < 15) {
            EXPECT_EQ(r.total, 0) << i;
        }
    }
    EXPECT_EQ(r.total, 160);
    EXPECT_EQ(r.delay.size(), 12u);
    // The third chunk is the first in the file.
    EXPECT_EQ(to_std(r.pending), to_std(filled_chunk(3)));
    with_srv_lock([&] { r.close(); });
    ASSERT_TRUE(drive_media_queue());
    std::string whole = read_whole("d.raw");
    ASSERT_EQ(whole.size(), 44u + 160);
    EXPECT_EQ(le32(whole, 40), 160u);
    std::vector<written_event> events = take_written_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].port, "4");
    EXPECT_EQ(events[0].failed, "");
}

TEST_F(recording_test, the_longest_recording_is_kept_to_its_limit)
{
    record_file r;
    with_srv_lock([&] { r.open(1, str("limit.wav"), wav_codec::ulaw, 1, false); });
    record(r, 300, 1);
    EXPECT_EQ(r.units, 100);
    with_srv_lock([&] { r.close(); });
    ASSERT_TRUE(drive_media_queue());
    std::string whole = read_whole("limit.wav");
    EXPECT_EQ(le32(whole, 40), 8000u);
    EXPECT_EQ(whole.size(), 44u + 8000);
}

TEST_F(recording_test, gsm_recordings_hold_whole_blocks)
{
    record_file r;
    with_srv_lock([&] { r.open(1, str("g.wav"), wav_codec::gsm, 0, false); });
    record(r, 300, 1);
    with_srv_lock([&] { r.close(); });
    ASSERT_TRUE(drive_media_queue());
    std::string whole = read_whole("g.wav");
    // 298 chunks kept, 12 still delayed at close: 286 x 80 samples, 71 blocks.
    EXPECT_EQ(le32(whole, 56), 71u * 65);
    EXPECT_EQ(le32(whole, 48), 71u * 320);
    EXPECT_EQ(whole.size(), 60u + 71 * 65 + 1);
}

TEST_F(recording_test, a_final_name_renames_once_the_file_is_written)
{
    record_file r, same;
    with_srv_lock([&] {
        r.open(1, str("tmp/rec.wav"), wav_codec::ulaw, 0, false);
        r.set_final_name(str("final/rec.wav"));
        same.open(2, str("same.wav"), wav_codec::ulaw, 0, false);
        same.set_final_name(str("same.wav"));
    });
    record(r, 50, 1);
    with_srv_lock([&] {
        r.close();
        same.close();
        int renames = 0;
        for (const media_file_request& q : media_file_queue)
            renames += q.type == media_file_op::rename;
        EXPECT_EQ(renames, 1);
    });
    // The final folder does not exist: the rename fails and says so.
    ASSERT_TRUE(drive_media_queue());
    EXPECT_TRUE(exists("tmp/rec.wav"));
    EXPECT_TRUE(log_has("Media: Renaming file tmp/rec.wav to final/rec.wav failed", true));
    EXPECT_TRUE(exists("same.wav"));
}

TEST_F(recording_test, large_recordings_go_in_pieces)
{
    record_file r;
    with_srv_lock([&] { r.open(1, str("big.wav"), wav_codec::linear, 0, false); });
    int chunks = 0;
    bool handed = false;
    while (!handed && chunks < 2000) {
        with_srv_lock([&] {
            r.write(tone_chunk(chunks++, 1));
            handed = !media_file_queue.empty();
        });
    }
    ASSERT_TRUE(handed);
    with_srv_lock([&] {
        const media_file_request& q = media_file_queue.back();
        EXPECT_GT(q.data.length(), 126976);
        EXPECT_LE(q.data.length(), 131072);
        EXPECT_TRUE(q.create);
        EXPECT_FALSE(q.finish);
        EXPECT_FALSE(r.create);
        r.close();
        EXPECT_TRUE(media_file_queue.back().finish);
        EXPECT_FALSE(media_file_queue.back().create);
    });
    ASSERT_TRUE(drive_media_queue());
    EXPECT_LE(media_file_stats().largest_write, 131072);
    EXPECT_EQ(media_file_stats().foreign_operations, 0);
}

TEST_F(recording_test, a_recording_appended_to_a_message_keeps_both)
{
    std::string old_data(100, '\x55');
    write_whole("vm.wav", to_std(make_wav_file(wav_codec::ulaw, to_str(old_data))));
    record_file r;
    with_srv_lock([&] { r.open(1, str("vm.wav"), wav_codec::ulaw, 1, true); });
    record(r, 200, 1);
    with_srv_lock([&] { r.close(); });
    ASSERT_TRUE(drive_media_queue());
    std::string whole = read_whole("vm.wav");
    EXPECT_EQ(whole.size(), 44u + 100 + 8000);
    EXPECT_EQ(le32(whole, 40), 8100u);
    EXPECT_EQ(whole.substr(44, 100), old_data);
    EXPECT_EQ(whole.find("RIFF", 4), std::string::npos);

    // Without an older file the recording starts one, header first.
    record_file fresh;
    with_srv_lock([&] { fresh.open(1, str("new.wav"), wav_codec::ulaw, 1, true); });
    record(fresh, 200, 1);
    with_srv_lock([&] { fresh.close(); });
    ASSERT_TRUE(drive_media_queue());
    whole = read_whole("new.wav");
    EXPECT_EQ(whole.size(), 44u + 8000);
    EXPECT_EQ(whole.substr(0, 4), "RIFF");
    EXPECT_EQ(le32(whole, 40), 8000u);
}

TEST_F(recording_test, an_empty_recording_is_still_a_file)
{
    record_file r;
    with_srv_lock([&] {
        r.open(1, str("empty.wav"), wav_codec::gsm, 0, false);
        r.close();
    });
    ASSERT_TRUE(drive_media_queue());
    std::string whole = read_whole("empty.wav");
    ASSERT_EQ(whole.size(), 60u);
    EXPECT_EQ(le32(whole, 56), 0u);
}

TEST_F(recording_test, codec_names)
{
    EXPECT_EQ(recording_codec_of(str("true")), wav_codec::gsm);
    EXPECT_EQ(recording_codec_of(str("gsm")), wav_codec::gsm);
    EXPECT_EQ(recording_codec_of(str("linear")), wav_codec::linear);
    EXPECT_EQ(recording_codec_of(str("linear2")), wav_codec::linear_stereo);
    EXPECT_EQ(recording_codec_of(str("")), wav_codec::ulaw);
    EXPECT_EQ(recording_codec_of(str("pcmu")), wav_codec::ulaw);
}

// Every layout the writer makes is read by sox and ffmpeg as it says.
TEST_F(recording_test, recordings_pass_sox_and_ffmpeg)
{
    if (!have_tool("soxi") || !have_tool("ffmpeg"))
        SKIP_FOR_MISSING_TOOL() << "sox or ffmpeg missing";
    struct row {
        wav_codec codec;
        int channels;
        const char* encoding;
        long samples;
    } rows[] = {
        {wav_codec::ulaw, 1, "u-law", 286 * 80},
        {wav_codec::linear, 1, "Signed Integer PCM", 286 * 80},
        {wav_codec::linear_stereo, 2, "Signed Integer PCM", 286 * 80},
        {wav_codec::gsm, 1, "GSM", 71 * 320},
    };
    for (const row& r : rows) {
        std::string name = "rec" + std::to_string(int(r.codec)) + ".wav";
        record_file w;
        with_srv_lock([&] { w.open(9, to_str(name), r.codec, 0, false); });
        record(w, 300, r.channels);
        with_srv_lock([&] { w.close(); });
        ASSERT_TRUE(drive_media_queue());
        std::string path = folder.path + "/" + name;
        int status = 0;
        std::string info;
        for (const char* option : {"-r", "-c", "-s", "-e"})
            info += run_command(std::string("soxi ") + option + " '" + path + "' 2>&1", status);
        // Stereo chunks hold 320 bytes: one is dropped and six are delayed.
        long samples = r.channels == 2 ? 293 * 80 : r.samples;
        EXPECT_EQ(status, 0) << info;
        EXPECT_EQ(info, "8000\n" + std::to_string(r.channels) + "\n" + std::to_string(samples) + "\n" +
                            r.encoding + "\n")
            << name;
        std::string sox = run_command("sox -V2 '" + path + "' -n 2>&1", status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(sox, "") << name;
        std::string ff = ffmpeg_warnings(path, status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(ff, "") << name;
    }
}

TEST_F(recording_test, an_odd_data_part_is_padded_and_read_by_sox)
{
    if (!have_tool("soxi") || !have_tool("ffmpeg"))
        SKIP_FOR_MISSING_TOOL() << "sox or ffmpeg missing";
    std::string data(1001, '\x7f');
    with_srv_lock([&] { append_something(0, str(), str("odd.wav"), to_str(data), wav_codec::ulaw, true, true, 1001); });
    ASSERT_TRUE(drive_media_queue());
    std::string whole = read_whole("odd.wav");
    ASSERT_EQ(whole.size(), 44u + 1002);
    EXPECT_EQ(le32(whole, 4), 1038u);
    EXPECT_EQ(le32(whole, 40), 1001u);
    int status = 0;
    std::string path = folder.path + "/odd.wav";
    EXPECT_EQ(run_command("soxi -s '" + path + "' 2>&1", status), "1001\n");
    EXPECT_EQ(run_command("sox -V2 '" + path + "' -n 2>&1", status), "");
    EXPECT_EQ(ffmpeg_warnings(path, status), "");
}

}  // namespace
