#include <gtest/gtest.h>

#include <srtp2/srtp.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "call_port_fixture.h"
#include "media/call_port.h"
#include "media/codec_table.h"
#include "media/packet_capture.h"
#include "media/port_rtcp.h"
#include "media/rtp_send.h"
#include "media/security/srtp.h"
#include "media_tools.h"
#include "server/settings.h"
#include "sip/user_agent_text.h"
#include "support/missing_tool.h"
#include "system/settings_table.h"
#include "system/startup_state.h"
#include "system/threads.h"

namespace {

const str loopback4("\x7f\x00\x00\x01", 4);
const str peer_ssrc("\x5e\x5e\x01\x02", 4);
const str own_ssrc("\x0a\x0b\x0c\x0d", 4);

uint64_t fake_now_ms = 0;
uint64_t fake_clock()
{
    return fake_now_ms;
}

struct run_lock {
    run_lock() { srv_run_mutex.lock("port_rtcp_test", 1); }
    ~run_lock() { srv_run_mutex.unlock("port_rtcp_test", 2); }
};

void put32(str& s, uint32_t v)
{
    unsigned char b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    s.append_bytes(b, 4);
}

uint32_t get32(const str& s, int at)
{
    return uint32_t(s.at(at)) << 24 | uint32_t(s.at(at + 1)) << 16 | uint32_t(s.at(at + 2)) << 8 | s.at(at + 3);
}

uint32_t get16(const str& s, int at)
{
    return uint32_t(s.at(at)) << 8 | s.at(at + 1);
}

str ssrc_of(uint32_t v)
{
    str s;
    put32(s, v);
    return s;
}

// A report block about source (RFC 3550 section 6.4.1).
str report_block(const str& source, uint32_t lsr, uint32_t dlsr, uint32_t jitter = 0)
{
    str b = source;
    put32(b, 0);
    put32(b, 0x10064);
    put32(b, jitter);
    put32(b, lsr);
    put32(b, dlsr);
    return b;
}

// A sender report of sender with the given blocks; the length field set.
str sender_report(const str& sender, uint32_t ntp_seconds, uint32_t ntp_fraction, const std::vector<str>& blocks = {})
{
    str sr;
    sr.append_char(char(0x80 | blocks.size()));
    sr.append_char(char(200));
    sr.append_char(0);
    sr.append_char(0);
    sr.append(sender);
    put32(sr, ntp_seconds);
    put32(sr, ntp_fraction);
    put32(sr, 0xF0000001u);
    put32(sr, 0xFFFFFFFEu);
    put32(sr, 1000);
    for (const str& b : blocks)
        sr.append(b);
    return get_rtcp_packet(sr);
}

str rtcp_of(int type, const str& sender, const str& body)
{
    str p;
    p.append_char(char(0x81));
    p.append_char(char(type));
    p.append_char(0);
    p.append_char(0);
    p.append(sender);
    p.append(body);
    return get_rtcp_packet(p);
}

str receive_one(udp_socket& receiver)
{
    for (int tries = 0; tries < 20000; tries++) {
        str data;
        ip_address from;
        if (receiver.receive(data, from))
            return data;
        usleep(500);
    }
    return str();
}

bool nothing_waits(udp_socket& receiver)
{
    str data;
    ip_address from;
    return !receiver.receive(data, from);
}

// The sub-packets of a compound packet as (type, bytes).
std::vector<std::pair<int, str>> split_compound(const str& compound)
{
    std::vector<std::pair<int, str>> out;
    for (int p = 0; p + 4 <= compound.length();) {
        const int length = int(get16(compound, p + 2) + 1) * 4;
        out.emplace_back(compound.at(p + 1), compound.substr(p, length));
        p += length;
    }
    return out;
}

struct libsrtp_session {
    srtp_t session = nullptr;
    unsigned char key[30];
    libsrtp_session(const str& key_material, bool inbound, bool rtcp_encrypted)
    {
        srtp_init();
        srtp_policy_t policy;
        std::memset(&policy, 0, sizeof policy);
        srtp_crypto_policy_set_rtp_default(&policy.rtp);
        srtp_crypto_policy_set_rtcp_default(&policy.rtcp);
        if (!rtcp_encrypted)
            policy.rtcp.sec_serv = sec_serv_auth;
        policy.ssrc.type = inbound ? ssrc_any_inbound : ssrc_any_outbound;
        std::memcpy(key, key_material.bytes(), 30);
        policy.key = key;
        policy.window_size = 128;
        EXPECT_EQ(srtp_create(&session, &policy), srtp_err_status_ok);
    }
    ~libsrtp_session() { srtp_dealloc(session); }

    str protect_rtcp(const str& packet)
    {
        std::vector<unsigned char> buf(size_t(packet.length()) + SRTP_MAX_TRAILER_LEN);
        std::memcpy(buf.data(), packet.bytes(), size_t(packet.length()));
        int len = packet.length();
        EXPECT_EQ(srtp_protect_rtcp(session, buf.data(), &len), srtp_err_status_ok);
        return str(buf.data(), len);
    }
    bool unprotect_rtcp(str& packet)
    {
        std::vector<unsigned char> buf(packet.bytes(), packet.bytes() + packet.length());
        int len = packet.length();
        if (srtp_unprotect_rtcp(session, buf.data(), &len) != srtp_err_status_ok)
            return false;
        packet = str(buf.data(), len);
        return true;
    }
};

class port_rtcp_test : public call_port_test {
protected:
    void SetUp() override
    {
        call_port_test::SetUp();
        fake_now_ms = 1765000000000ull;
        set_rtcp_wall_clock(fake_clock);
    }
    void TearDown() override
    {
        set_rtcp_wall_clock(nullptr);
        media_clock_timer.clear();
        media_clock_due.reset();
        call_port_test::TearDown();
    }

    // A port that has received RTP of peer_ssrc from a loopback peer and
    // sends its RTCP to the receiver socket; no SRTP unless asked for.
    call_port& set_up(int index, bool srtp = false)
    {
        call_port& p = *get_call_port(index);
        p.index = index;
        const std::string call_id = "rtcp-" + std::to_string(index) + "@h";
        setup_call_port(p, str(call_id.c_str()));
        call_port_map.emplace(str(call_id.c_str()), index);
        EXPECT_TRUE(receiver.open(0, loopback4, false));
        EXPECT_TRUE(p.rtcp_socket_v4.open(0, loopback4, false));
        p.local_ice_pwd.clear();
        if (!srtp) {
            p.srtp_send_key.clear();
            p.srtp_receive_key.clear();
        }
        p.ssrc = own_ssrc;
        p.remote_ssrc = peer_ssrc;
        p.cname = str("100@pbx.example");
        p.rtcp_destination = ip_address(loopback4, receiver.get_local_port());
        p.receive_seq = 1000;
        p.packets_received = 1;
        // Reports keep going to the receiver whatever address the peer's
        // RTCP comes from.
        p.symmetric_rtp = false;
        return p;
    }

    // Runs the timer's work the way the RTP thread would and takes the
    // compound packet it sent.
    str report(call_port& p)
    {
        send_rtcp_update(p.index);
        return receive_one(receiver);
    }

    udp_socket receiver;
};

}  // namespace

TEST(port_rtcp, packets_get_their_length_and_padding)
{
    struct {
        int length;
        int words;
        std::string tail;
    } cases[] = {
        {28, 6, ""},
        {29, 7, std::string("\x00\x00\x03", 3)},
        {30, 7, std::string("\x00\x02", 2)},
        {31, 7, std::string("\x01", 1)},
        {8, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        str in(char(0x55), c.length);
        in.set_at(0, 0x81);
        const str out = get_rtcp_packet(in);
        ASSERT_EQ(out.length() % 4, 0);
        EXPECT_EQ(int(get16(out, 2)), c.words);
        EXPECT_EQ((out.at(0) & 0x20) != 0, !c.tail.empty());
        EXPECT_EQ(text_of(out.substr_from(c.length)), c.tail);
        EXPECT_EQ(out.substr(4, c.length - 4), in.substr(4, c.length - 4));
    }
    EXPECT_TRUE(get_rtcp_packet(str()).is_empty());
}

TEST(port_rtcp, ntp_time_of_the_wall_clock)
{
    // 2026-12-14 00:00:00.500 UTC.
    const uint64_t ms = 1797206400500ull;
    EXPECT_EQ(rtcp_ntp_seconds(ms), uint32_t(1797206400ull + 2208988800ull));
    EXPECT_EQ(rtcp_ntp_fraction(ms), 500u * 4294967u);
}

TEST_F(port_rtcp_test, no_report_before_rtp_arrives_and_the_timer_goes_on)
{
    run_lock lock;
    call_port& p = set_up(200);
    p.remote_ssrc.clear();
    send_rtcp_update(p.index);
    EXPECT_TRUE(nothing_waits(receiver));
    EXPECT_TRUE(p.rtcp_timer.is_armed());
    EXPECT_NEAR(double(p.rtcp_timer.ms_left()), 5000.0, 1000.0);
    // Nor during T.38 or with pass-through streams.
    p.remote_ssrc = peer_ssrc;
    p.t38_destination = ip_address(loopback4, 4000);
    send_rtcp_sr(p);
    p.t38_destination.clear();
    p.passthrough_streams[1];
    send_rtcp_sr(p);
    EXPECT_TRUE(nothing_waits(receiver));
    // An index outside the ports does nothing.
    send_rtcp_update(-1);
    send_rtcp_update(call_port_count);
    p.rtcp_timer.clear();
}


// Reports armed late keep the times they would have had from the start:
// 100 ms after media began, then every 5 s. A BYE drops what is owed.
TEST_F(port_rtcp_test, owed_reports_keep_the_grid_of_the_start)
{
    run_lock lock;
    call_port& p = set_up(219);
    struct {
        int64_t began_ms_ago;
        double due_in_ms;
    } cases[] = {{0, 100}, {50, 50}, {2000, 3100}, {7300, 2800}, {10050, 50}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.began_ms_ago);
        p.rtcp_first_due = time_ns::now();
        p.rtcp_first_due += ms_to_ns(100 - c.began_ms_ago);
        arm_owed_rtcp(p);
        ASSERT_TRUE(p.rtcp_timer.is_armed());
        EXPECT_TRUE(p.rtcp_first_due.is_zero());
        EXPECT_NEAR(double(p.rtcp_timer.ms_left()), c.due_in_ms, 50.0);
        p.rtcp_timer.clear();
    }
    // Nothing to report and nothing relayed: still owed, no timer.
    p.remote_ssrc.clear();
    p.keep_alive_sent = false;
    owe_rtcp_reports(p);
    EXPECT_FALSE(p.rtcp_timer.is_armed());
    EXPECT_FALSE(p.rtcp_first_due.is_zero());
    p.media_started = true;
    send_rtcp_bye(p, str("Call Disconnected"));
    EXPECT_TRUE(p.rtcp_first_due.is_zero());
    p.remote_ssrc = peer_ssrc;
    arm_owed_rtcp(p);
    EXPECT_FALSE(p.rtcp_timer.is_armed());
}

TEST_F(port_rtcp_test, sender_report_carries_our_stream_and_the_peers_last_report)
{
    start_log_capture();
    run_lock lock;
    call_port& p = set_up(201);
    p.packets_sent = 50;
    p.octets_sent = 8000;
    p.rtp_timestamp = 0x12345678;
    p.stream_stats.jitter = 24;
    str compound = report(p);
    auto parts = split_compound(compound);
    ASSERT_EQ(parts.size(), 2u) << "no XR without the peer asking for one";
    const str sr = parts[0].second;
    ASSERT_EQ(parts[0].first, 200);
    ASSERT_EQ(sr.length(), 52);
    EXPECT_EQ(sr.at(0), 0x81);
    EXPECT_EQ(get16(sr, 2), 12u);
    EXPECT_EQ(sr.substr(4, 4), own_ssrc);
    EXPECT_EQ(get32(sr, 8), rtcp_ntp_seconds(fake_now_ms));
    EXPECT_EQ(get32(sr, 12), rtcp_ntp_fraction(fake_now_ms));
    EXPECT_EQ(get32(sr, 16), 0x12345678u);
    EXPECT_EQ(get32(sr, 20), 50u);
    EXPECT_EQ(get32(sr, 24), 8000u);
    EXPECT_EQ(sr.substr(28, 4), peer_ssrc);
    EXPECT_EQ(get32(sr, 36), 1000u) << "extended highest sequence number";
    EXPECT_EQ(get32(sr, 40), 24u) << "jitter in timestamp units";
    EXPECT_EQ(get32(sr, 44), 0u) << "LSR before any SR arrived";
    EXPECT_EQ(get32(sr, 48), 0u) << "DLSR";

    const str sdes = parts[1].second;
    ASSERT_EQ(parts[1].first, 202);
    EXPECT_EQ(sdes.at(0), 0x81);
    EXPECT_EQ(sdes.substr(4, 4), own_ssrc);
    const str agent = get_user_agent();
    str items;
    items.append_char(1);
    items.append_char(char(p.cname.length()));
    items.append(p.cname);
    items.append_char(6);
    items.append_char(char(agent.length()));
    items.append(agent);
    items.append_char(0);
    EXPECT_EQ(sdes.substr(8, items.length()), items);
    EXPECT_EQ(sdes.length(), (8 + items.length() + 3) / 4 * 4);
    EXPECT_EQ(text_of(agent).rfind("Tarvu-PBX/", 0), 0u);

    // The peer's SR: its middle 32 bits come back as LSR, the time since it
    // as DLSR in 1/65536 s.
    EXPECT_TRUE(p.rtcp_timer.is_armed());
    on_rtcp(p, sender_report(peer_ssrc, 0x11112222, 0x33334444), ip_address(loopback4, 7001), time_ns::now());
    EXPECT_TRUE(log_has("Port 201: RTCP SR time=286335522:858997828 timestamp=4026531841 packets=-2 octets=1000"));
    EXPECT_EQ(get32(p.last_sr_stamp, 0), 0x22223333u);
    fake_now_ms += 1500;
    compound = report(p);
    parts = split_compound(compound);
    ASSERT_GE(parts.size(), 1u);
    EXPECT_EQ(get32(parts[0].second, 44), 0x22223333u);
    EXPECT_EQ(get32(parts[0].second, 48), 98304u);
    p.rtcp_timer.clear();
    stop_log_capture();
}

TEST_F(port_rtcp_test, loss_is_the_receive_loss_of_rfc3550)
{
    run_lock lock;
    call_port& p = set_up(202);
    // Send-side gaps are not receive loss.
    p.empty_frames = 40;
    p.packets_received = 0;
    // 100 sequence numbers of which 97 arrived, announced by the receive
    // path one at a time.
    for (int seq = 5000; seq < 5100; seq++) {
        if (seq == 5010 || seq == 5050 || seq == 5051)
            continue;
        p.receive_seq = seq;
        p.packets_received++;
        rtcp_count_received(p);
    }
    struct step {
        int first, last;   // sequence numbers received next (none when first > last)
        int duplicates;
        int fraction, cumulative;
        uint32_t highest;
    } steps[] = {
        {1, 0, 0, 7, 3, 5099},           // 3 of 100: 3 x 256 / 100
        {5100, 5119, 0, 0, 3, 5119},     // nothing lost since
        {5125, 5134, 0, 85, 8, 5134},    // 5 of 15 lost: 5 x 256 / 15
        {5135, 5139, 2, 0, 6, 5139},     // duplicates count as received
    };
    for (const step& s : steps) {
        SCOPED_TRACE(s.highest);
        for (int seq = s.first; seq <= s.last; seq++) {
            p.receive_seq = seq;
            p.packets_received++;
            rtcp_count_received(p);
        }
        for (int i = 0; i < s.duplicates; i++) {
            p.packets_received++;
            rtcp_count_received(p);
        }
        const str sr = split_compound(report(p))[0].second;
        EXPECT_EQ(int(sr.at(32)), s.fraction);
        EXPECT_EQ(int(get32(sr, 32) & 0xFFFFFF), s.cumulative);
        EXPECT_EQ(get32(sr, 36), s.highest);
    }
    // A late packet does not lower the highest sequence number.
    p.receive_seq = 5130;
    p.packets_received++;
    rtcp_count_received(p);
    EXPECT_EQ(get32(split_compound(report(p))[0].second, 36), 5139u);

    // A new stream starts its own counts.
    p.remote_ssrc = ssrc_of(0x77777777);
    p.receive_seq = 100;
    p.packets_received++;
    rtcp_count_received(p);
    p.receive_seq = 101;
    p.packets_received++;
    rtcp_count_received(p);
    const str sr = split_compound(report(p))[0].second;
    EXPECT_EQ(sr.substr(28, 4), p.remote_ssrc);
    EXPECT_EQ(get32(sr, 32), 0u);
    EXPECT_EQ(get32(sr, 36), 101u);
    p.rtcp_timer.clear();
}

TEST_F(port_rtcp_test, loss_without_the_receive_path_counts_from_the_first_report)
{
    run_lock lock;
    call_port& p = set_up(203);
    p.receive_seq = 1000;
    p.packets_received = 30;
    str sr = split_compound(report(p))[0].second;
    EXPECT_EQ(get32(sr, 32), 0u);
    // 100 more sequence numbers, 90 more packets.
    p.receive_seq = 1100;
    p.packets_received = 120;
    sr = split_compound(report(p))[0].second;
    EXPECT_EQ(int(sr.at(32)), 25);
    EXPECT_EQ(int(get32(sr, 32) & 0xFFFFFF), 10);
    p.rtcp_timer.clear();
}

TEST_F(port_rtcp_test, only_validated_rtcp_latches_and_other_sources_are_ignored)
{
    run_lock lock;
    call_port& p = set_up(204);
    const ip_address a(loopback4, 7100), b(loopback4, 7200);
    const time_ns t(123456789);
    p.symmetric_rtp = true;
    ASSERT_TRUE(p.rtp_socket_v4.open(0, loopback4, false));
    p.local_rtp_address.clear();
    p.last_rtp_time = time_ns();
    p.rtcp_destination.clear();
    struct {
        const char* name;
        str remote_ssrc;
        str sender;
        bool latched;
    } cases[] = {
        {"before any RTP", str(), peer_ssrc, false},
        {"unknown sender", peer_ssrc, ssrc_of(0x99999999), false},
        {"the followed stream", peer_ssrc, peer_ssrc, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        p.remote_ssrc = c.remote_ssrc;
        on_rtcp(p, sender_report(c.sender, 1, 2), a, t);
        EXPECT_EQ(p.rtcp_source == a, c.latched);
        EXPECT_EQ(p.last_rtp_time == t, c.latched);
        EXPECT_EQ(p.rtcp_destination == a, c.latched) << "symmetric RTCP";
        EXPECT_EQ(p.last_sr_stamp.is_empty(), !c.latched);
    }
    // The own addresses are learned toward the source.
    EXPECT_EQ(p.local_rtp_address.port, p.rtp_socket_v4.get_local_port());
    EXPECT_EQ(p.local_rtcp_address.port, p.rtcp_socket_v4.get_local_port());
    // Another source, even with the right SSRC, is ignored.
    on_rtcp(p, sender_report(peer_ssrc, 0x0000AAAA, 0xBBBB0000), b, time_ns(t.value + 1));
    EXPECT_EQ(p.rtcp_source, a);
    EXPECT_EQ(p.last_rtp_time, t);
    EXPECT_EQ(get32(p.last_sr_stamp, 0), 0x00010000u);
    // Without symmetric RTP the destination stays where the SDP put it.
    p.rtcp_source.clear();
    p.symmetric_rtp = false;
    p.rtcp_destination = ip_address(loopback4, 9999);
    on_rtcp(p, sender_report(peer_ssrc, 1, 2), b, t);
    EXPECT_EQ(p.rtcp_source, b);
    EXPECT_EQ(p.rtcp_destination.port, 9999);
    // An empty datagram is nothing.
    on_rtcp(p, str(), b, t);
}

TEST_F(port_rtcp_test, only_the_sender_report_of_a_compound_is_used)
{
    start_log_capture();
    run_lock lock;
    call_port& p = set_up(205);
    str compound = sender_report(peer_ssrc, 5, 0x00060000);
    str sdes_body;
    sdes_body.append_char(1);
    sdes_body.append_char(3);
    sdes_body.append(str("abc"));
    sdes_body.append_char(0);
    compound.append(rtcp_of(202, peer_ssrc, sdes_body));
    compound.append(rtcp_of(203, peer_ssrc, str()));
    p.media_started = true;
    on_rtcp(p, compound, ip_address(loopback4, 7300), time_ns(5));
    EXPECT_EQ(get32(p.last_sr_stamp, 0), 0x00050006u);
    int reports = 0;
    for (const std::string& line : captured_log())
        reports += line.rfind("Port 205: RTCP SR", 0) == 0;
    EXPECT_EQ(reports, 1);
    EXPECT_TRUE(p.media_started) << "the peer's RTCP BYE ends nothing";

    // A sub-packet whose length runs past the datagram is cut at its end; a
    // short SR is refused with a log line.
    str cut = sender_report(peer_ssrc, 7, 0x00080000);
    cut.append(str("\x80\xc8\x00\x20\x5e\x5e\x01\x02\x00\x00\x00\x09", 12));
    on_rtcp(p, cut, ip_address(loopback4, 7300), time_ns(6));
    EXPECT_EQ(get32(p.last_sr_stamp, 0), 0x00070008u);
    EXPECT_TRUE(log_has("Port 205: Ignoring RTCP SR of 12 bytes"));
    stop_log_capture();
}

TEST_F(port_rtcp_test, round_trip_from_a_report_block_on_our_stream)
{
    run_lock lock;
    call_port& p = set_up(206);
    const uint32_t now_short = rtcp_ntp_seconds(fake_now_ms) << 16 | rtcp_ntp_fraction(fake_now_ms) >> 16;
    // LSR 0.625 s ago, held 0.125 s by the peer: 0.5 s = 0x8000.
    const uint32_t lsr = now_short - 0xA000;
    struct {
        const char* name;
        str block;
        int32_t rtt;
        int32_t jitter;
    } cases[] = {
        {"another source", report_block(ssrc_of(1), lsr, 0x2000, 77), 0, 0},
        {"no LSR yet", report_block(own_ssrc, 0, 0, 55), 0, 55},
        {"ours", report_block(own_ssrc, lsr, 0x2000, 66), 0x8000, 66},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        on_rtcp(p, sender_report(peer_ssrc, 1, 2, {c.block}), ip_address(loopback4, 7400), time_ns(1));
        EXPECT_EQ(p.stream_stats.rtt, c.rtt);
        EXPECT_EQ(p.round_trip, c.rtt);
        EXPECT_EQ(p.remote_jitter, c.jitter);
    }
    // A block cut short by the datagram is not read.
    str sr = sender_report(peer_ssrc, 1, 2);
    str cut = sr.left(4);
    cut.set_at(0, 0x81);
    cut.append(sr.substr(4, 24));
    cut.append(report_block(own_ssrc, lsr - 0x1000, 0x2000, 99).left(20));
    on_rtcp(p, get_rtcp_packet(cut), ip_address(loopback4, 7400), time_ns(2));
    EXPECT_EQ(p.remote_jitter, 66);
}

TEST_F(port_rtcp_test, extended_reports_of_the_peer)
{
    run_lock lock;
    call_port& p = set_up(207);
    str blocks;
    // Receiver reference time (RFC 3611 section 4.4).
    blocks.append(str("\x04\x00\x00\x02", 4));
    put32(blocks, 0x01020304);
    put32(blocks, 0x05060708);
    // DLRR about our SSRC: 0.25 s round trip.
    const uint32_t now_short = rtcp_ntp_seconds(fake_now_ms) << 16 | rtcp_ntp_fraction(fake_now_ms) >> 16;
    blocks.append(str("\x05\x00\x00\x03", 4));
    blocks.append(own_ssrc);
    put32(blocks, now_short - 0x6000);
    put32(blocks, 0x2000);
    // VoIP metrics, kept whole.
    str metrics("\x07\x00\x00\x08", 4);
    metrics.append(own_ssrc);
    for (int i = 0; i < 28; i++)
        metrics.append_char(char(i + 1));
    blocks.append(metrics);
    on_rtcp(p, rtcp_of(207, peer_ssrc, blocks), ip_address(loopback4, 7500), time_ns(42));
    EXPECT_EQ(get32(p.stream_stats.last_rrt, 0), 0x03040506u);
    EXPECT_EQ(p.stream_stats.last_rrt_time, 42);
    EXPECT_EQ(p.stream_stats.rtt, 0x4000);
    EXPECT_EQ(p.remote_voip_metrics, metrics);

    // An XR of another SSRC inside the compound changes nothing; a block
    // running past the end is cut.
    str other = sender_report(peer_ssrc, 1, 2);
    other.append(rtcp_of(207, ssrc_of(3), metrics));
    str cut_metrics = metrics.left(20);
    other.append(str("\x80\xcf\x00\x06", 4));
    other.append(peer_ssrc);
    other.append(cut_metrics);
    on_rtcp(p, other, ip_address(loopback4, 7500), time_ns(43));
    EXPECT_EQ(p.remote_voip_metrics, cut_metrics);
}

namespace {

// Our datagrams in a capture file that tshark decodes as RTCP on the
// receiver's port.
std::string tshark_decode(const std::vector<str>& datagrams, int source_port, int destination_port)
{
    const std::string file = temp_file("rtcp.pcap");
    str content = pcap_global_header();
    int64_t us = int64_t(1765000000) * 1000000;
    for (const str& d : datagrams)
        content.append(pcap_record(us += 1000, pcap_packet{ip_address(loopback4, source_port),
                                                           ip_address(loopback4, destination_port), d}));
    write_bytes(file, text_of(content));
    int status = 0;
    const std::string out = run_command("tshark -V -n -r " + file + " -d udp.port==" +
                                            std::to_string(destination_port) + ",rtcp 2>&1",
                                        status);
    EXPECT_EQ(status, 0) << out;
    unlink(file.c_str());
    return out;
}

bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

}  // namespace

TEST_F(port_rtcp_test, tshark_decodes_the_reports_the_timer_sends)
{
    if (!have_tool("tshark"))
        SKIP_FOR_MISSING_TOOL() << "tshark is installed by make setup";
    run_lock lock;
    call_port& p = set_up(210);
    p.ptime = 20;
    p.send_codec = codec_pcmu;
    p.stream_stats.parse_xr_attribute(str("pkt-loss-rle pkt-dup-rle pkt-rcpt-times stat-summary voip-metrics"));
    for (int seq = 300; seq < 350; seq++) {
        if (seq == 320)
            continue;
        p.stream_stats.add_jitter_sample(uint32_t(seq) * 160, uint32_t(seq) * 160 + uint32_t(seq % 3));
        p.stream_stats.record_packet(seq, uint32_t(seq) * 160, uint32_t(seq) * 160);
        p.receive_seq = seq;
        p.packets_received++;
        rtcp_count_received(p);
    }
    // start_sending arms the first report 100 ms after media starts, with
    // send_rtcp_update for this port as the timer's work.
    start_sending(p);
    ASSERT_TRUE(p.media_started);
    ASSERT_TRUE(p.rtcp_timer.is_armed());
    EXPECT_LE(p.rtcp_timer.ms_left(), 100);
    EXPECT_EQ(p.rtcp_timer.work.function, reinterpret_cast<void (*)()>(send_rtcp_update));
    EXPECT_EQ(p.rtcp_timer.work.n, p.index);
    callback_argument work = p.rtcp_timer.work;
    work.invoke();
    const str first = receive_one(receiver);
    ASSERT_FALSE(first.is_empty());
    // Then every 5 s.
    EXPECT_NEAR(double(p.rtcp_timer.ms_left()), 5000.0, 1000.0);
    auto parts = split_compound(first);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[2].first, 207);
    ASSERT_FALSE(p.local_voip_metrics.is_empty());
    EXPECT_EQ(p.local_voip_metrics.at(0), 7);
    // The second report's XR covers the next interval only.
    fake_now_ms += 5000;
    p.stream_stats.record_packet(350, 350 * 160, 350 * 160);
    p.rtcp_timer.work.invoke();
    const str second = receive_one(receiver);
    ASSERT_FALSE(second.is_empty());
    EXPECT_TRUE(p.rtcp_timer.is_armed());
    p.rtcp_timer.clear();
    media_clock_timer.clear();

    const std::string out = tshark_decode({first, second}, p.rtcp_socket_v4.get_local_port(), receiver.get_local_port());
    EXPECT_TRUE(has(out, "Packet type: Sender Report (200)")) << out;
    EXPECT_TRUE(has(out, "Packet type: Source description (202)")) << out;
    EXPECT_TRUE(has(out, "Packet type: Extended report (RFC 3611) (207)")) << out;
    EXPECT_TRUE(has(out, "Sender SSRC: 0x0a0b0c0d")) << out;
    EXPECT_TRUE(has(out, "Identifier: 0x5e5e0102")) << out;
    EXPECT_TRUE(has(out, "Fraction lost: 5 / 256")) << out;
    EXPECT_TRUE(has(out, "Cumulative number of packets lost: 1")) << out;
    EXPECT_TRUE(has(out, "Text: 100@pbx.example")) << out;
    EXPECT_TRUE(has(out, "Text: Tarvu-PBX/")) << out;
    EXPECT_TRUE(has(out, "Loss Run Length Encoding Report Block (1)")) << out;
    EXPECT_TRUE(has(out, "Duplicate Run Length Encoding Report Block (2)")) << out;
    EXPECT_TRUE(has(out, "Packet Receipt Times Report Block (3)")) << out;
    EXPECT_TRUE(has(out, "Statistics Summary Report Block (6)")) << out;
    EXPECT_TRUE(has(out, "VoIP Metrics Report Block (7)")) << out;
    EXPECT_FALSE(has(out, "Malformed")) << out;
    EXPECT_FALSE(has(out, "[Expert Info (Warning")) << out;
}

TEST_F(port_rtcp_test, ffmpegs_sender_report_gives_the_round_trip)
{
    if (!have_tool("ffmpeg"))
        SKIP_FOR_MISSING_TOOL() << "ffmpeg is installed by make setup";
    start_log_capture();
    call_port* port = nullptr;
    {
        run_lock lock;
        port = &set_up(211);
        port->remote_ssrc.clear();
    }
    call_port& p = *port;
    udp_socket rtp_in, rtcp_in;
    ASSERT_TRUE(rtp_in.open(0, loopback4, false));
    ASSERT_TRUE(rtcp_in.open(0, loopback4, false));
    int status = 0;
    const std::string out = run_command(
        "ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i sine=frequency=440:duration=1 -c:a pcm_mulaw "
        "-ar 8000 -ac 1 -f rtp 'rtp://127.0.0.1:" + std::to_string(rtp_in.get_local_port()) +
            "?rtcpport=" + std::to_string(rtcp_in.get_local_port()) + "' >/dev/null 2>&1",
        status);
    ASSERT_EQ(status, 0) << out;
    const str first_rtp = receive_one(rtp_in);
    ASSERT_GE(first_rtp.length(), 12);
    std::vector<str> reports;
    std::vector<ip_address> sources;
    for (;;) {
        str data;
        ip_address from;
        if (!rtcp_in.receive(data, from))
            break;
        reports.push_back(data);
        sources.push_back(from);
    }
    ASSERT_FALSE(reports.empty()) << "ffmpeg sends an SR with its first packet";
    str last_sr;
    {
        run_lock lock;
        p.remote_ssrc = first_rtp.substr(8, 4);
        for (size_t i = 0; i < reports.size(); i++) {
            on_rtcp(p, reports[i], sources[i], time_ns::now());
            if (reports[i].at(1) == 200)
                last_sr = reports[i];
        }
    }
    ASSERT_FALSE(last_sr.is_empty());
    EXPECT_EQ(p.rtcp_source, sources.back());
    EXPECT_EQ(p.last_sr_stamp, last_sr.substr(10, 4));
    EXPECT_TRUE(log_has("Port 211: RTCP SR time=" + std::to_string(get32(last_sr, 8)) + ":", true));
    // ffmpeg's NTP time is its wall clock.
    const uint64_t now_ms = time_ms::now().value;
    EXPECT_NEAR(double(get32(last_sr, 8)), double(rtcp_ntp_seconds(now_ms)), 120.0);

    // Our report answers ffmpeg's SR 0.2 s later ...
    fake_now_ms = p.last_sr_time.value + 200;
    str ours;
    {
        run_lock lock;
        p.rtcp_destination = ip_address(loopback4, receiver.get_local_port());
        ours = split_compound(report(p))[0].second;
        p.rtcp_timer.clear();
    }
    EXPECT_EQ(ours.substr(44, 4), p.last_sr_stamp);
    EXPECT_EQ(get32(ours, 48), 200u * 65536 / 1000);
    // ... and a peer's report block on it, made by RFC 3550's layout with
    // DLSR 0.25 s and arriving 0.75 s after our report, gives 0.5 s.
    const uint32_t our_lsr = get32(ours, 8) << 16 | get32(ours, 12) >> 16;
    fake_now_ms += 750;
    {
        run_lock lock;
        on_rtcp(p, sender_report(p.remote_ssrc, 1, 2, {report_block(own_ssrc, our_lsr, 0x4000)}), sources.back(),
                time_ns::now());
    }
    EXPECT_NEAR(double(p.round_trip), 32768.0, 2.0);
    EXPECT_NEAR(double(p.stream_stats.rtt), 32768.0, 2.0);
    stop_log_capture();
}

TEST_F(port_rtcp_test, srtcp_with_libsrtp2_both_ways)
{
    run_lock lock;
    call_port& p = set_up(212, true);
    p.crypto_suite = str("AES_CM_128_HMAC_SHA1_80");
    ASSERT_EQ(p.srtp_send_key.length(), 30);
    str peer_key;
    for (int i = 0; i < 30; i++)
        peer_key.append_char(char(0x40 + i));
    p.srtp_receive_key = peer_key;

    // Ours to libsrtp2: every report encrypted, the index counting up.
    libsrtp_session peer_in(p.srtp_send_key, true, true);
    for (uint32_t i = 0; i < 3; i++) {
        str wire = report(p);
        ASSERT_GT(wire.length(), 14);
        const uint32_t e_index = get32(wire, wire.length() - 14);
        EXPECT_EQ(e_index, 0x80000000u | i);
        EXPECT_TRUE(peer_in.unprotect_rtcp(wire)) << i;
        auto parts = split_compound(wire);
        ASSERT_GE(parts.size(), 2u);
        EXPECT_EQ(parts[0].first, 200);
        EXPECT_EQ(parts[0].second.substr(4, 4), own_ssrc);
        EXPECT_EQ(parts[1].first, 202);
    }
    p.rtcp_timer.clear();

    // libsrtp2 to ours, encrypted and with the E flag clear.
    const ip_address peer(loopback4, 7600);
    libsrtp_session peer_out(peer_key, false, true);
    on_rtcp(p, peer_out.protect_rtcp(sender_report(peer_ssrc, 0x00000011, 0x22000000)), peer, time_ns(1));
    EXPECT_EQ(get32(p.last_sr_stamp, 0), 0x00112200u);
    EXPECT_EQ(p.rtcp_source, peer);
    // A second sender of the same key starts its index again: its first
    // packet is a replay, its second one is new.
    libsrtp_session peer_clear(peer_key, false, false);
    for (uint32_t fraction : {0x44000000u, 0x45000000u}) {
        const str clear_wire = peer_clear.protect_rtcp(sender_report(peer_ssrc, 0x00000033, fraction));
        EXPECT_EQ(clear_wire.at(clear_wire.length() - 14) & 0x80, 0) << "libsrtp2 sent the E flag clear";
        on_rtcp(p, clear_wire, peer, time_ns(2));
    }
    EXPECT_EQ(get32(p.last_sr_stamp, 0), 0x00334500u);
}

TEST_F(port_rtcp_test, srtcp_with_a_wrong_tag_or_replayed_is_dropped)
{
    start_log_capture();
    run_lock lock;
    call_port& p = set_up(213, true);
    p.crypto_suite = str("AES_CM_128_HMAC_SHA1_80");
    str peer_key(char(0x33), 30);
    p.srtp_receive_key = peer_key;
    libsrtp_session peer_out(peer_key, false, true);
    const ip_address peer(loopback4, 7700);
    str wire = peer_out.protect_rtcp(sender_report(peer_ssrc, 0x00000055, 0x66000000));
    str bad = wire;
    bad.set_at(bad.length() - 1, uint8_t(bad.at(bad.length() - 1) ^ 1));
    const time_ns t(99);
    on_rtcp(p, bad, peer, t);
    EXPECT_TRUE(log_has("Port 213: Discard SRTCP packet from 127.0.0.1:7700 with wrong MAC"));
    EXPECT_TRUE(p.rtcp_source.is_empty()) << "a wrong tag latches nothing";
    EXPECT_TRUE(p.last_rtp_time.is_zero());
    on_rtcp(p, str("\x81\xc8\x00\x01", 4), peer, t);
    EXPECT_TRUE(p.rtcp_source.is_empty());
    on_rtcp(p, wire, peer, t);
    EXPECT_EQ(get32(p.last_sr_stamp, 0), 0x00556600u);
    p.last_sr_stamp.clear();
    on_rtcp(p, wire, peer, t);
    EXPECT_TRUE(p.last_sr_stamp.is_empty()) << "a replayed report is dropped";
    EXPECT_TRUE(log_has("Port 213: Discard replayed SRTCP packet from 127.0.0.1:7700"));
    stop_log_capture();
}

TEST_F(port_rtcp_test, a_port_keys_its_srtp_send_context_only_for_a_packet_that_goes_out)
{
    run_lock lock;
    call_port& p = set_up(215, true);
    p.crypto_suite = str("AES_CM_128_HMAC_SHA1_80");
    ASSERT_EQ(p.srtp_send_key.length(), 30);
    // A leg that rings has no peer address yet: starting its media keys
    // nothing, and neither does the BYE of its cancel, which goes nowhere
    // but still takes its SRTCP index (the leg sent early media).
    const ip_address destination = p.rtcp_destination;
    p.rtcp_destination = ip_address();
    start_sending(p);
    p.rtcp_timer.clear();
    EXPECT_FALSE(p.srtp_out.enabled) << "keyed by start_sending";
    const int32_t index = p.srtcp_index;
    p.packets_sent = 1;
    send_rtcp_bye(p, str("Request Terminated"));
    EXPECT_FALSE(p.srtp_out.enabled) << "keyed for a packet that went nowhere";
    EXPECT_EQ(p.srtcp_index, index + 1);
    EXPECT_TRUE(nothing_waits(receiver));

    // Once the peer is known the first packet keys the context: protected
    // with the next index, as the peer's libsrtp2 takes it.
    p.rtcp_destination = destination;
    p.media_started = true;
    send_rtcp_bye(p, str("Call Disconnected"));
    EXPECT_TRUE(p.srtp_out.enabled);
    str wire = receive_one(receiver);
    ASSERT_GT(wire.length(), 14);
    EXPECT_EQ(get32(wire, wire.length() - 14), 0x80000000u | uint32_t(index + 1));
    libsrtp_session peer_in(p.srtp_send_key, true, true);
    EXPECT_TRUE(peer_in.unprotect_rtcp(wire));
    EXPECT_EQ(wire.at(1), 203);
    EXPECT_EQ(wire.substr(4, 4), own_ssrc);
    media_clock_timer.clear();
}

TEST_F(port_rtcp_test, one_bye_per_call)
{
    run_lock lock;
    call_port& p = set_up(214);
    struct {
        const char* reason;
        int length;
    } cases[] = {{"Disconnect Call", 24}, {"Call Disconnected", 28}};
    std::vector<str> sent;
    p.packets_sent = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        p.media_started = true;
        p.rtcp_timer.callback(rtp_timer_queue, ms_to_ns(5000), callback_argument(send_rtcp_update, p.index));
        send_rtcp_bye(p, str(c.reason));
        EXPECT_FALSE(p.media_started);
        EXPECT_FALSE(p.rtcp_timer.is_armed()) << "no reports after the BYE";
        const str bye = receive_one(receiver);
        ASSERT_EQ(bye.length(), c.length);
        EXPECT_EQ(bye.at(0), 0x81);
        EXPECT_EQ(bye.at(1), 203);
        EXPECT_EQ(int(get16(bye, 2)), c.length / 4 - 1);
        EXPECT_EQ(bye.substr(4, 4), own_ssrc);
        EXPECT_EQ(int(bye.at(8)), int(std::strlen(c.reason)));
        EXPECT_EQ(text_of(bye.substr(9, bye.at(8))), c.reason);
        sent.push_back(bye);
        // The second BYE of the call sends nothing.
        send_rtcp_bye(p, str(c.reason));
        EXPECT_TRUE(nothing_waits(receiver));
    }
    if (have_tool("tshark")) {
        const std::string out = tshark_decode(sent, p.rtcp_socket_v4.get_local_port(), receiver.get_local_port());
        EXPECT_TRUE(has(out, "Packet type: Goodbye (203)")) << out;
        EXPECT_TRUE(has(out, "Text: Call Disconnected")) << out;
        EXPECT_FALSE(has(out, "Malformed")) << out;
    }
}

// A source that never sent RTP or RTCP leaves without a BYE (RFC 3550
// section 6.3.7); one RTCP packet of its own is enough to owe one.
TEST_F(port_rtcp_test, no_bye_from_a_port_that_sent_nothing)
{
    run_lock lock;
    call_port& p = set_up(216);
    p.packets_sent = 0;
    p.media_started = true;
    p.rtcp_timer.callback(rtp_timer_queue, ms_to_ns(5000), callback_argument(send_rtcp_update, p.index));
    send_rtcp_bye(p, str("Disconnect Call"));
    EXPECT_FALSE(p.media_started);
    EXPECT_FALSE(p.rtcp_timer.is_armed());
    EXPECT_TRUE(nothing_waits(receiver));

    p.media_started = true;
    const str report_sent = report(p);
    ASSERT_FALSE(report_sent.is_empty()) << "the port heard RTP, so it reports";
    EXPECT_TRUE(p.rtcp_sent);
    send_rtcp_bye(p, str("Call Disconnected"));
    const str bye = receive_one(receiver);
    ASSERT_EQ(bye.length(), 28);
    EXPECT_EQ(bye.at(1), 203);
    p.rtcp_timer.clear();
}

TEST_F(port_rtcp_test, a_silent_relayed_stream_is_kept_alive)
{
    run_lock lock;
    call_port& p = set_up(215);
    udp_socket rtp_peer;
    ASSERT_TRUE(rtp_peer.open(0, loopback4, false));
    ASSERT_TRUE(p.rtp_socket_v4.open(0, loopback4, false));
    p.rtp_socket_v4.set_destination(ip_address(loopback4, rtp_peer.get_local_port()));
    p.send_v4 = true;
    p.send_v6 = false;
    p.remote_payloads.set(13, codec_cn);
    p.keep_alive_sent = true;
    struct {
        int seconds_silent;
        bool noise;
    } cases[] = {{3, false}, {6, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds_silent);
        p.last_forward_time = time_ns::now();
        p.last_forward_time += -seconds_to_ns(c.seconds_silent);
        const int32_t before = p.packets_sent;
        send_rtcp_update(p.index);
        receive_one(receiver);
        EXPECT_EQ(p.packets_sent > before, c.noise);
        EXPECT_TRUE(p.keep_alive_sent);
        if (c.noise) {
            const str noise = receive_one(rtp_peer);
            ASSERT_EQ(noise.length(), 13);
            EXPECT_EQ(noise.at(1) & 0x7F, 13);
        }
    }
    p.rtcp_timer.clear();
}

TEST_F(port_rtcp_test, sent_and_received_rtcp_is_captured_in_plain_form)
{
    run_lock lock;
    call_port& p = set_up(216, true);
    p.crypto_suite = str("AES_CM_128_HMAC_SHA1_80");
    p.srtp_receive_key.clear();
    p.local_rtcp_address = ip_address(loopback4, p.rtcp_socket_v4.get_local_port());
    const int number = 0x7a;
    pcap_captures[number].ports.insert(p.index);
    p.capture_level = number;
    const str wire = report(p);
    p.rtcp_timer.clear();
    const ip_address sent_to = p.rtcp_destination;
    const ip_address peer(loopback4, 7800);
    on_rtcp(p, sender_report(peer_ssrc, 1, 2), peer, time_ns::now());
    on_rtcp(p, sender_report(peer_ssrc, 1, 2), ip_address(loopback4, 7801), time_ns::now());
    const auto& packets = pcap_captures[number].writer.packets;
    ASSERT_EQ(packets.size(), 3u);
    auto it = packets.begin();
    EXPECT_EQ(it->second.source, p.local_rtcp_address);
    EXPECT_EQ(it->second.destination, sent_to);
    EXPECT_EQ(it->second.payload.length(), wire.length() - 14) << "before SRTCP";
    EXPECT_EQ(it->second.payload.at(1), 200);
    ++it;
    EXPECT_EQ(it->second.source, peer);
    EXPECT_EQ(it->second.destination, p.local_rtcp_address);
    ++it;
    EXPECT_EQ(it->second.source.port, 7801) << "another source is still captured";
    p.capture_level = 0;
    pcap_captures.erase(number);
}

TEST_F(port_rtcp_test, reports_follow_the_family_of_the_destination)
{
    run_lock lock;
    call_port& p = set_up(217);
    const str loopback6("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x01", 16);
    udp_socket receiver6;
    ASSERT_TRUE(receiver6.open(0, loopback6, false));
    ASSERT_TRUE(p.rtcp_socket_v6.open(0, loopback6, false));
    p.rtcp_destination = ip_address(loopback6, receiver6.get_local_port());
    send_rtcp_update(p.index);
    const str v6 = receive_one(receiver6);
    ASSERT_FALSE(v6.is_empty());
    EXPECT_EQ(v6.at(1), 200);
    EXPECT_TRUE(nothing_waits(receiver));
    // A destination of neither family gets nothing.
    p.rtcp_destination = ip_address(str("\x7f\x00\x01", 3), receiver.get_local_port());
    send_rtcp_update(p.index);
    EXPECT_TRUE(nothing_waits(receiver));
    EXPECT_TRUE(nothing_waits(receiver6));
    p.rtcp_timer.clear();
}

TEST_F(port_rtcp_test, the_tool_item_names_the_configured_product)
{
    run_lock lock;
    call_port& p = set_up(218);
    srv_store_setting(int(setting::app_ua), str("Acme-Switch"));
    const str sdes = split_compound(report(p))[1].second;
    p.rtcp_timer.clear();
    const std::string expected = std::string("Acme-Switch/") + pbx_version;
    const int at = 8 + 2 + p.cname.length();
    EXPECT_EQ(sdes.at(at), 6);
    EXPECT_EQ(int(sdes.at(at + 1)), int(expected.size()));
    EXPECT_EQ(text_of(sdes.substr(at + 2, int(expected.size()))), expected);
}
