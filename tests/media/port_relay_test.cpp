#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "call_port_fixture.h"
#include "media/call_port.h"
#include "media/codec_table.h"
#include "media/codecs/codec_context.h"
#include "media/port_relay.h"
#include "media/rtp_send.h"
#include "system/threads.h"

namespace {

const str loopback4("\x7f\x00\x00\x01", 4);
const str loopback6(std::string(15, '\0').append(1, '\1').data(), 16);

struct run_lock {
    run_lock() { srv_run_mutex.lock("port_relay_test", 1); }
    ~run_lock() { srv_run_mutex.unlock("port_relay_test", 2); }
};

str receive_one(udp_socket& receiver, int tries = 10000)
{
    for (int i = 0; i < tries; i++) {
        str data;
        ip_address from;
        if (receiver.receive(data, from))
            return data;
        usleep(1000);
    }
    return str();
}

uint16_t seq_of(const str& p)
{
    return uint16_t(p.at(2) << 8 | p.at(3));
}

uint32_t ts_of(const str& p)
{
    return uint32_t(p.at(4)) << 24 | uint32_t(p.at(5)) << 16 | uint32_t(p.at(6)) << 8 | p.at(7);
}

relayed_packet audio_packet(int codec, int payload_type, const str& payload, int32_t seq, uint32_t ts)
{
    relayed_packet p;
    p.packet = str("\x80\x00\x00\x00\x00\x00\x00\x00\x11\x22\x33\x44", 12);
    p.packet.append(payload);
    p.payload = payload;
    p.codec = codec;
    p.payload_type = payload_type;
    p.seq = seq;
    p.timestamp = ts;
    p.timestamp_bytes = str(char(ts >> 24), char(ts >> 16), char(ts >> 8), char(ts));
    p.received = time_ns(1000);
    return p;
}

std::vector<std::pair<uint32_t, int>> queued(const relay_slot& slot)
{
    std::vector<std::pair<uint32_t, int>> out;
    for (int i = slot.read; i != slot.write; i = (i + 1) & (relay_ring_size - 1))
        out.emplace_back(slot.timestamps[i], slot.frames[i].length());
    return out;
}

class port_relay : public call_port_test {
protected:
    void SetUp() override
    {
        call_port_test::SetUp();
        init_codec_table();
    }

    call_port& set_up(int index, const char* call_id)
    {
        call_port& p = *get_call_port(index);
        p.index = index;
        setup_call_port(p, str(call_id));
        call_port_map.emplace(str(call_id), index);
        EXPECT_TRUE(p.rtp_socket_v4.open(0, loopback4, false));
        p.send_v6 = false;
        p.ptime = 20;
        p.remote_payloads.set(0, codec_pcmu);
        p.remote_payloads.set(9, codec_g722);
        p.remote_payloads.set(101, codec_telephone_event);
        p.srtp_send_key.clear();
        return p;
    }

    // A destination whose peer is the receiver.
    call_port& destination(int index, const char* call_id, udp_socket& receiver)
    {
        call_port& d = set_up(index, call_id);
        EXPECT_TRUE(receiver.open(0, loopback4, false));
        d.rtp_socket_v4.set_destination(ip_address(loopback4, receiver.get_local_port()));
        return d;
    }

    void link(call_port& source, call_port& d)
    {
        run_lock lock;
        add_rtp_dest(source, d.index);
    }

    void relay(call_port& source, relayed_packet p)
    {
        run_lock lock;
        relay_to_destinations(source, p);
    }

    void TearDown() override
    {
        media_clock_timer.clear();
        media_clock_due.reset();
        call_port_test::TearDown();
    }
};

}  // namespace

TEST_F(port_relay, a_pass_through_destination_does_not_end_the_walk)
{
    call_port& a = set_up(30, "walk-a@h");
    udp_socket r1;
    call_port& b = destination(31, "walk-b@h", r1);
    call_port& c = set_up(32, "walk-c@h");
    b.pass_through = 1;
    b.send_codec = codec_pcmu;
    link(a, b);
    link(a, c);
    relay(a, audio_packet(codec_pcmu, 0, str('u', 160), 10, 1600));
    EXPECT_EQ(receive_one(r1).length(), 12 + 160);
    EXPECT_EQ(relay_frame_count(c.relay[0]), 2);
}

TEST_F(port_relay, codec_and_packet_size_mismatches_fall_back_to_transcoding)
{
    call_port& a = set_up(33, "mis-a@h");
    udp_socket r1, r2;
    call_port& b = destination(34, "mis-b@h", r1);
    call_port& c = destination(35, "mis-c@h", r2);
    b.pass_through = 1;
    b.strict_codec = true;
    b.send_codec = codec_g722;
    c.pass_through = 1;
    c.ptime = 30;
    link(a, b);
    link(a, c);
    relay(a, audio_packet(codec_pcmu, 0, str('u', 160), 10, 1600));
    EXPECT_TRUE(log_has("Port 34: Different Codecs (local PCMU/8000, remote G722/8000), falling back to transcoding"));
    EXPECT_TRUE(log_has("Port 35: Different packet size (30 and 20), falling back to transcoding"));
    EXPECT_EQ(b.pass_through, 0u);
    EXPECT_EQ(c.pass_through, 0u);
    EXPECT_TRUE(b.sending);
    EXPECT_EQ(relay_frame_count(b.relay[0]), 2);
    EXPECT_EQ(relay_frame_count(c.relay[0]), 2);

    // An unmapped payload type is named "Unknown".
    call_port& d = set_up(36, "mis-d@h");
    d.pass_through = 1;
    d.send_codec = codec_pcmu;
    link(a, d);
    relay(a, audio_packet(-1, 77, str('?', 20), 11, 1760));
    EXPECT_TRUE(log_has("Port 36: Different Codecs (local Unknown, remote PCMU/8000), falling back to transcoding"));
}

TEST_F(port_relay, payloads_are_cut_into_10_ms_frames)
{
    call_port& a = set_up(37, "cut-a@h");
    call_port& b = set_up(38, "cut-b@h");
    link(a, b);
    struct cut_case {
        int codec;
        int length;
        std::vector<std::pair<uint32_t, int>> frames;
    } cases[] = {
        {codec_pcmu, 170, {{1000, 80}, {1080, 80}}},
        {codec_g722, 160, {{1000, 80}, {1080, 80}}},
        {codec_g726_32, 80, {{1000, 40}, {1080, 40}}},
        {codec_g729, 25, {{1000, 10}, {1080, 10}}},
        {codec_gsm, 33, {{1000, 33}, {1080, 0}}},
        {codec_gsm, 65, {{1000, 65}, {1080, 0}, {1160, 0}, {1240, 0}}},
        {codec_gsm, 66, {{1000, 33}, {1080, 0}, {1160, 33}, {1240, 0}}},
        {codec_cn, 1, {}},
    };
    for (const cut_case& c : cases) {
        empty_relay_slot(b.relay[0]);
        relay(a, audio_packet(c.codec, 0, str('p', c.length), 1, 1000));
        EXPECT_EQ(queued(b.relay[0]), c.frames) << c.codec << " " << c.length;
    }
}

TEST_F(port_relay, opus_is_decoded_into_linear_frames)
{
    call_port& a = set_up(39, "opus-a@h");
    call_port& b = set_up(40, "opus-b@h");
    link(a, b);
    codec_context encoder;
    std::string tone;
    for (int i = 0; i < 160; i++) {
        const int16_t v = int16_t(i % 16 < 8 ? 8000 : -8000);
        tone.push_back(char(v & 0xff));
        tone.push_back(char((v >> 8) & 0xff));
    }
    const str payload = encode_audio(encoder, codec_opus, str(tone.data(), int(tone.size())));
    ASSERT_FALSE(payload.is_empty());
    // The decoder's first packet also asks for forward error correction and
    // may give more; the second gives its own 20 ms.
    relay(a, audio_packet(codec_opus, 97, payload, 1, 48000));
    empty_relay_slot(b.relay[0]);
    relay(a, audio_packet(codec_opus, 97, payload, 2, 48960));
    const auto frames = queued(b.relay[0]);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].second, 160);
    EXPECT_EQ(frames[1].second, 160);
    EXPECT_EQ(b.relay[0].codecs[b.relay[0].read], codec_internal);
}

TEST_F(port_relay, an_event_end_empties_the_slot_and_a_key_replaces_it)
{
    call_port& a = set_up(41, "ev-a@h");
    call_port& b = set_up(42, "ev-b@h");
    link(a, b);
    relay(a, audio_packet(codec_pcmu, 0, str('u', 160), 1, 1000));
    relay(a, audio_packet(codec_telephone_event, 101, str("\x05\x0a\x00\xa0", 4), 2, 1160));
    ASSERT_EQ(relay_frame_count(b.relay[0]), 1);
    EXPECT_EQ(b.relay[0].codecs[0], codec_telephone_event);
    EXPECT_EQ(b.relay[0].frames[0].at(4), 5);
    // Keys beyond 15 are not relayed as frames.
    relay(a, audio_packet(codec_telephone_event, 101, str("\x10\x0a\x00\xa0", 4), 3, 1320));
    EXPECT_EQ(b.relay[0].frames[0].at(4), 5);
    a.event_code = 4;
    relay(a, audio_packet(codec_telephone_event, 101, str("\x05\x8a\x01\x40", 4), 4, 1160));
    EXPECT_EQ(relay_frame_count(b.relay[0]), 0);
    EXPECT_EQ(a.event_code, -1);
}

TEST_F(port_relay, pass_through_continues_the_destinations_own_numbers)
{
    call_port& a = set_up(43, "num-a@h");
    udp_socket r;
    call_port& b = destination(44, "num-b@h", r);
    b.pass_through = 1;
    b.rtp_seq = 5000;
    b.rtp_timestamp = 777;
    const str own_ssrc = b.ssrc;
    link(a, b);
    relay(a, audio_packet(codec_pcmu, 0, str('u', 160), 300, 16000));
    str p = receive_one(r);
    EXPECT_EQ(seq_of(p), 5000);
    EXPECT_EQ(ts_of(p), 777u);
    EXPECT_EQ(p.at(1), 0x80);  // marker, PCMU
    EXPECT_EQ(p.substr(8, 4), own_ssrc);
    EXPECT_TRUE(log_has("Port 44: Begin passthrough to 127.0.0.1:" + std::to_string(r.get_local_port())));
    relay(a, audio_packet(codec_pcmu, 0, str('u', 160), 301, 16160));
    p = receive_one(r);
    EXPECT_EQ(seq_of(p), 5001);
    EXPECT_EQ(ts_of(p), 937u);
    EXPECT_EQ(p.at(1), 0x00);

    // A new stream at the source: a new SSRC, the source's numbers, marker.
    relayed_packet fresh = audio_packet(codec_pcmu, 0, str('u', 160), 20, 99999);
    fresh.new_stream = true;
    relay(a, fresh);
    p = receive_one(r);
    EXPECT_NE(p.substr(8, 4), own_ssrc);
    EXPECT_EQ(seq_of(p), 20);
    EXPECT_EQ(ts_of(p), 99999u);
    EXPECT_EQ(p.at(1), 0x80);
    EXPECT_TRUE(log_has("Port 44: New SSRC to 127.0.0.1:" + std::to_string(r.get_local_port())));
}

// A transfer joins another port in place of the one the destination
// relayed: its packets carry numbers of their own, and the destination
// goes on from its last sequence number and timestamp under its SSRC (a
// jump back would make its peer drop them as late).
TEST_F(port_relay, a_new_source_port_continues_the_destinations_numbers)
{
    call_port& a = set_up(45, "src-a@h");
    call_port& c = set_up(46, "src-c@h");
    udp_socket r;
    call_port& b = destination(47, "dst-b@h", r);
    b.pass_through = 1;
    b.rtp_seq = 5000;
    b.rtp_timestamp = 777;
    const str own_ssrc = b.ssrc;
    link(a, b);
    relay(a, audio_packet(codec_pcmu, 0, str('u', 160), 300, 16000));
    relay(a, audio_packet(codec_pcmu, 0, str('u', 160), 301, 16160));
    EXPECT_EQ(seq_of(receive_one(r)), 5000);
    EXPECT_EQ(seq_of(receive_one(r)), 5001);
    {
        run_lock lock;
        remove_rtp_dest(a, b.index);
    }
    link(c, b);
    relay(c, audio_packet(codec_pcmu, 0, str('u', 160), 60000, 900000));
    str p = receive_one(r);
    EXPECT_EQ(seq_of(p), 5002);
    EXPECT_EQ(ts_of(p), 1097u);
    EXPECT_EQ(p.at(1), 0x80);  // marker: a new talk spurt
    EXPECT_EQ(p.substr(8, 4), own_ssrc);
    relay(c, audio_packet(codec_pcmu, 0, str('u', 160), 60001, 900160));
    p = receive_one(r);
    EXPECT_EQ(seq_of(p), 5003);
    EXPECT_EQ(ts_of(p), 1257u);
    EXPECT_EQ(p.at(1), 0x00);
}

TEST_F(port_relay, an_ipv6_only_destination_gets_pass_through_and_video)
{
    udp_socket r;
    if (!r.open(0, loopback6, false))
        GTEST_SKIP() << "no IPv6 loopback";
    call_port& a = set_up(45, "v6-a@h");
    call_port& b = set_up(46, "v6-b@h");
    ASSERT_TRUE(b.rtp_socket_v6.open(0, loopback6, false));
    b.rtp_socket_v6.set_destination(ip_address(loopback6, r.get_local_port()));
    b.send_v4 = false;
    b.send_v6 = true;
    b.pass_through = 1;
    link(a, b);
    relay(a, audio_packet(codec_pcmu, 0, str('u', 160), 1, 160));
    EXPECT_EQ(receive_one(r).length(), 172);
    relayed_packet video = audio_packet(-1, 100, str('v', 900), 7, 9000);
    video.video = true;
    relay(a, video);
    const str p = receive_one(r);
    EXPECT_EQ(p.length(), 912);
    EXPECT_EQ(p.substr(12, 900), str('v', 900));
}

TEST_F(port_relay, video_waits_for_a_ready_destination_in_a_bounded_list)
{
    call_port& a = set_up(47, "vid-a@h");
    udp_socket r;
    call_port& b = destination(48, "vid-b@h", r);
    b.local_ice_pwd = str("ice-password-0123456789");  // no keys yet: not ready
    link(a, b);
    for (int i = 0; i < max_held_video_packets + 10; i++) {
        relayed_packet v = audio_packet(-1, 100, str('v', 10), i, 0);
        v.packet.set_at(3, uint8_t(i));
        v.video = true;
        relay(a, v);
    }
    EXPECT_EQ(int(a.held_packets.packets.size()), max_held_video_packets);
    EXPECT_EQ(a.held_packets.packets.front().at(3), 10);
    b.local_ice_pwd.clear();
    relayed_packet v = audio_packet(-1, 100, str('v', 10), 0, 0);
    v.video = true;
    relay(a, v);
    EXPECT_TRUE(a.held_packets.packets.empty());
    EXPECT_EQ(receive_one(r).at(3), 11);  // the oldest kept one goes first
}

TEST_F(port_relay, in_band_keys_become_generated_events)
{
    call_port& a = set_up(49, "gen-a@h");
    call_port& b = set_up(50, "gen-b@h");
    b.wants_generated_events = true;
    link(a, b);
    auto key = [&](char k) {
        a.dtmf_detector.history[0] = a.dtmf_detector.history[1] = a.dtmf_detector.history[2] = k;
    };
    struct step {
        char key;
        uint32_t ts;
        std::string payload;  // empty: the audio stays
        uint32_t out_ts;
    } steps[] = {
        {'?', 100, "", 100},
        {'5', 260, std::string("\x05\x0a\x00\xa0", 4), 260},
        {'5', 420, std::string("\x05\x0a\x01\x40", 4), 260},
        {'#', 580, std::string("\x0b\x8a\x00\xa0", 4), 580},
        {'?', 740, std::string("\x0b\x8a\x00\xa0", 4), 580},
        {'?', 900, "", 900},
    };
    for (const step& s : steps) {
        key(s.key);
        relayed_packet p = audio_packet(codec_pcmu, 0, str('u', 160), 1, s.ts);
        generate_dtmf_events(a, 320, p);
        if (s.payload.empty()) {
            EXPECT_EQ(p.codec, codec_pcmu) << s.key;
        } else {
            EXPECT_EQ(p.codec, codec_telephone_event) << s.ts;
            EXPECT_EQ(text_of(p.payload), s.payload) << s.ts;
        }
        EXPECT_EQ(p.timestamp, s.out_ts) << s.ts;
    }
}

TEST_F(port_relay, pass_through_streams_follow_a_new_source_after_silence)
{
    passthrough_stream stream;
    ASSERT_TRUE(stream.rtp_socket.open(0, loopback4, false));
    const ip_address sdp(loopback4, 41000), first(loopback4, 41002), second(loopback4, 41004);
    set_passthrough_rtp_destination(stream, 3, sdp, false);
    EXPECT_TRUE(log_has("Port 3: Setting RTP destination to 127.0.0.1:41000 for passthrough"));
    set_passthrough_rtp_destination(stream, 3, first, false);
    EXPECT_EQ(stream.rtp_peer, sdp);
    learn_passthrough_rtp_destination(stream, 3, first);
    EXPECT_EQ(stream.rtp_peer, first);
    EXPECT_EQ(stream.rtp_socket.get_destination(), first);
    EXPECT_TRUE(log_has("Changing destination for RTP passthrough"));
    // Right after a packet, another source does not take over: the check
    // counts only when the two packets came within the 100 ms (a loaded
    // machine may stop the test between them), and is tried again if not.
    bool within = false;
    for (int attempt = 0; attempt < 50 && !within; attempt++) {
        set_passthrough_rtp_destination(stream, 3, first, true);
        const time_ns before = monotonic_now();
        stream.last_packet_time = before;
        learn_passthrough_rtp_destination(stream, 3, second);
        within = ns_diff(monotonic_now(), before) < ms_to_ns(100);
        if (within) {
            EXPECT_EQ(stream.rtp_peer, first);
        }
    }
    EXPECT_TRUE(within);
    // After more than 100 ms of silence it does: the last packet is made
    // older rather than waited for.
    stream.last_packet_time = monotonic_now();
    stream.last_packet_time += -ms_to_ns(150);
    learn_passthrough_rtcp_destination(stream, 3, second);
    EXPECT_EQ(stream.rtcp_peer, second);
    EXPECT_TRUE(log_has("Port 3: Setting RTCP destination to 127.0.0.1:41004 for passthrough"));
}
