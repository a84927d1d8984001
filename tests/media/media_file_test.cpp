// The media file thread, its request queue and the WAV cache, run with the
// real thread; this test thread plays the RTP thread's part.
#include <gtest/gtest.h>

#include <atomic>

#include "core/timer.h"
#include "media/media_file_support.h"
#include "support/log_capture.h"

namespace {

class media_file_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        start_log_capture();
        start_media_file_thread_once();
        take_written_events();
        with_srv_lock([] { wav_cache.clear(); });
    }
    void TearDown() override
    {
        ASSERT_TRUE(drive_media_queue());
        with_srv_lock([] { wav_cache.clear(); });
        take_written_events();
        stop_log_capture();
    }
    scratch_folder folder;
};

std::string pattern_bytes(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = char((i * 7 + i / 251) & 0xFF);
    return s;
}

TEST_F(media_file_test, whole_pieces_are_read_on_the_thread_and_cached_whole)
{
    for (int k : {0, 1, 3}) {
        std::string name = "file" + std::to_string(k) + ".wav";
        std::string contents = pattern_bytes(size_t(131072) * size_t(k));
        write_whole(name, contents);
        media_file_io_stats before = media_file_stats();
        with_srv_lock([&] { read_open(to_str(name), false); });
        ASSERT_TRUE(drive_media_queue());
        media_file_io_stats after = media_file_stats();
        // k full reads and one empty read, all on the media file thread.
        EXPECT_EQ(after.reads - before.reads, k + 1) << k;
        EXPECT_EQ(after.foreign_operations, 0);
        EXPECT_EQ(after.last_thread, after.media_thread);
        EXPECT_NE(after.media_thread, 0);
        EXPECT_LE(after.largest_read, 131072);
        with_srv_lock([&] {
            const audio_cache_entry* e = wav_cache_lookup(to_str(name));
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->usage, 1);
            EXPECT_EQ(e->time_to_live, 60);
            EXPECT_EQ(to_std(e->contents), contents);
        });
    }
}

TEST_F(media_file_test, a_missing_or_unconfined_file_is_cached_empty)
{
    for (const char* name : {"missing.wav", "../outside.wav", "/etc/hostname", "a/../../b.wav"}) {
        with_srv_lock([&] { read_open(str(name), true); });
        ASSERT_TRUE(drive_media_queue());
        with_srv_lock([&] {
            const audio_cache_entry* e = wav_cache_lookup(str(name));
            ASSERT_NE(e, nullptr) << name;
            EXPECT_EQ(e->usage, 1);
            EXPECT_EQ(e->time_to_live, 3600);
            EXPECT_TRUE(e->contents.is_empty());
        });
    }
    EXPECT_TRUE(log_has("Media: Reading of file ../outside.wav refused: the name leaves the working directory"));
    EXPECT_TRUE(log_has("Media: Reading of file /etc/hostname refused: the name leaves the working directory"));
}

TEST_F(media_file_test, name_length_limit)
{
    std::string ok(4094, 'n');
    std::string too_long(4095, 'n');
    with_srv_lock([&] {
        read_open(to_str(ok), false);
        read_open(to_str(too_long), false);
    });
    ASSERT_TRUE(drive_media_queue());
    with_srv_lock([&] {
        // The accepted name was handed over (and could not be opened); the
        // one too long was not, and plays as an empty file, so that its
        // player ends rather than waiting for ever.
        EXPECT_NE(wav_cache_lookup(to_str(ok)), nullptr);
        const audio_cache_entry* refused = wav_cache_lookup(to_str(too_long));
        ASSERT_NE(refused, nullptr);
        EXPECT_TRUE(refused->contents.is_empty());
    });
}

TEST_F(media_file_test, requests_without_file_work_complete_in_one_pass)
{
    with_srv_lock([] {
        wav_cache_insert(str("hit.wav"), str("RIFF"), false);
        read_open(str("hit.wav"), false);
        read_close(str("hit.wav"));
        read_close(str("hit.wav"));
        read_close(str("other.wav"));
        audio_flush(str("hit.wav"));
    });
    media_pass();
    with_srv_lock([] {
        EXPECT_TRUE(media_file_queue.empty());
        EXPECT_EQ(wav_cache_lookup(str("hit.wav")), nullptr);
    });
    EXPECT_TRUE(log_has("Media: File other.wav not found in the cache for closing"));
}

TEST_F(media_file_test, a_long_run_of_cache_work_does_not_recurse)
{
    with_srv_lock([] {
        for (int i = 0; i < 200000; i++)
            audio_flush(str("x.wav"));
    });
    media_pass();
    with_srv_lock([] { EXPECT_TRUE(media_file_queue.empty()); });
}

TEST_F(media_file_test, append_piece_limit)
{
    std::string exact = pattern_bytes(131072);
    with_srv_lock([&] {
        append_something(3, str("t"), str("exact.raw"), to_str(exact), wav_codec::raw, true, true, 131072);
        append_something(4, str("u"), str("over.raw"), to_str(pattern_bytes(131073)), wav_codec::raw, true, true,
                         131073);
    });
    ASSERT_TRUE(drive_media_queue());
    EXPECT_EQ(read_whole("exact.raw"), exact);
    EXPECT_FALSE(exists("over.raw"));
    EXPECT_TRUE(log_has("Media: Append request for file over.raw failed because it cannot send 131073 bytes"));
    EXPECT_LE(media_file_stats().largest_write, 131072);
    std::vector<written_event> events = take_written_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].port, "3");
    EXPECT_EQ(events[0].text, "t");
    EXPECT_EQ(events[0].name, "exact.raw");
    EXPECT_EQ(events[0].failed, "");
    EXPECT_EQ(events[1].name, "over.raw");
    EXPECT_EQ(events[1].failed, "true");
}

TEST_F(media_file_test, create_writes_the_header_and_finish_patches_it)
{
    struct row {
        wav_codec codec;
        size_t header;
    } rows[] = {{wav_codec::raw, 0}, {wav_codec::linear, 44}, {wav_codec::linear_stereo, 44},
                {wav_codec::ulaw, 44}, {wav_codec::gsm, 60}};
    for (const row& r : rows) {
        std::string name = "rec" + std::to_string(int(r.codec)) + ".wav";
        std::string a = pattern_bytes(600), b = pattern_bytes(401);
        with_srv_lock([&] {
            append_something(7, str(), to_str(name), to_str(a), r.codec, true, false, 600);
        });
        ASSERT_TRUE(drive_media_queue());
        std::string partial = read_whole(name);
        ASSERT_EQ(partial.size(), r.header + 600);
        EXPECT_EQ(partial.substr(0, r.header), to_std(wav_template(r.codec)));
        EXPECT_TRUE(take_written_events().empty());
        with_srv_lock([&] {
            append_something(7, str(), to_str(name), to_str(b), r.codec, false, true, 1001);
        });
        ASSERT_TRUE(drive_media_queue());
        std::string whole = read_whole(name);
        if (r.header == 0) {
            EXPECT_EQ(whole, a + b);
        } else {
            // 1001 data bytes: a pad byte and the sizes that count it.
            ASSERT_EQ(whole.size(), r.header + 1002);
            EXPECT_EQ(whole.back(), '\0');
            EXPECT_EQ(whole.substr(r.header, 1001), a + b);
            EXPECT_EQ(le32(whole, 4), r.header == 60 ? 1001u + 52 + 1 : 1038u);
            EXPECT_EQ(le32(whole, r.header - 4), 1001u);
            if (r.codec == wav_codec::gsm) {
                EXPECT_EQ(le32(whole, 48), 1001u / 65 * 320);
            }
        }
        std::vector<written_event> events = take_written_events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].port, "7");
        EXPECT_EQ(events[0].name, name);
        EXPECT_EQ(events[0].failed, "");
    }
    EXPECT_TRUE(log_has("Media: File rec7.wav has been written"));
}

TEST_F(media_file_test, a_failed_write_is_reported_as_failed)
{
    // Without create, a missing file is not written, and the finish says so.
    with_srv_lock([] {
        append_something(1, str(), str("absent.wav"), str("abcd"), wav_codec::ulaw, false, true, 4);
    });
    ASSERT_TRUE(drive_media_queue());
    EXPECT_FALSE(exists("absent.wav"));
    std::vector<written_event> events = take_written_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].failed, "true");
    EXPECT_TRUE(log_has("Media: Writing file absent.wav failed", true));

    // An earlier piece lost: the finish is failed although its own write
    // went well.
    with_srv_lock([] {
        append_something(2, str(), str("later.raw"), str("one"), wav_codec::raw, false, false, 3);
    });
    ASSERT_TRUE(drive_media_queue());
    write_whole("later.raw", "");
    with_srv_lock([] {
        append_something(2, str(), str("later.raw"), str("two"), wav_codec::raw, false, true, 6);
    });
    ASSERT_TRUE(drive_media_queue());
    EXPECT_EQ(read_whole("later.raw"), "two");
    events = take_written_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].failed, "true");

    // A new file of the same name starts clean.
    with_srv_lock([] {
        append_something(2, str(), str("later.raw"), str("new"), wav_codec::raw, true, true, 3);
    });
    ASSERT_TRUE(drive_media_queue());
    events = take_written_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].failed, "");

    // Names leaving the working directory are refused.
    with_srv_lock([] {
        append_something(5, str(), str("../escape.wav"), str("x"), wav_codec::raw, true, true, 1);
        append_something(5, str(), str("/tmp/escape.wav"), str("x"), wav_codec::raw, true, true, 1);
    });
    ASSERT_TRUE(drive_media_queue());
    EXPECT_FALSE(exists("../escape.wav"));
    events = take_written_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].failed, "true");
    EXPECT_EQ(events[1].failed, "true");
}

TEST_F(media_file_test, folders_are_made_and_files_renamed_and_deleted)
{
    with_srv_lock([] {
        append_something(0, str(), str("a\\b/c.raw"), str("data"), wav_codec::raw, true, true, 4);
        rename_something(0, str("a/b/c.raw"), str("a/b/d.raw"));
    });
    ASSERT_TRUE(drive_media_queue());
    struct stat st;
    ASSERT_EQ(::stat("a/b", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_FALSE(exists("a/b/c.raw"));
    ASSERT_EQ(::stat("a/b/d.raw", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(read_whole("a/b/d.raw"), "data");

    with_srv_lock([] {
        wav_cache_insert(str("a/b/d.raw"), str("data"), false);
        delete_something(str("a/b/d.raw"), true);
    });
    ASSERT_TRUE(drive_media_queue());
    EXPECT_TRUE(exists("a/b/d.raw"));
    with_srv_lock([] { EXPECT_EQ(wav_cache_lookup(str("a/b/d.raw")), nullptr); });

    with_srv_lock([] {
        delete_something(str("../d.raw"), false);
        rename_something(0, str("a/b/d.raw"), str("../stolen.raw"));
    });
    ASSERT_TRUE(drive_media_queue());
    EXPECT_TRUE(exists("a/b/d.raw"));
    EXPECT_FALSE(exists("../stolen.raw"));

    with_srv_lock([] { delete_something(str("a/b/d.raw"), false); });
    ASSERT_TRUE(drive_media_queue());
    EXPECT_FALSE(exists("a/b/d.raw"));
    EXPECT_EQ(media_file_stats().foreign_operations, 0);
}

TEST_F(media_file_test, appending_to_an_older_recording_covers_its_data)
{
    std::string old_data = pattern_bytes(800);
    write_whole("msg.wav", to_std(make_wav_file(wav_codec::ulaw, to_str(old_data))));
    with_srv_lock([] {
        append_something(0, str(), str("msg.wav"), str("0123456789"), wav_codec::ulaw, false, true, 10);
    });
    ASSERT_TRUE(drive_media_queue());
    std::string whole = read_whole("msg.wav");
    EXPECT_EQ(le32(whole, 40), 810u);
    EXPECT_EQ(whole.substr(44), old_data + "0123456789");
}

// ---- the cache ----

TEST_F(media_file_test, cache_sweep_drops_expired_unused_entries)
{
    with_srv_lock([] {
        wav_cache_insert(str("short.wav"), str("abc"), false);
        wav_cache_insert(str("long.wav"), str("abcd"), true);
        wav_cache_release(str("short.wav"));
        EXPECT_NE(wav_cache_lookup(str("short.wav")), nullptr);   // not expired yet
        // 61 seconds later:
        wav_cache[str("short.wav")].expiry = time_ns(time_ns::now().value - 1000000000);
        wav_cache_release(str("long.wav"));
        EXPECT_EQ(wav_cache_lookup(str("short.wav")), nullptr);
        EXPECT_NE(wav_cache_lookup(str("long.wav")), nullptr);
    });
    EXPECT_TRUE(log_has("Media: Dropping short.wav from cache"));
    EXPECT_FALSE(log_has("Media: Dropping long.wav from cache"));
}

TEST_F(media_file_test, time_to_live_is_fixed_at_creation)
{
    with_srv_lock([] {
        wav_cache_insert(str("l.wav"), str("x"), true);
        wav_cache_insert(str("s.wav"), str("x"), false);
        read_open(str("l.wav"), false);
        read_open(str("s.wav"), true);
    });
    media_pass();
    with_srv_lock([] {
        EXPECT_EQ(wav_cache_lookup(str("l.wav"))->time_to_live, 3600);
        EXPECT_EQ(wav_cache_lookup(str("l.wav"))->usage, 2);
        EXPECT_EQ(wav_cache_lookup(str("s.wav"))->time_to_live, 60);
    });
}

TEST_F(media_file_test, status_and_listing)
{
    EXPECT_EQ(to_std(get_audio_stat()), "WAV cache: 0");
    EXPECT_EQ(to_std(get_cache_filenames()), "[]");
    with_srv_lock([] {
        wav_cache_insert(str("b \"q\".wav"), str("12345"), true);
        wav_cache_insert(str("a.wav"), str("1"), false);
        wav_cache[str("a.wav")].expiry = time_ns(time_ns::now().value - 5000000000);
        wav_cache[str("a.wav")].usage = 2;
    });
    EXPECT_EQ(to_std(get_audio_stat()), "WAV cache: 2");
    auto listing = [](int seconds) {
        return "[{\"name\":\"a.wav\",\"usage\":2,\"duration\":0,\"size\":1},"
               "{\"name\":\"b \\\"q\\\".wav\",\"usage\":1,\"duration\":" +
               std::to_string(seconds) + ",\"size\":5}]";
    };
    // A slow host may let a second pass between the insert and the listing.
    std::string seen = to_std(get_cache_filenames());
    EXPECT_TRUE(seen == listing(3600) || seen == listing(3599)) << seen;
}

// The control half's delete and flush commands, through the command queue.
TEST_F(media_file_test, delete_and_flush_commands)
{
    write_whole("gone.wav", "x");
    write_whole("kept.wav", "y");
    with_srv_lock([] {
        wav_cache_insert(str("kept.wav"), str("y"), false);
        wav_cache_insert(str("flushed.wav"), str("z"), false);
    });
    ctrl_run_mutex.lock("test", 1);
    nastel_post(tlv_encode(cmd_delete_file, tlv_encode(tlv_name, str("gone.wav")) + tlv_encode(16, str("false"))));
    nastel_post(tlv_encode(cmd_delete_file, tlv_encode(tlv_name, str("kept.wav")) + tlv_encode(16, str("true"))));
    nastel_post(tlv_encode(cmd_audio_flush, tlv_encode(53, str("flushed.wav"))));
    ctrl_run_mutex.unlock("test", 2);
    run_posted_commands();
    ASSERT_TRUE(drive_media_queue());
    EXPECT_FALSE(exists("gone.wav"));
    EXPECT_TRUE(exists("kept.wav"));
    with_srv_lock([] {
        EXPECT_EQ(wav_cache_lookup(str("kept.wav")), nullptr);
        EXPECT_EQ(wav_cache_lookup(str("flushed.wav")), nullptr);
    });
}

// The RTP loop sleeps on its timer queue when no call sends; a request
// queued then (from the SIP timer thread) and the thread's completion each
// wake it, so the file is read without any timer.
TEST_F(media_file_test, requests_wake_a_sleeping_rtp_loop)
{
    write_whole("wake.wav", "RIFF....WAVE");
    std::atomic<bool> stop{false};
    std::atomic<bool> entered{false};
    std::thread rtp_loop([&] {
        condition wakeup;
        srv_run_mutex.lock("test_rtp_loop", 1);
        entered = true;
        while (!stop) {
            fd_audio_prepare();
            rtp_timer_queue.run_due(wakeup, &srv_run_mutex, "test_rtp_loop");
        }
        srv_run_mutex.unlock("test_rtp_loop", 4);
        // Before the condition goes: the media file thread may still wake.
        rtp_timer_queue.unregister_wakeup();
    });
    // Let the loop reach its wait first: it holds the lock until then.
    while (!entered)
        std::this_thread::yield();
    with_srv_lock([] {});
    with_srv_lock([] { read_open(str("wake.wav"), false); });
    bool cached = false;
    for (int i = 0; i < 120000 && !cached; i++) {
        with_srv_lock([&] { cached = wav_cache_lookup(str("wake.wav")) != nullptr; });
        if (!cached)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(cached);
    stop = true;
    rtp_timer_queue.trigger_wakeup();
    rtp_loop.join();
}

}  // namespace

namespace {

// Cache work with nothing queued before it is done at once, with no pass
// of the RTP loop; behind a queued request it waits its turn, in order.
TEST_F(media_file_test, cache_work_with_nothing_queued_is_done_at_once)
{
    with_srv_lock([] {
        wav_cache_insert(str("kept.wav"), str("RIFF"), false);
        read_open(str("kept.wav"), false);
        EXPECT_TRUE(media_file_queue.empty());
        EXPECT_EQ(wav_cache_lookup(str("kept.wav"))->usage, 2);
        read_close(str("kept.wav"));
        EXPECT_TRUE(media_file_queue.empty());
        EXPECT_EQ(wav_cache_lookup(str("kept.wav"))->usage, 1);

        // An open that needs the file goes first: the rest queue behind it.
        read_open(str("absent.wav"), false);
        read_open(str("kept.wav"), false);
        read_close(str("kept.wav"));
        ASSERT_EQ(media_file_queue.size(), 3u);
        EXPECT_EQ(media_file_queue[1].type, media_file_op::read_open);
        EXPECT_EQ(media_file_queue[2].type, media_file_op::read_close);
        EXPECT_EQ(wav_cache_lookup(str("kept.wav"))->usage, 1);
    });
    ASSERT_TRUE(drive_media_queue());
    with_srv_lock([] {
        EXPECT_EQ(wav_cache_lookup(str("kept.wav"))->usage, 1);
        ASSERT_NE(wav_cache_lookup(str("absent.wav")), nullptr);
    });
}

}  // namespace
