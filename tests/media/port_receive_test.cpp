#include <gtest/gtest.h>

#include "sip/message.h"

#include "net/sip/name_addr.h"

#include "sip/transaction.h"

#include <unistd.h>

#include <string>
#include <vector>

#include "call_port_fixture.h"
#include "media/call_port.h"
#include "media/codec_table.h"
#include "media/port_receive.h"
#include "media/port_relay.h"
#include "media/port_rtcp.h"
#include "media/rtp_send.h"
#include "media/security/srtp.h"
#include "system/bridge/srv_catalogue.h"
#include "sip/user_agent.h"
#include "system/threads.h"

namespace {

const str loopback4("\x7f\x00\x00\x01", 4);
const str ssrc_a("\x11\x22\x33\x44", 4);
const str ssrc_b("\x55\x66\x77\x88", 4);

struct run_lock {
    run_lock() { srv_run_mutex.lock("port_receive_test", 1); }
    ~run_lock() { srv_run_mutex.unlock("port_receive_test", 2); }
};

str rtp(int pt, uint16_t seq, uint32_t ts, const str& ssrc, const str& payload, bool marker = false)
{
    str p;
    unsigned char* h = p.writable(12);
    h[0] = 0x80;
    h[1] = uint8_t((pt & 0x7f) | (marker ? 0x80 : 0));
    h[2] = uint8_t(seq >> 8);
    h[3] = uint8_t(seq);
    h[4] = uint8_t(ts >> 24);
    h[5] = uint8_t(ts >> 16);
    h[6] = uint8_t(ts >> 8);
    h[7] = uint8_t(ts);
    for (int i = 0; i < 4; i++)
        h[8 + i] = ssrc.at(i);
    p.append(payload);
    return p;
}

str pcmu(int n = 160)
{
    return str(char(0xff), n);
}

str event_payload(int key, bool end, int duration)
{
    return str(char(key), char(end ? 0x8a : 0x0a), char(duration >> 8), char(duration & 0xff));
}

uint16_t seq_of(const str& p)
{
    return uint16_t(p.at(2) << 8 | p.at(3));
}

str receive_one(udp_socket& receiver)
{
    for (int tries = 0; tries < 10000; tries++) {
        str data;
        ip_address from;
        if (receiver.receive(data, from))
            return data;
        usleep(1000);
    }
    return str();
}

// Everything waiting on the socket now (the sends happened before).
std::vector<str> drain(udp_socket& receiver)
{
    std::vector<str> out;
    str first = receive_one(receiver);
    if (first.is_empty())
        return out;
    out.push_back(first);
    for (;;) {
        usleep(20000);
        str data;
        ip_address from;
        if (!receiver.receive(data, from))
            break;
        out.push_back(data);
        while (receiver.receive(data, from))
            out.push_back(data);
    }
    return out;
}

int dtmf_events(const std::vector<str>& events, char key)
{
    int n = 0;
    for (const str& e : events) {
        int tag = 0;
        str value;
        if (decode_event(e, tag, value) && tag == evt_dtmf && text_of(value).find(key) != std::string::npos)
            n++;
    }
    return n;
}

class port_receive : public call_port_test {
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
        p.remote_payloads.set(101, codec_telephone_event);
        // Plain RTP unless a test keys SRTP itself.
        p.srtp_send_key.clear();
        return p;
    }

    void TearDown() override
    {
        media_clock_timer.clear();
        media_clock_due.reset();
        call_port_test::TearDown();
    }

    // a's stream goes to b, whose peer is the receiver.
    void relay_to(call_port& a, call_port& b, udp_socket& receiver)
    {
        ASSERT_TRUE(receiver.open(0, loopback4, false));
        b.rtp_socket_v4.set_destination(ip_address(loopback4, receiver.get_local_port()));
        run_lock lock;
        add_rtp_dest(a, b.index);
    }

    // a's stream passed through b (PCMU) untouched to the receiver.
    void pass_through_to(call_port& a, call_port& b, udp_socket& receiver)
    {
        b.pass_through = 1;
        b.send_codec = codec_pcmu;
        relay_to(a, b, receiver);
    }

    void rx(call_port& p, const str& packet, const ip_address& from, int64_t ms)
    {
        run_lock lock;
        on_rtp(p, packet, from, time_ns(1000000000LL + ms * 1000000LL));
    }

    ip_address peer1{loopback4, 40000};
    ip_address peer2{loopback4, 40002};
};

}  // namespace

TEST_F(port_receive, header_length_counts_csrcs_and_the_extension)
{
    call_port& a = set_up(10, "hl-a@h");
    call_port& b = set_up(11, "hl-b@h");
    udp_socket receiver;
    pass_through_to(a, b, receiver);
    // CSRC count 2 and a one-word extension: 12 + 8 + 4 + 4 bytes of header.
    str packet = rtp(0, 1, 160, ssrc_a, str());
    packet.set_at(0, 0x92);
    packet.append(str('c', 8));
    packet.append(str("\xbe\xde\x00\x01", 4));
    packet.append(str('x', 4));
    packet.append(str("voice", 5));
    rx(a, packet, peer1, 0);
    const str sent = receive_one(receiver);
    ASSERT_EQ(sent.length(), 12 + 5);
    EXPECT_EQ(text_of(sent.substr_from(12)), "voice");

    // CSRC count 15 in a 12-byte packet: the header runs past the end and
    // the payload is empty, so nothing is relayed.
    str short_packet = rtp(0, 2, 320, ssrc_a, str());
    short_packet.set_at(0, 0x8f);
    rx(a, short_packet, peer1, 20);
    EXPECT_EQ(a.packets_received, 2);
    // A packet relayed after it is the next one the receiver gets: loopback
    // keeps the order, so nothing of the short one went out before it.
    rx(a, rtp(0, 3, 480, ssrc_a, str("after", 5)), peer1, 40);
    const str next = receive_one(receiver);
    ASSERT_EQ(next.length(), 12 + 5);
    EXPECT_EQ(text_of(next.substr_from(12)), "after");
}

// A port that begins to send owes its reports, but arms no timer while it
// has nothing to report: the timer starts once the port hears its peer's
// RTP, or relays a stream to its own peer, which a silence would need
// kept alive.
TEST_F(port_receive, reports_are_armed_once_rtp_is_heard_or_relayed)
{
    call_port& a = set_up(20, "owe-a@h");
    call_port& b = set_up(21, "owe-b@h");
    udp_socket receiver;
    pass_through_to(a, b, receiver);
    {
        run_lock lock;
        a.remote_ssrc.clear();
        b.remote_ssrc.clear();
        start_sending(a);
        start_sending(b);
        EXPECT_TRUE(a.media_started);
        EXPECT_FALSE(a.rtcp_timer.is_armed());
        EXPECT_FALSE(b.rtcp_timer.is_armed());
    }
    rx(a, rtp(0, 1, 160, ssrc_a, str("voice", 5)), peer1, 0);
    ASSERT_EQ(receive_one(receiver).length(), 12 + 5);
    run_lock lock;
    // Both on the first report's time, 100 ms after media began.
    ASSERT_TRUE(a.rtcp_timer.is_armed());
    EXPECT_LE(a.rtcp_timer.ms_left(), 100);
    EXPECT_EQ(a.rtcp_timer.work.function, reinterpret_cast<void (*)()>(send_rtcp_update));
    EXPECT_EQ(a.rtcp_timer.work.n, a.index);
    ASSERT_TRUE(b.rtcp_timer.is_armed());
    EXPECT_LE(b.rtcp_timer.ms_left(), 100);
    // A second arming changes nothing: the reports are no longer owed.
    const int64_t left = a.rtcp_timer.ms_left();
    arm_owed_rtcp(a);
    EXPECT_LE(a.rtcp_timer.ms_left(), left);
    a.rtcp_timer.clear();
    b.rtcp_timer.clear();
}

TEST_F(port_receive, datagrams_are_sorted_by_their_first_bytes)
{
    call_port& a = set_up(12, "sort@h");
    rx(a, str(), peer1, 0);
    rx(a, str("\x80\x00\x00\x01\x00\x00\x00\x00\x11\x22\x33", 11), peer1, 0);
    EXPECT_EQ(a.packets_received, 0);

    // A DTLS record goes to the control half and latches only a port that
    // has no source yet.
    str record("\x16\xfe\xfd", 3);
    record.append(str('d', 20));
    rx(a, record, peer1, 0);
    bool dtls = false;
    for (const str& e : take_events())
        dtls = dtls || text_of(e).find("dtlsinput") != std::string::npos;
    EXPECT_TRUE(dtls);
    EXPECT_EQ(a.learned_source, peer1);
    rx(a, record, peer2, 0);
    EXPECT_EQ(a.learned_source, peer1);

    // STUN keeps the call alive only from the latched source.
    str stun("\x00\x01\x00\x00\x21\x12\xa4\x42", 8);
    stun.append(str('t', 12));
    rx(a, stun, peer2, 5);
    EXPECT_TRUE(a.last_rtp_time.is_zero());
    rx(a, stun, peer1, 5);
    EXPECT_FALSE(a.last_rtp_time.is_zero());

    // Version 1 datagrams refresh nothing from elsewhere and are not RTP.
    const time_ns before = a.last_rtp_time;
    str v1 = rtp(0, 1, 0, ssrc_a, pcmu());
    v1.set_at(0, 0x40);
    rx(a, v1, peer2, 50);
    EXPECT_EQ(a.last_rtp_time, before);
    EXPECT_EQ(a.packets_received, 0);
}

TEST_F(port_receive, sequence_numbers_are_extended_with_late_packets_left_behind)
{
    call_port& a = set_up(13, "seq@h");
    struct step {
        uint16_t seq;
        int32_t highest;
    } steps[] = {{0xFFFE, 0xFFFE}, {0xFFFF, 0xFFFF}, {0x0000, 0x10000}, {0xFFFE, 0x10000},
                 {0x0001, 0x10001}, {0x0003, 0x10003}, {0x0002, 0x10003}, {0x9000, 0x19000}};
    int64_t ms = 0;
    for (const step& s : steps) {
        rx(a, rtp(0, s.seq, uint32_t(ms * 8), ssrc_a, pcmu()), peer1, ms);
        EXPECT_EQ(a.receive_seq, s.highest) << s.seq;
        ms += 20;
    }
    EXPECT_EQ(a.packets_received, 8);
    EXPECT_TRUE(log_has("Port 13: Received first RTP packet"));
}

TEST_F(port_receive, a_duplicate_is_counted_but_not_relayed)
{
    call_port& a = set_up(14, "dup-a@h");
    call_port& b = set_up(15, "dup-b@h");
    {
        run_lock lock;
        add_rtp_dest(a, b.index);
    }
    b.send_codec = codec_pcmu;
    rx(a, rtp(0, 7, 160, ssrc_a, pcmu()), peer1, 0);
    rx(a, rtp(0, 7, 160, ssrc_a, pcmu()), peer1, 1);
    EXPECT_EQ(a.packets_received, 2);
    // Two 80-byte frames from the first copy only.
    EXPECT_EQ(relay_frame_count(b.relay[0]), 2);
}

// Acceptance: a spoofed packet from another address, with another SSRC, an
// unknown payload type or a bad SRTP tag, does not move the media; a second
// real source takes over only after 100 ms of silence.
TEST_F(port_receive, only_validated_packets_move_the_media)
{
    call_port& a = set_up(16, "latch@h");
    rx(a, rtp(0, 100, 0, ssrc_a, pcmu()), peer1, 0);
    EXPECT_EQ(a.learned_source, peer1);
    EXPECT_EQ(a.rtp_socket_v4.get_destination(), peer1);
    EXPECT_EQ(a.remote_ssrc, ssrc_a);

    // The real sender every 20 ms; a spoofer with another SSRC in between.
    uint16_t seq = 101;
    int64_t ms = 0;
    for (int i = 0; i < 101; i++) {
        ms += 20;
        rx(a, rtp(0, seq, uint32_t(ms * 8), ssrc_a, pcmu()), peer1, ms);
        seq++;
        rx(a, rtp(0, uint16_t(5000 + i), 0, ssrc_b, pcmu()), peer2, ms + 5);
    }
    EXPECT_EQ(a.rtp_socket_v4.get_destination(), peer1);
    EXPECT_EQ(a.remote_ssrc, ssrc_a);
    EXPECT_TRUE(log_has("Port 16: Ignoring media from 127.0.0.1:40002 (0x55667788)"));
    int ignoring = 0;
    for (const std::string& line : captured_log())
        ignoring += line.rfind("Port 16: Ignoring media from", 0) == 0;
    EXPECT_EQ(ignoring, 1);

    // The current SSRC with a payload type nobody negotiated, from another
    // address: dropped, the destination stays and the call is not kept
    // alive by it.
    const time_ns last = a.last_rtp_time;
    rx(a, rtp(77 - 50, seq, 0, ssrc_a, pcmu()), peer2, ms + 10);
    EXPECT_EQ(a.rtp_socket_v4.get_destination(), peer1);
    EXPECT_EQ(a.last_rtp_time, last);

    // The current SSRC with a negotiated payload type from a new address is
    // the same stream moved: taken at once.
    ms += 20;
    rx(a, rtp(0, seq++, uint32_t(ms * 8), ssrc_a, pcmu()), peer2, ms);
    EXPECT_EQ(a.rtp_socket_v4.get_destination(), peer2);
    ms += 20;
    rx(a, rtp(0, seq++, uint32_t(ms * 8), ssrc_a, pcmu()), peer1, ms);
    EXPECT_EQ(a.rtp_socket_v4.get_destination(), peer1);

    // After 100 ms of silence another sender takes over.
    ms += 100;
    rx(a, rtp(0, 9000, 0, ssrc_b, pcmu()), peer2, ms);
    EXPECT_EQ(a.rtp_socket_v4.get_destination(), peer2);
    EXPECT_EQ(a.remote_ssrc, ssrc_b);
    EXPECT_TRUE(log_has("Port 16: Tuning to new SSRC from 127.0.0.1:40002"));

    // A new SSRC from the latched address is taken at once.
    rx(a, rtp(0, 1, 0, ssrc_a, pcmu()), peer2, ms + 20);
    EXPECT_EQ(a.remote_ssrc, ssrc_a);
    EXPECT_TRUE(log_has("Port 16: Tuning to new SSRC"));
}

TEST_F(port_receive, a_bad_srtp_tag_neither_moves_the_media_nor_counts)
{
    call_port& a = set_up(17, "srtp-rx@h");
    // The peer's key: what it protects with is what we receive with.
    const str key(std::string(30, '\x5a').data(), 30);
    a.srtp_receive_key = key;
    a.crypto_suite = str("AES_CM_128_HMAC_SHA1_80");
    srtp_context peer;
    peer.tag_length = 10;
    peer.set_key(key.left(16), key.substr(16, 14), ssrc_a);

    rx(a, protect_rtp(peer, rtp(0, 1, 0, ssrc_a, pcmu()), 1), peer1, 0);
    EXPECT_EQ(a.packets_received, 1);
    EXPECT_EQ(a.learned_source, peer1);
    EXPECT_EQ(a.receive_seq, 1);

    // A forged packet: right SSRC, wrong tag, from elsewhere, after silence.
    for (int i = 0; i < 10; i++) {
        str forged = protect_rtp(peer, rtp(0, uint16_t(2 + i), 160, ssrc_a, pcmu()), uint32_t(2 + i));
        forged.set_at(forged.length() - 1, uint8_t(forged.at(forged.length() - 1) ^ 1));
        rx(a, forged, peer2, 200 + i);
    }
    EXPECT_EQ(a.packets_received, 1);
    EXPECT_EQ(a.srtp_mac_failures, 10);
    EXPECT_EQ(a.learned_source, peer1);
    EXPECT_EQ(a.receive_seq, 1);
    EXPECT_TRUE(log_has("Port 17: Dropped 10 SRTP packets with wrong MAC"));

    // A real packet from the new address is taken, and decrypted.
    rx(a, protect_rtp(peer, rtp(0, 20, 160, ssrc_a, pcmu()), 20), peer2, 300);
    EXPECT_EQ(a.packets_received, 2);
    EXPECT_EQ(a.learned_source, peer2);
    EXPECT_EQ(a.receive_seq, 20);
}

TEST_F(port_receive, an_ice_port_takes_no_plain_rtp)
{
    call_port& a = set_up(18, "ice@h");
    a.local_ice_pwd = str("ice-password-0123456789");
    rx(a, rtp(0, 1, 0, ssrc_a, pcmu()), peer1, 0);
    EXPECT_EQ(a.packets_received, 0);
    EXPECT_TRUE(a.learned_source.is_empty());
}

TEST_F(port_receive, the_event_payload_type_is_learned_from_keys_0_to_11)
{
    call_port& a = set_up(19, "learn@h");
    a.remote_payloads.clear();
    a.remote_payloads.set(0, codec_pcmu);
    rx(a, rtp(0, 1, 0, ssrc_a, pcmu()), peer1, 0);
    rx(a, rtp(96, 2, 160, ssrc_a, event_payload(12, false, 160)), peer1, 20);
    EXPECT_EQ(a.event_payload_type, -1);
    rx(a, rtp(96, 3, 160, ssrc_a, event_payload(11, false, 320)), peer1, 40);
    EXPECT_EQ(a.event_payload_type, 96);
    EXPECT_TRUE(log_has("Port 19: Received RFC4733 DTMF on codec 96"));
    // A four-byte payload of an audio codec never is an event.
    call_port& b = set_up(20, "learn-b@h");
    rx(b, rtp(0, 1, 0, ssrc_a, str("\x05\x0a\x00\xa0", 4)), peer1, 0);
    EXPECT_EQ(b.event_payload_type, -1);
}

// Acceptance: key 5 with growing durations and three end packets posts one
// DTMF event once the call has run time_before_dtmf; the transcoding
// destination sends volume 10 and three end packets under one sequence
// number.
TEST_F(port_receive, an_rfc4733_key_is_reported_once_and_relayed)
{
    call_port& a = set_up(21, "dtmf-a@h");
    call_port& b = set_up(22, "dtmf-b@h");
    udp_socket receiver;
    ASSERT_TRUE(receiver.open(0, loopback4, false));
    b.rtp_destination = ip_address(loopback4, receiver.get_local_port());
    b.rtp_socket_v4.set_destination(b.rtp_destination);
    b.send_codec = codec_pcmu;
    b.srtp_send_key.clear();
    a.event_payload_type = 101;
    {
        run_lock lock;
        add_rtp_dest(a, b.index);
    }
    uint16_t seq = 1;
    int64_t ms = 0;
    // A key early in the call (before 330 ms of packets) is not reported.
    for (int d = 160; d <= 480; d += 160) {
        rx(a, rtp(101, seq++, 8000, ssrc_a, event_payload(3, false, d)), peer1, ms);
        ms += 20;
    }
    EXPECT_EQ(dtmf_events(take_events(), '3'), 0);
    for (int i = 0; i < 20; i++) {
        rx(a, rtp(0, seq++, uint32_t(ms * 8), ssrc_a, pcmu()), peer1, ms);
        ms += 20;
    }
    const uint32_t ts = uint32_t(ms * 8);
    for (int d = 160; d <= 800; d += 160) {
        rx(a, rtp(101, seq++, ts, ssrc_a, event_payload(5, false, d)), peer1, ms);
        ms += 20;
    }
    for (int i = 0; i < 3; i++) {
        rx(a, rtp(101, seq++, ts, ssrc_a, event_payload(5, true, 960)), peer1, ms);
        ms += 20;
    }
    EXPECT_EQ(dtmf_events(take_events(), '5'), 1);

    // The destination's clock sends what the slot holds.
    b.event_code = -1;
    {
        run_lock lock;
        rx(a, rtp(101, seq++, ts + 2000, ssrc_a, event_payload(5, false, 160)), peer1, ms);
        send_rtp(b);
        send_rtp(b);
        rx(a, rtp(101, seq++, ts + 2000, ssrc_a, event_payload(5, true, 320)), peer1, ms + 20);
        send_rtp(b);
    }
    const std::vector<str> sent = drain(receiver);
    ASSERT_EQ(sent.size(), 5u);
    for (const str& p : sent) {
        EXPECT_EQ(p.at(1) & 0x7f, 101);
        EXPECT_EQ(p.at(12), 5);
        EXPECT_EQ(p.at(13) & 0x3f, 10);
    }
    EXPECT_EQ(sent[0].at(13) & 0x80, 0);
    for (int i = 2; i < 5; i++) {
        EXPECT_EQ(sent[size_t(i)].at(13) & 0x80, 0x80);
        EXPECT_EQ(seq_of(sent[size_t(i)]), seq_of(sent[2]));
    }
}

TEST_F(port_receive, info_digits_are_relayed_once_per_event_and_only_for_keys)
{
    call_port& a = set_up(23, "info-a@h");
    call_port& b = set_up(24, "info-b@h");
    a.remote_payloads.clear();
    a.remote_payloads.set(0, codec_pcmu);
    a.event_payload_type = 96;
    b.dtmf_info = true;
    // The INFOs leave in b's dialog; read them back from the send path.
    b.local_party.assign(str("<sip:pbx@192.0.2.1>;tag=own"));
    b.remote_party.assign(str("<sip:peer@192.0.2.9>;tag=far"));
    b.route_sets[str("far")].routes.push_back(name_addr(str("<sip:peer@192.0.2.9>")));
    {
        run_lock lock;
        add_rtp_dest(a, b.index);
    }
    clear_sent_sip_messages();
    rx(a, rtp(96, 1, 800, ssrc_a, event_payload(9, false, 160)), peer1, 0);
    rx(a, rtp(96, 2, 800, ssrc_a, event_payload(9, false, 320)), peer1, 20);
    rx(a, rtp(96, 3, 1600, ssrc_a, event_payload(16, false, 160)), peer1, 40);
    std::vector<sip_message> infos;
    for (const sip_message& m : sent_sip_messages())
        if (text_of(m.method) == "INFO")
            infos.push_back(m);
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].port, b.index);
    ASSERT_EQ(infos[0].bodies.size(), 1u);
    ASSERT_EQ(infos[0].bodies[0].texts.size(), 1u);
    EXPECT_EQ(text_of(infos[0].bodies[0].texts[0]), "Signal= 9\r\nDuration= 160");
}

TEST_F(port_receive, zrtp_passes_through_only_when_both_sides_negotiated_it)
{
    call_port& a = set_up(25, "zrtp-a@h");
    call_port& b = set_up(26, "zrtp-b@h");
    udp_socket receiver;
    relay_to(a, b, receiver);
    auto zrtp = [](const char* type) {
        str p("\x10\x00\x00\x01", 4);
        p.append(str("ZRTP"));
        p.append(str("\x11\x22\x33\x44\x50\x5a\x00\x10", 8));
        p.append(str(type, 8));
        p.append(str('z', 12));
        return p;
    };
    rx(a, rtp(0, 1, 0, ssrc_a, pcmu()), peer1, 0);
    // Only one side announced ZRTP.
    a.remote_sdp = sdp_record(str("v=0\r\nm=audio 4000 RTP/AVP 0\r\na=zrtp-hash:1.10 abcd\r\n"));
    rx(a, zrtp("Confirm2"), peer1, 10);
    EXPECT_FALSE(a.zrtp_passthrough);
    EXPECT_FALSE(receive_one(receiver).is_empty());  // the ZRTP packet itself passes
    b.remote_sdp = a.remote_sdp;
    // From an address that is not the latched one: ignored.
    rx(a, zrtp("Confirm2"), peer2, 20);
    EXPECT_FALSE(a.zrtp_passthrough);
    rx(a, zrtp("Conf2ACK"), peer1, 30);
    EXPECT_TRUE(a.zrtp_passthrough);
    // The type must match all eight bytes.
    rx(a, zrtp("GoClearX"), peer1, 40);
    EXPECT_TRUE(a.zrtp_passthrough);
    rx(a, zrtp("GoClear "), peer1, 50);
    EXPECT_FALSE(a.zrtp_passthrough);

    // A port that terminates SRTP never passes ZRTP through.
    a.srtp_receive_key = str('k', 30);
    rx(a, zrtp("Confirm2"), peer1, 60);
    EXPECT_FALSE(a.zrtp_passthrough);
}

TEST_F(port_receive, proxy_mode_relays_raw_and_latches_like_rtp)
{
    call_port& a = set_up(27, "proxy-a@h");
    call_port& b = set_up(28, "proxy-b@h");
    a.proxy_mode = true;
    udp_socket receiver;
    relay_to(a, b, receiver);
    const str packet = rtp(8, 1, 0, ssrc_a, pcmu());
    rx(a, packet, peer1, 0);
    EXPECT_EQ(text_of(receive_one(receiver)), text_of(packet));
    EXPECT_EQ(b.ssrc, ssrc_a);
    EXPECT_EQ(a.learned_source, peer1);
    rx(a, rtp(8, 1, 0, ssrc_b, pcmu()), peer2, 10);
    EXPECT_EQ(a.learned_source, peer1);
    rx(a, rtp(8, 2, 0, ssrc_b, pcmu()), peer2, 200);
    EXPECT_EQ(a.learned_source, peer2);
}

TEST_F(port_receive, a_fax_port_feeds_the_modem_relays_nothing_and_hangs_up_on_a_gap)
{
    call_port& a = set_up(29, "fax-a@h");
    call_port& b = set_up(30, "fax-b@h");
    {
        run_lock lock;
        add_rtp_dest(a, b.index);
    }
    a.audio_fax = std::make_unique<audio_fax>();
    a.audio_fax->state = audio_page;  // receiving a page
    const int64_t hangups = hangups_sent;
    for (uint16_t seq : {1, 2, 4, 5, 6}) {
        rx(a, rtp(0, seq, uint32_t(seq) * 160, ssrc_a, pcmu()), peer1, seq * 20);
        EXPECT_EQ(hangups_sent, hangups) << seq;
    }
    // The buffer overflows at the next packet: the hole is a gap in the page.
    rx(a, rtp(0, 7, 7 * 160, ssrc_a, pcmu()), peer1, 140);
    EXPECT_TRUE(log_has("Port 29: Gap detected in page"));
    EXPECT_EQ(hangups_sent, hangups + 1);
    EXPECT_EQ(relay_frame_count(b.relay[0]), 0);
}

TEST_F(port_receive, decoded_audio_reaches_the_recording_ring_of_a_port_with_listeners)
{
    call_port& a = set_up(31, "rec-a@h");
    call_port& l = set_up(32, "rec-l@h");
    {
        run_lock lock;
        add_listener(a, l.index);
    }
    for (uint16_t seq = 1; seq <= 3; seq++)
        rx(a, rtp(0, seq, uint32_t(seq) * 160, ssrc_a, pcmu()), peer1, seq * 20);
    // Packets 1 and 2 are played (each 20 ms: two 10 ms pieces); 3 waits.
    EXPECT_EQ(recording_frame_count(a), 4);
}
