// Play files, music on hold, recordings and the state copy of a call port,
// through the port's audio source and the real media file thread; files
// written are read back with sox.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "call_port_fixture.h"
#include "core/tlv_message.h"
#include "media/audio_player.h"
#include "media/call_port.h"
#include "server/media_file_commands.h"
#include "media/codec_table.h"
#include "media/media_file_support.h"
#include "media/media_tools.h"
#include "media/packet_capture.h"
#include "media/port_audio_source.h"
#include "media/port_passthrough.h"
#include "media/port_playback.h"
#include "media/rtp_destinations.h"
#include "media/rtp_send.h"
#include "media/wav_format.h"
#include "system/bridge/srv_catalogue.h"
#include "system/threads.h"

namespace {

struct run_lock {
    run_lock() { srv_run_mutex.lock("port_playback_test", 1); }
    ~run_lock() { srv_run_mutex.unlock("port_playback_test", 2); }
};

const str loopback4("\x7f\x00\x00\x01", 4);

call_port& set_up(int index, const char* call_id)
{
    call_port& p = *get_call_port(index);
    p.index = index;
    setup_call_port(p, str(call_id));
    return p;
}

// A mono linear WAV file whose sample i is start + i.
void write_counting_wav(const char* name, int samples, int start)
{
    str data;
    unsigned char* p = data.writable(2 * samples);
    for (int i = 0; i < samples; i++) {
        const int16_t v = int16_t(start + i);
        std::memcpy(p + 2 * i, &v, 2);
    }
    const str file = make_wav_file(wav_codec::linear, data);
    write_bytes(name, std::string(file.data(), size_t(file.length())));
}

int16_t sample(const str& frame, int i)
{
    int16_t v;
    std::memcpy(&v, frame.bytes() + 2 * i, 2);
    return v;
}

str constant_frame(int16_t v)
{
    str out;
    unsigned char* p = out.writable(frame_bytes);
    for (int i = 0; i < frame_samples; i++)
        std::memcpy(p + 2 * i, &v, 2);
    return out;
}

// The playback-end events posted since the last look: their play lists.
std::vector<std::string> playback_ends(int port)
{
    std::vector<std::string> out;
    for (const str& e : take_events()) {
        int tag = 0;
        str value;
        if (decode_event(e, tag, value) && tag == evt_playback_end &&
            tlv_element(value, tlv_port_number) == str(int64_t(port), 1))
            out.push_back(text_of(tlv_element(value, 53)));
    }
    return out;
}

// Lets the media file thread load what the players asked for.
void load_files()
{
    ASSERT_TRUE(drive_media_queue());
}

class port_playback_test : public call_port_test {
protected:
    void SetUp() override
    {
        call_port_test::SetUp();
        start_media_file_thread_once();
        ASSERT_TRUE(drive_media_queue());
        take_written_events();
        with_srv_lock([] {
            wav_cache.clear();
            audio_source_positions.clear();
        });
    }
    void TearDown() override
    {
        with_srv_lock([] {
            media_clock_timer.clear();
            media_clock_due.reset();
        });
        free_every_port();
        ASSERT_TRUE(drive_media_queue());
        take_written_events();
        with_srv_lock([] { wav_cache.clear(); });
        call_port_test::TearDown();
    }
    scratch_folder folder;
};

}  // namespace

TEST_F(port_playback_test, a_file_plays_into_the_frames_and_reports_its_end)
{
    write_counting_wav("p1.wav", 800, 100);
    call_port* p = nullptr;
    with_srv_lock([&] {
        p = &set_up(400, "play@h");
        p->state_code = 183;   // early media: plays at once
        p->report_play_end = true;
        p->set_play_file(str("p1.wav"), false);
        EXPECT_TRUE(p->is_playing());
        EXPECT_FALSE(p->play_end_pending);
    });
    load_files();
    run_lock lock;
    // The first frame only makes the port ready.
    EXPECT_EQ(sample(get_10ms(*p, codec_internal), 0), 0);
    EXPECT_TRUE(p->play_ready);
    for (int f = 0; f < 10; f++) {
        const str frame = get_10ms(*p, codec_internal);
        ASSERT_EQ(frame.length(), frame_bytes);
        EXPECT_EQ(sample(frame, 0), 100 + 80 * f);
        EXPECT_EQ(sample(frame, 79), 100 + 80 * f + 79);
    }
    EXPECT_TRUE(playback_ends(400).empty());
    EXPECT_EQ(sample(get_10ms(*p, codec_internal), 0), 0);
    EXPECT_EQ(playback_ends(400), (std::vector<std::string>{"p1.wav"}));
    EXPECT_FALSE(p->is_playing());
    EXPECT_TRUE(p->play_list.is_empty());
    // Nothing more is reported.
    get_10ms(*p, codec_internal);
    EXPECT_TRUE(playback_ends(400).empty());
}

TEST_F(port_playback_test, after_the_answer_a_prompt_waits_for_the_peer_or_50_packets)
{
    write_counting_wav("w.wav", 800, 1);
    call_port* p = nullptr;
    with_srv_lock([&] {
        p = &set_up(401, "wait@h");
        p->state_code = 200;
        p->set_play_file(str("w.wav"), false);
    });
    load_files();
    run_lock lock;
    p->packets_sent = 50;
    EXPECT_EQ(sample(get_10ms(*p, codec_internal), 0), 0);
    EXPECT_FALSE(p->play_ready);
    p->packets_sent = 51;
    get_10ms(*p, codec_internal);
    EXPECT_TRUE(p->play_ready);
    EXPECT_EQ(sample(get_10ms(*p, codec_internal), 0), 1);
}

TEST_F(port_playback_test, a_looped_list_plays_both_files_reports_and_starts_again)
{
    write_counting_wav("a.wav", 160, 1000);
    write_counting_wav("b.wav", 160, 2000);
    // Held open, the two files stay loaded in the cache, so each opens
    // ready in the frame that needs it.
    audio_player keep_a, keep_b;
    with_srv_lock([&] {
        keep_a.open(str("a.wav"), false);
        keep_b.open(str("b.wav"), false);
    });
    load_files();
    call_port* p = nullptr;
    with_srv_lock([&] {
        p = &set_up(402, "loop@h");
        p->state_code = 183;
        p->report_play_end = true;
        p->play_loop = true;
        p->set_play_file(str("a.wav  b.wav"), false);
        EXPECT_EQ(p->play_queue.size(), 1u);
        // The same text again does not restart the list.
        p->set_play_file(str("a.wav  b.wav"), false);
        EXPECT_EQ(p->play_queue.size(), 1u);
    });
    load_files();
    std::vector<int> firsts;
    std::vector<size_t> ends;
    run_lock lock;
    get_10ms(*p, codec_internal);   // ready
    for (int f = 0; f < 7; f++) {
        firsts.push_back(sample(get_10ms(*p, codec_internal), 0));
        ends.push_back(playback_ends(402).size());
    }
    // a (two frames), b (two frames), a again: each file's first frame comes
    // in the frame that found the previous one's end; the end of the list is
    // reported once, in the frame that starts it again.
    EXPECT_EQ(firsts, (std::vector<int>{1000, 1080, 2000, 2080, 1000, 1080, 2000}));
    EXPECT_EQ(ends, (std::vector<size_t>{0, 0, 0, 0, 1, 0, 0}));
    EXPECT_TRUE(p->is_playing());
    EXPECT_EQ(p->play_list, str("a.wav  b.wav"));
    keep_a.close();
    keep_b.close();
}

TEST_F(port_playback_test, a_first_name_that_cannot_open_reports_the_end_at_once)
{
    run_lock lock;
    call_port& p = set_up(403, "fail@h");
    p.report_play_end = true;
    // A speech file in a language that is not installed is refused.
    p.set_play_file(str("$s/zz/aGVsbG8= next.wav"), false);
    EXPECT_FALSE(p.is_playing());
    EXPECT_TRUE(p.play_end_pending);
    EXPECT_EQ(p.play_queue.size(), 1u);
    get_10ms(p, codec_internal);
    EXPECT_FALSE(p.play_end_pending);
    EXPECT_EQ(playback_ends(403), (std::vector<std::string>{"$s/zz/aGVsbG8= next.wav"}));
    // The empty text stops playing.
    p.set_play_file(str(""), false);
    EXPECT_TRUE(p.play_list.is_empty());
    EXPECT_TRUE(p.play_queue.empty());
}

TEST_F(port_playback_test, a_list_whose_files_are_all_missing_ends_as_if_played)
{
    call_port* p = nullptr;
    with_srv_lock([&] {
        p = &set_up(404, "missing@h");
        p->state_code = 183;
        p->report_play_end = true;
        p->set_play_file(str("gone-1.wav gone-2.wav gone-3.wav"), false);
    });
    // A missing file is an empty one once its read failed: each ends in
    // the frame that finds it, and the list's end is reported with the
    // last, a few frames after the start rather than never.
    std::vector<std::string> ends;
    for (int frame = 0; frame < 20 && ends.empty(); frame++) {
        load_files();
        with_srv_lock([&] {
            get_10ms(*p, codec_internal);
            ends = playback_ends(404);
        });
    }
    EXPECT_EQ(ends, (std::vector<std::string>{"gone-1.wav gone-2.wav gone-3.wav"}));
    with_srv_lock([&] { EXPECT_FALSE(p->is_playing()); });
}

TEST_F(port_playback_test, music_on_hold_resumes_where_it_stopped_until_forgotten)
{
    write_counting_wav("moh.wav", 8000, 0);
    call_port* p = nullptr;
    with_srv_lock([&] {
        p = &set_up(404, "moh@h");
        p->moh_gain = moh_unity_gain;
        p->set_moh_file(str("moh.wav"), str("begin"));
        EXPECT_TRUE(p->has_moh());
        EXPECT_TRUE(p->sending);   // music starts at once
    });
    load_files();
    int stopped_ms = 0;
    with_srv_lock([&] {
        for (int f = 0; f < 8; f++)
            get_10ms(*p, codec_internal);
        stopped_ms = audio_source_positions[404];
        EXPECT_GE(stopped_ms, 60);
        p->set_moh_file(str(""), str(""));
        EXPECT_FALSE(p->has_moh());
        EXPECT_EQ(sample(get_10ms(*p, codec_internal), 0), 0);
        p->set_moh_file(str("moh.wav"), str("last"));
    });
    load_files();
    // The source's first frame comes while it finds its start; from the
    // second one on the music goes on where it stopped.
    with_srv_lock([&] {
        get_10ms(*p, codec_internal);
        EXPECT_GE(sample(get_10ms(*p, codec_internal), 0), stopped_ms * 8);
        forget_audio_position(404);
        EXPECT_EQ(audio_source_positions.count(404), 0u);
        p->set_moh_file(str(""), str(""));
        p->set_moh_file(str("moh.wav"), str("last"));
    });
    load_files();
    with_srv_lock([&] {
        get_10ms(*p, codec_internal);
        EXPECT_EQ(sample(get_10ms(*p, codec_internal), 0), 80);   // from the start
        // Clearing the port forgets the position too.
        EXPECT_EQ(audio_source_positions.count(404), 1u);
        p->clear();
        EXPECT_EQ(audio_source_positions.count(404), 0u);
    });
}

// The clock held up (a starved RTP thread skips the ticks it missed)
// while a second of the peer's audio arrived: the ring holds it and the
// next ticks write it all, in order, instead of the one frame a tick.
TEST_F(port_playback_test, a_recording_keeps_the_audio_that_queued_while_the_clock_was_held_up)
{
    ASSERT_TRUE(have_tool("sox"));
    constexpr int queued = 100;
    call_port* p = nullptr;
    with_srv_lock([&] {
        p = &set_up(407, "late@h");
        add_record_file(*p, str("late"), str("late.wav"), 1, 0, false);
        for (int f = 0; f < queued; f++)
            add_recording(p->recording_ring, p->recording_read, p->recording_write,
                          constant_frame(int16_t(100 * (f + 1))));
        EXPECT_EQ(recording_queued(p->recording_read, p->recording_write), queued);
        // One tick writes its own frame and the backlog beyond the usual
        // jitter; the frames left are written one a tick.
        get_10ms(*p, codec_internal);
        EXPECT_EQ(p->recorders[str("late")].frames_written, queued - recording_backlog_frames);
        EXPECT_EQ(recording_queued(p->recording_read, p->recording_write), recording_backlog_frames);
        for (int t = 0; t < recording_backlog_frames; t++)
            get_10ms(*p, codec_internal);
        EXPECT_EQ(p->recorders[str("late")].frames_written, queued);
        EXPECT_EQ(recording_queued(p->recording_read, p->recording_write), 0);
        add_record_file(*p, str("late"), str(""), 1, 0, false);
    });
    ASSERT_TRUE(drive_media_queue());
    int status = 0;
    run_command("sox late.wav -t raw -e signed-integer -b 16 -L late.raw 2>&1", status);
    ASSERT_EQ(status, 0);
    const std::vector<int16_t> v = read_raw("late.raw");
    // The frames less the writer's dropped start and held-back end, each
    // once and in the order they came.
    ASSERT_GE(v.size(), size_t(80 * (queued - 16)));
    int levels = 1;
    for (size_t i = 1; i < v.size(); i++) {
        ASSERT_GE(v[i], v[i - 1]) << i;
        levels += v[i] != v[i - 1];
    }
    EXPECT_GE(levels, queued - 16);
}

TEST_F(port_playback_test, recordings_write_wav_files_that_sox_reads)
{
    ASSERT_TRUE(have_tool("soxi"));
    call_port* p = nullptr;
    with_srv_lock([&] {
        p = &set_up(405, "rec@h");
        call_port& feeder = set_up(406, "feed@h");
        add_rtp_dest(feeder, 405);
        add_record_file(*p, str("mono"), str("mono.wav"), 1, 0, false);
        add_record_file(*p, str("both"), str("stereo.wav"), 2, 0, false);
        add_record_file(*p, str("law"), str("ulaw.wav"), 7, 0, false);
        p->change_record_filename(str("law"), str("renamed.wav"));
        p->change_record_filename(str("nobody"), str("x.wav"));
        add_record_file(*p, str("nobody"), str(""), 1, 0, false);
        EXPECT_EQ(p->recorders.size(), 3u);
        for (int f = 0; f < 100; f++) {
            add_audio(*p, 406, 0, codec_internal, constant_frame(1000));
            add_recording(p->recording_ring, p->recording_read, p->recording_write, constant_frame(2000));
            // What the port sends is the relayed audio alone.
            EXPECT_EQ(sample(get_10ms(*p, codec_internal), 5), 1000);
        }
        EXPECT_EQ(p->recorders[str("mono")].frames_written, 100);
        add_record_file(*p, str("mono"), str(""), 1, 0, false);
        add_record_file(*p, str("both"), str(""), 2, 0, false);
        add_record_file(*p, str("law"), str(""), 7, 0, false);
        EXPECT_TRUE(p->recorders.empty());
    });
    ASSERT_TRUE(drive_media_queue());
    struct file_case {
        const char* name;
        const char* info;   // rate, channels
        int left, right;    // expected samples
    } const cases[] = {
        {"mono.wav", "8000\n1\n", 3000, 3000},
        {"stereo.wav", "8000\n2\n", 1000, 2000},
        {"renamed.wav", "8000\n1\n", 3000, 3000},
    };
    for (const file_case& c : cases) {
        SCOPED_TRACE(c.name);
        int status = 0;
        EXPECT_EQ(run_command(std::string("soxi -r ") + c.name + " 2>&1; soxi -c " + c.name + " 2>&1", status),
                  c.info);
        EXPECT_EQ(status, 0);
        run_command(std::string("sox ") + c.name + " -t raw -e signed-integer -b 16 -L out.raw 2>&1", status);
        ASSERT_EQ(status, 0);
        const std::vector<int16_t> v = read_raw("out.raw");
        const bool stereo = std::string(c.info) == "8000\n2\n";
        // 100 frames less the writer's dropped start and held-back end.
        ASSERT_GE(v.size(), (stereo ? 160u : 80u) * 80);
        // mu-law is exact only to half its step (128 at this level).
        EXPECT_NEAR(v[100], c.left, 64);
        EXPECT_NEAR(v[stereo ? 101 : 100], c.right, 64);
    }
    EXPECT_NE(access("renamed.wav", F_OK), -1);
    EXPECT_EQ(access("ulaw.wav", F_OK), -1);
}

TEST_F(port_playback_test, copy_state_moves_playback_music_and_links)
{
    write_counting_wav("ivr.wav", 1600, 0);
    write_counting_wav("music.wav", 1600, 0);
    call_port* source = nullptr;
    call_port* target = nullptr;
    with_srv_lock([&] {
        source = &set_up(410, "src@h");
        target = &set_up(411, "dst@h");
        set_up(412, "old@h");
        add_rtp_dest(*target, 412);
        set_conference(*source, 33);
        source->state_code = 183;
        source->report_play_end = true;
        source->play_loop = true;
        source->report_dtmf = false;
        source->moh_gain = 1234;
        source->set_play_file(str("ivr.wav more.wav"), true);
        source->set_moh_file(str("music.wav"), str("begin"));
    });
    load_files();
    with_srv_lock([&] {
        for (int f = 0; f < 4; f++)
            get_10ms(*source, codec_internal);
        target->play_ready = true;
        target->copy_state(*source);
        EXPECT_TRUE(log_has("Port 411: Copy state from 410", true));
        EXPECT_EQ(target->play_list, str("ivr.wav more.wav"));
        EXPECT_EQ(target->play_queue.size(), 1u);
        EXPECT_TRUE(target->is_playing());
        EXPECT_FALSE(source->is_playing());
        EXPECT_TRUE(source->play_list.is_empty());
        EXPECT_TRUE(target->play_loop && target->report_play_end);
        EXPECT_FALSE(target->play_long_cache);   // not part of the copy
        EXPECT_FALSE(target->report_dtmf);
        EXPECT_TRUE(target->has_moh());
        EXPECT_FALSE(source->has_moh());
        EXPECT_EQ(target->moh_file, str("music.wav"));
        EXPECT_EQ(target->moh_gain, 1234);
        EXPECT_TRUE(target->rtp_dest.empty());
        for (const relay_slot& slot : get_call_port(412)->relay)
            EXPECT_NE(slot.source, 411);
        EXPECT_EQ(target->conference, 33u);
        EXPECT_EQ(conference_members(33), (std::vector<int32_t>{410, 411}));
        // The target goes on where the source stopped: three frames of the
        // file have been played.
        target->moh_gain = 0;
        EXPECT_EQ(sample(get_10ms(*target, codec_internal), 0), 240);
    });
}

TEST_F(port_playback_test, set_pcap_joins_the_capture_and_sent_packets_are_captured_plain)
{
    udp_socket receiver;
    ASSERT_TRUE(receiver.open(0, loopback4, false));
    run_lock lock;
    call_port& p = set_up(420, "cap@h");
    ASSERT_TRUE(p.rtp_socket_v4.open(0, loopback4, false));
    p.ptime = 20;
    p.send_codec = codec_pcmu;
    p.remote_payloads.set(0, codec_pcmu);
    p.local_ice_pwd.clear();
    p.sdp_destination = ip_address(loopback4, receiver.get_local_port());
    ASSERT_TRUE(update_rtp_destination(p));
    ASSERT_FALSE(p.srtp_send_key.is_empty());   // the plain form is captured

    struct command_case {
        const char* call_number;
        const char* port;
        int expected_level;
    } const cases[] = {
        {"99999999999", "420", 0},   // does not fit: ignored
        {"42", "999", 0},            // no such port in use
        {"x", "420", 0},
        {"42", "420", 42},
    };
    for (const command_case& c : cases) {
        SCOPED_TRACE(c.call_number);
        str value = tlv_encode(tlv_port_number, str(c.port));
        value.append(tlv_encode(tlv_call_object, str(c.call_number)));
        value.append(tlv_encode(tlv_pcap_file, str("cap")));
        soap_set_pcap(value);
        EXPECT_EQ(p.capture_level, c.expected_level);
    }
    ASSERT_EQ(pcap_captures.count(42), 1u);
    EXPECT_EQ(pcap_captures[42].writer.file_name, str("cap-002a.pcap"));

    const str payload(static_cast<unsigned char>(0x55), 160);
    send_rtp_inband_payload(p, payload, 0);
    const pcap_writer& w = pcap_captures[42].writer;
    ASSERT_EQ(w.packets.size(), 1u);
    const pcap_packet& captured = w.packets.begin()->second;
    EXPECT_EQ(captured.payload.length(), 172);
    EXPECT_EQ(captured.payload.substr_from(12), payload);
    EXPECT_EQ(captured.source, p.local_rtp_address);
    EXPECT_EQ(captured.destination, p.rtp_destination);

    // Leaving with 0 closes the file.
    str stop = tlv_encode(tlv_port_number, str("420"));
    stop.append(tlv_encode(tlv_call_object, str("0")));
    soap_set_pcap(stop);
    EXPECT_EQ(p.capture_level, 0);
    EXPECT_EQ(pcap_captures.count(42), 0u);
}

TEST_F(port_playback_test, a_bridge_whose_music_stopped_passes_through_again)
{
    // Music while the caller waits, then the bridge to the other party:
    // once the music is off the port is a plain bridge, also after the
    // port was freed and taken again for another call.
    write_counting_wav("wait.wav", 8000, 0);
    struct case_row {
        const char* name;
        bool free_between;
    } rows[] = {{"music stopped", false}, {"port freed and taken again", true}};
    for (const case_row& row : rows) {
        SCOPED_TRACE(row.name);
        call_port* a = nullptr;
        call_port* b = nullptr;
        with_srv_lock([&] {
            a = &set_up(430, "bridge-a@h");
            b = &set_up(431, "bridge-b@h");
            a->set_moh_file(str("wait.wav"), str("begin"));
            EXPECT_TRUE(a->has_moh());
        });
        load_files();
        with_srv_lock([&] {
            set_rtp_dest(*a, {b->index});
            set_rtp_dest(*b, {a->index});
            determine_pt_mode(*a);
            EXPECT_EQ(a->pass_through, 0u);   // the music is mixed in
            if (row.free_between) {
                a->clear();
                a = &set_up(430, "bridge-c@h");
                set_rtp_dest(*a, {b->index});
                set_rtp_dest(*b, {a->index});
                determine_pt_mode(*a);
            } else {
                a->set_moh_file(str(""), str(""));
            }
            EXPECT_FALSE(a->has_moh());
            EXPECT_EQ(a->pass_through, 1u);
        });
        free_every_port();
        ASSERT_TRUE(drive_media_queue());
    }
}
