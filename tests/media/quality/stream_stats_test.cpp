#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/codec.h"
#include "media/codec_table.h"
#include "media/quality/stream_stats.h"
#include "media/media_tools.h"
#include "support/missing_tool.h"

namespace {

std::string hex_of(const str& s)
{
    str h = hex_encode(s, false);
    return std::string(h.data(), size_t(h.length()));
}

const str source_ssrc("\x11\x22\x33\x44", 4);
const str own_ssrc("\x55\x66\x77\x88", 4);

rtp_stream_stats with_packets(std::initializer_list<int> sequences, const char* xr = "pkt-loss-rle pkt-dup-rle")
{
    rtp_stream_stats s;
    s.parse_xr_attribute(str(xr));
    for (int q : sequences)
        s.record_packet(q, uint32_t(q) * 160, uint32_t(q) * 160);
    return s;
}

std::string text(const str& s) { return std::string(s.data(), size_t(s.length())); }

}  // namespace

TEST(stream_stats, xr_attribute)
{
    rtp_stream_stats s;
    s.parse_xr_attribute(str("pkt-loss-rle stat-summary=loss,dup rcvr-rtt=all:10000 foo"));
    EXPECT_EQ(s.loss_rle_max, 65536);
    EXPECT_TRUE(s.stat_summary);
    EXPECT_FALSE(s.voip_metrics);
    EXPECT_TRUE(s.xr_enabled);
    s.parse_xr_attribute(str("PKT-LOSS-RLE=0 pkt-rcpt-times=200 VOIP-METRICS"));
    EXPECT_EQ(s.loss_rle_max, 0);
    EXPECT_EQ(s.rcpt_times_max, 200);
    EXPECT_FALSE(s.stat_summary);
    EXPECT_TRUE(s.voip_metrics);
    s.parse_xr_attribute(str("rcvr-rtt=all"));
    EXPECT_FALSE(s.xr_enabled);
    s.record_packet(5, 0, 0);
    EXPECT_TRUE(s.packets.empty());  // nothing kept without XR
}

TEST(stream_stats, run_length_chunks)
{
    struct {
        std::initializer_list<int> sequences;
        const char* loss_block;
    } cases[] = {
        // Five received: one run chunk of five 1 bits and a null chunk.
        {{100, 101, 102, 103, 104}, "0100000311223344006400694005" "0000"},
        // 1, 1, 0, 1 in a bit vector padded to 15 bits, then a null chunk.
        {{100, 101, 103}, "01000003112233440064006" "8e800" "0000"},
    };
    for (const auto& c : cases) {
        rtp_stream_stats s = with_packets(c.sequences, "pkt-loss-rle");
        str xr = s.build_xr_packet(source_ssrc, own_ssrc, 0);
        ASSERT_GT(xr.length(), 8);
        EXPECT_EQ(hex_of(xr.substr_from(8)), c.loss_block);
    }
    // The vector of case 2 carries 1101 in its top bits.
    rtp_stream_stats s = with_packets({100, 101, 103}, "pkt-loss-rle");
    str block = s.build_xr_packet(source_ssrc, own_ssrc, 0).substr_from(8);
    EXPECT_EQ(hex_of(block.substr(12, 2)), "e800");

    // Twenty received then a loss: a run of 20, then a new run.
    rle_encoder e;
    for (int i = 0; i < 20; i++)
        e.add_bit(i, true);
    e.add_bit(20, false);
    EXPECT_EQ(hex_of(e.finish(1, 0, source_ssrc).substr_from(12)), "40140001");
    // No bit at all: a run of length 0, a null chunk, begin and end 0xFFFF.
    rle_encoder empty;
    EXPECT_EQ(hex_of(empty.finish(2, 3, str())), "020300030000000" "0ffffffff00000000");
}

// Timestamps that jump by half their range at every packet (a broken or
// hostile sender) give the largest jitter sample each time; the sums stay
// in range and the summary reads the jumps as steady.
TEST(stream_stats, huge_timestamp_jumps_keep_the_summary_in_range)
{
    rtp_stream_stats s = with_packets({10, 11, 12, 13, 14}, "stat-summary");
    for (uint32_t i = 0; i < 8; i++)
        s.add_jitter_sample((i % 2) * 0x80000000u, 0);
    s.build_stat_summary(source_ssrc);
    const str& b = s.stat_summary_block;
    ASSERT_EQ(b.length(), 40);
    const auto be32 = [&b](int at) {
        return (uint32_t(b.at(at)) << 24) | (uint32_t(b.at(at + 1)) << 16) | (uint32_t(b.at(at + 2)) << 8) |
               uint32_t(b.at(at + 3));
    };
    const uint32_t largest = uint32_t((int64_t(INT32_MAX) + 4) / 8);
    EXPECT_EQ(be32(24), largest);  // max jitter
    EXPECT_EQ(be32(28), largest);  // mean
    EXPECT_EQ(be32(32), 0u);       // deviation
}

TEST(stream_stats, statistics_summary_and_duplicates)
{
    rtp_stream_stats s = with_packets({10, 11, 14, 15}, "stat-summary pkt-dup-rle");
    s.record_packet(11, 0, 0);
    s.record_packet(11, 0, 0);  // three copies count once
    for (int i = 0; i < 50; i++)
        s.add_jitter_sample(uint32_t(i) * 160, uint32_t(i) * 160 + uint32_t(i % 2) * 12);
    s.build_stat_summary(source_ssrc);
    const str& b = s.stat_summary_block;
    ASSERT_EQ(b.length(), 40);
    EXPECT_EQ(hex_of(b.left(8)), "06e0000911223344");
    EXPECT_EQ(hex_of(b.substr(8, 4)), "000a0010");  // begin 10, end 16
    EXPECT_EQ(hex_of(b.substr(12, 4)), "00000001");  // one gap
    EXPECT_EQ(hex_of(b.substr(16, 4)), "00000001");  // one duplicated number
    EXPECT_EQ(b.at(23), (12 + 4) / 8);              // min jitter 12 ticks
    EXPECT_EQ(b.at(27), (12 + 4) / 8);              // max
    str xr = s.build_xr_packet(source_ssrc, own_ssrc, 0);
    EXPECT_NE(hex_of(xr).find(hex_of(b)), std::string::npos);
    EXPECT_TRUE(s.packets.empty());
    EXPECT_EQ(s.last_reported_seq, 15);
    EXPECT_TRUE(s.build_xr_packet(source_ssrc, own_ssrc, 0).is_empty());

    // A jitter estimate of 12 ticks is 2 ms.
    rtp_stream_stats j;
    j.jitter = 12;
    EXPECT_EQ(j.jitter_ms(), 2);
}

TEST(stream_stats, round_trip)
{
    rtp_stream_stats s;
    s.add_rtt_sample(6554);
    EXPECT_EQ(s.rtt, 6554);
    s.add_rtt_sample(0xA0000);
    EXPECT_EQ(s.rtt, 6554);
    EXPECT_EQ(s.rtt_samples, 1);
    s.add_rtt_sample(-5);
    EXPECT_EQ(s.rtt_samples, 1);
    for (int i = 0; i < 40; i++)
        s.add_rtt_sample(13108);
    EXPECT_EQ(s.rtt_samples, 16);
    // DLRR: now minus LRR minus DLRR.
    rtp_stream_stats d;
    int64_t now_ms = 1700000000000LL;
    uint32_t middle = uint32_t(((uint64_t(now_ms / 1000 + 2208988800LL) & 0xFFFF) << 16));
    str block = str("\x05\x00\x00\x03", 4) + own_ssrc + str_from_uint_be(middle - 0x10000, 4) +
                str_from_uint_be(0x8000, 4);
    d.on_dlrr(block, own_ssrc, now_ms);
    EXPECT_EQ(d.rtt, 0x8000);
    // RRT then DLRR in our XR.
    rtp_stream_stats x = with_packets({1, 2}, "pkt-loss-rle");
    x.on_rrt(str("\x04\x00\x00\x02\xAA\xBB\x01\x02\x03\x04\xCC\xDD", 12), 1000000000LL);
    str xr = x.build_xr_packet(source_ssrc, own_ssrc, 2000000000LL);
    EXPECT_NE(hex_of(xr).find("050000031122334401020304" "00010000"), std::string::npos);
    EXPECT_TRUE(x.last_rrt.is_empty());
}

TEST(voip_metrics, burst_model_and_block)
{
    init_codec_table();
    // No loss: loss rate 0, burst duration 0, gap duration the call's length.
    rtp_stream_stats s;
    s.parse_xr_attribute(str("voip-metrics"));
    for (int q = 1; q <= 251; q++)
        s.record_packet(q, uint32_t(q) * 160, uint32_t(q) * 160);
    s.build_voip_metrics(source_ssrc, codec_pcmu, 20);
    const str& b = s.voip_metrics_block;
    ASSERT_EQ(b.length(), 36);
    EXPECT_EQ(hex_of(b.left(8)), "0700000811223344");
    // Loss rate, discard, densities; burst and gap duration (250 x 20 ms).
    EXPECT_EQ(hex_of(b.substr(8, 8)), "000000000000" "1388");
    EXPECT_EQ(hex_of(b.substr(23, 1)), "10");    // Gmin 16
    EXPECT_EQ(hex_of(b.substr(26, 2)), "2a2a");  // MOS-LQ and MOS-CQ 4.2

    // One isolated loss is a gap loss.
    rtp_stream_stats g;
    for (int q = 1; q <= 60; q++)
        if (q != 20)
            g.model_received(uint32_t(q) * 160);
        else
            g.model_lost();
    EXPECT_FALSE(g.in_burst);
    EXPECT_EQ(g.gap_lost, 1);
    EXPECT_EQ(g.burst_lost, 0);
    // Two losses less than 16 apart start a burst at the first of them.
    rtp_stream_stats u;
    for (int q = 1; q <= 28; q++) {
        if (q == 10 || q == 15)
            u.model_lost();
        else
            u.model_received(uint32_t(q) * 160);
    }
    EXPECT_TRUE(u.in_burst);  // judged 16 packets later, at packet 26
    EXPECT_EQ(u.burst_lost, 1);
    for (int q = 29; q <= 60; q++)
        u.model_received(uint32_t(q) * 160);
    EXPECT_FALSE(u.in_burst);
    EXPECT_EQ(u.bursts, 1);
    // The loss that ends the burst is judged after the state changed, so it
    // counts with the gap.
    EXPECT_EQ(u.burst_lost, 1);
    EXPECT_EQ(u.gap_lost, 1);
    EXPECT_EQ(u.packets_lost, 2);
}

TEST(voip_metrics, quality_estimates_and_report_text)
{
    init_codec_table();
    EXPECT_EQ(mos_lq(codec_pcmu), 42);
    EXPECT_EQ(mos_cq(codec_pcmu, 20, 0, 0, 0, 0), 42);
    EXPECT_EQ(mos_cq(codec_pcmu, 20, 0, 200, 0, 0), 21);
    EXPECT_EQ(mos_cq(codec_pcmu, 20, 0, 400, 0, 0), 10);
    EXPECT_EQ(mos_cq(codec_pcmu, 20, 0, 0, 100, 25), 10);
    int video = get_codec_id(str("VP8/90000"));
    EXPECT_EQ(mos_lq(video), 127);
    EXPECT_EQ(mos_cq(video, 20, 0, 0, 0, 0), 127);
    EXPECT_EQ(text(vq_percent(255)), "100.0");
    EXPECT_EQ(text(vq_percent(128)), "50.2");
    EXPECT_EQ(text(vq_percent(0)), "0.0");

    rtp_stream_stats s;
    s.parse_xr_attribute(str("voip-metrics"));
    s.record_packet(1, 160, 160);
    s.build_voip_metrics(source_ssrc, codec_pcmu, 20);
    std::string lines = text(vq_metrics_text(s.voip_metrics_block, 3));
    EXPECT_EQ(lines,
              "PacketLoss:NLR=0.0 JDR=0.0\r\n"
              "BurstGapLoss:BLD=0.0 BD=0 GLD=0.0 GD=0 GMIN=16\r\n"
              "Delay:RTD=0 ESD=0 IAJ=3\r\n"
              "QualityEst:MOSLQ=4.2 MOSCQ=4.2\r\n");
    s.build_voip_metrics(source_ssrc, video, 20);
    EXPECT_EQ(text(vq_metrics_text(s.voip_metrics_block, 3)).find("QualityEst"), std::string::npos);
    EXPECT_TRUE(vq_metrics_text(str("\x07\x00\x00\x08", 4), 0).is_empty());
}

// The XR packet of a report with every block, in a capture file that tshark
// decodes as RTCP: no block may be marked malformed.
TEST(stream_stats, tshark_decodes_the_xr_blocks)
{
    if (!have_tool("tshark"))
        SKIP_FOR_MISSING_TOOL() << "tshark is not installed (make setup)";
    init_codec_table();
    rtp_stream_stats s;
    s.parse_xr_attribute(str("pkt-loss-rle pkt-dup-rle pkt-rcpt-times stat-summary voip-metrics"));
    for (int q = 1000; q < 1100; q++) {
        if (q % 17 == 3)
            continue;
        for (int copy = 0; copy < (q % 29 == 0 ? 2 : 1); copy++) {
            s.add_jitter_sample(uint32_t(q) * 160, uint32_t(q) * 160 + uint32_t(q % 5));
            s.record_packet(q, uint32_t(q) * 160, uint32_t(q) * 160 + uint32_t(q % 5));
        }
    }
    s.on_rrt(str("\x04\x00\x00\x02\xAA\xBB\x01\x02\x03\x04\xCC\xDD", 12), 1000000000LL);
    s.build_voip_metrics(source_ssrc, codec_pcmu, 20);
    s.build_stat_summary(source_ssrc);
    str xr = s.build_xr_packet(source_ssrc, own_ssrc, 1500000000LL);
    ASSERT_GT(xr.length(), 100);

    // Classic pcap, Ethernet, IPv4, UDP 5004 -> 5005.
    std::string udp_payload = text(xr);
    std::string frame(14, '\0');
    frame[12] = 0x08;
    std::string ip(20, '\0');
    int total = 20 + 8 + int(udp_payload.size());
    ip[0] = 0x45;
    ip[2] = char(total >> 8);
    ip[3] = char(total);
    ip[8] = 64;
    ip[9] = 17;
    ip[12] = 127, ip[15] = 1, ip[16] = 127, ip[19] = 1;
    uint32_t sum = 0;
    for (int i = 0; i < 20; i += 2)
        sum += uint32_t(uint8_t(ip[i]) << 8 | uint8_t(ip[i + 1]));
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    ip[10] = char(~sum >> 8);
    ip[11] = char(~sum);
    std::string udp(8, '\0');
    udp[0] = char(5004 >> 8), udp[1] = char(5004 & 0xFF), udp[2] = char(5005 >> 8), udp[3] = char(5005 & 0xFF);
    udp[4] = char((8 + udp_payload.size()) >> 8);
    udp[5] = char(8 + udp_payload.size());
    std::string packet = frame + ip + udp + udp_payload;
    auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    std::string file = le32(0xa1b2c3d4) + std::string{2, 0, 4, 0} + le32(0) + le32(0) + le32(65535) + le32(1) +
                       le32(1) + le32(0) + le32(uint32_t(packet.size())) + le32(uint32_t(packet.size())) + packet;
    std::string path = temp_file("xr.pcap");
    write_bytes(path, file);
    int status = 0;
    std::string out = run_command("tshark -r " + path + " -d udp.port==5005,rtcp -V 2>&1", status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out.find("Malformed"), std::string::npos) << out;
    EXPECT_EQ(out.find("Expert Info (Warning"), std::string::npos) << out;
    for (const char* name : {"Loss Run Length", "Duplicate Run Length", "Packet Receipt Times", "DLRR",
                             "Statistics Summary", "VoIP Metrics"})
        EXPECT_NE(out.find(name), std::string::npos) << name << "\n" << out;
}
