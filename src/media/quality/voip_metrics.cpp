// The VoIP metrics block of RFC 3611 section 4.7 with a burst model of
// minimum gap 16, the system's own MOS estimates, and the metric lines of the
// RFC 6035 voice-quality report.
#include "core/format.h"
#include "core/byte_order.h"
#include "media/codec_table.h"
#include "media/quality/stream_stats.h"

namespace {

// Bursts may in principle cover more lost packets than a report should
// walk; see max_walk in stream_stats.cpp.
constexpr int64_t max_lost_run = 1 << 20;

void put8(str& s, uint32_t v) { s.append_char(char(v & 0xFF)); }
uint32_t rate_of(int64_t part, int64_t whole)
{
    if (whole <= 0)
        return 0;
    int64_t r = (part * 256 + whole / 2) / whole;
    return r > 255 ? 255 : r < 0 ? 0 : uint32_t(r);
}

uint32_t clamp16(int64_t v) { return v > 65535 ? 65535 : v < 0 ? 0 : uint32_t(v); }

}  // namespace

int codec_quality_base(int codec)
{
    switch (codec) {
    case codec_pcmu:
    case codec_pcma:
        return 8400;
    case codec_gsm:
        return 7200;
    case codec_g726_32:
    case codec_aal2_g726_32:
        return 7800;
    case codec_g722:
    case codec_l16:
    case codec_l16l:
    case codec_l16b:
        return 8600;
    case codec_g729:
    case codec_cn:
        return 7000;
    case codec_opus:
        return 10000;
    default:
        return 0;  // no estimate for this codec
    }
}

int mos_lq(int codec)
{
    int base = codec_quality_base(codec);
    return base == 0 ? 127 : base / 200;
}

int mos_cq(int codec, int packet_time_ms, int round_trip_ms, int mean_jitter_ms, int32_t counted, int32_t lost)
{
    int64_t base = codec_quality_base(codec);
    if (base == 0)
        return 127;
    int64_t delay = int64_t(packet_time_ms) + round_trip_ms / 2;
    base = base * 200000 / (delay * delay + 200000);
    if (mean_jitter_ms >= 0 && mean_jitter_ms <= 399)
        base = (400 - mean_jitter_ms) * base / 400;
    else
        base = 0;
    if (counted > 0 && lost <= counted) {
        int64_t good = int64_t(counted) - 4 * int64_t(lost);
        base = good < 0 ? 0 : base * good / counted;
    }
    int64_t result = (base + 100) / 200;
    return int(result < 10 ? 10 : result > 50 ? 50 : result);
}

void rtp_stream_stats::model_received(uint32_t arrival)
{
    loss_history = loss_history * 2 + 1;
    for (int i = 0; i < 17; i++)
        arrival_window[i] = arrival_window[i + 1];
    arrival_window[17] = arrival;
    if (packets_counted == 0)
        first_arrival = arrival;
    last_arrival = arrival;
    packets_counted++;
    model_step();
}

void rtp_stream_stats::model_lost()
{
    loss_history = loss_history * 2;
    for (int i = 0; i < 17; i++)
        arrival_window[i] = arrival_window[i + 1];
    arrival_window[17] = 0;
    packets_counted++;
    model_step();
}

// Judges the packet 16 places back: only now is it known whether the 16
// after it all arrived (Gmin 16).
void rtp_stream_stats::model_step()
{
    const bool old_received = (loss_history >> 16) & 1;
    const bool clean = (loss_history & 0xFFFF) == 0xFFFF;
    if (in_burst && !old_received && clean) {
        in_burst = false;
        burst_time_total += int32_t((arrival_window[2] - burst_start) / 8);
        burst_start = arrival_window[2];
        bursts++;
    } else if (!in_burst && !old_received && !clean) {
        in_burst = true;
        burst_start = arrival_window[0];
    }
    if (!old_received) {
        packets_lost++;
        (in_burst ? burst_lost : gap_lost)++;
    }
    (in_burst ? burst_packets : gap_packets)++;
}

void rtp_stream_stats::build_voip_metrics(const str& source_ssrc, int send_codec, int packet_time_ms)
{
    for (const auto& [sequence, record] : packets) {
        if (packets_counted > 0) {
            int64_t missing = int64_t(sequence) - model_last_seq - 1;
            for (int64_t i = 0; i < missing && i < max_lost_run; i++)
                model_lost();
        }
        model_received(record.arrival);
        model_last_seq = sequence;
    }
    int64_t burst_time = burst_time_total, burst_count = bursts;
    if (in_burst) {
        burst_time += int64_t((last_arrival - burst_start + 4) / 8);
        burst_count++;
    }
    int64_t gap_time = int64_t((last_arrival - first_arrival + 4) / 8) - burst_time;
    int64_t gaps = int64_t(bursts) + 1;
    uint32_t burst_duration = burst_count ? clamp16((burst_time + burst_count / 2) / burst_count) : 0;
    uint32_t gap_duration = clamp16((gap_time + gaps / 2) / gaps);
    int round_trip = int((int64_t(rtt) * 1000) >> 16);

    str b;
    put8(b, 7);
    put8(b, 0);
    append_be16(b, 8);
    b.append(source_ssrc.length() == 4 ? source_ssrc : str('\0', 4));
    put8(b, rate_of(packets_lost, packets_counted));
    put8(b, 0);
    put8(b, rate_of(burst_lost, burst_packets));
    put8(b, rate_of(gap_lost, gap_packets));
    append_be16(b, burst_duration);
    append_be16(b, gap_duration);
    append_be16(b, clamp16(round_trip));
    append_be16(b, 0);
    put8(b, 127);
    put8(b, 127);
    put8(b, 127);
    put8(b, 16);
    put8(b, 0);
    put8(b, 0);
    put8(b, uint32_t(mos_lq(send_codec)));
    put8(b, uint32_t(mos_cq(send_codec, packet_time_ms, round_trip, mean_jitter_ms, packets_counted, packets_lost)));
    put8(b, 0);
    put8(b, 0);
    append_be16(b, 0);
    append_be16(b, 0);
    append_be16(b, 0);
    voip_metrics_block = b;
}

str vq_percent(int rate)
{
    int p = (rate * 1000 + 127) / 255;
    return format("%d.%d", format_arg_int(p / 10), format_arg_int(p % 10));
}

str vq_metrics_text(const str& block, int jitter_ms)
{
    str out;
    if (block.length() <= 4)
        return out;
    // The block without its header, read as 32 bytes; a short block reads
    // as zeros beyond its end.
    uint8_t b[32] = {};
    const unsigned char* p = block.bytes();
    for (int i = 0; i < 32 && 4 + i < block.length(); i++)
        b[i] = p[4 + i];
    auto u16 = [&b](int at) { return int(b[at] << 8 | b[at + 1]); };
    int jba = (b[24] >> 4) & 3, jbr = b[24] & 15, jbn = u16(26), jbm = u16(28), jbx = u16(30);
    if (jba || jbr || jbn || jbm || jbx)
        out.append(format("JitterBuffer:JBA=%d JBR=%d JBN=%d JBM=%d JBX=%d\r\n", format_arg_int(jba),
                          format_arg_int(jbr), format_arg_int(jbn), format_arg_int(jbm), format_arg_int(jbx)));
    out.append(format("PacketLoss:NLR=%s JDR=%s\r\n", format_arg_str(vq_percent(b[4])),
                      format_arg_str(vq_percent(b[5]))));
    out.append(format("BurstGapLoss:BLD=%s BD=%d GLD=%s GD=%d GMIN=%d\r\n", format_arg_str(vq_percent(b[6])),
                      format_arg_int(u16(8)), format_arg_str(vq_percent(b[7])), format_arg_int(u16(10)),
                      format_arg_int(b[19])));
    out.append(format("Delay:RTD=%d ESD=%d IAJ=%d\r\n", format_arg_int(u16(12)), format_arg_int(u16(14)),
                      format_arg_int(jitter_ms)));
    if (b[22] != 127 && b[23] != 127)
        out.append(format("QualityEst:MOSLQ=%d.%d MOSCQ=%d.%d\r\n", format_arg_int(b[22] / 10),
                          format_arg_int(b[22] % 10), format_arg_int(b[23] / 10), format_arg_int(b[23] % 10)));
    if (b[18] != 127)
        out.append(format("Signal:RERL=%d\r\n", format_arg_int(b[18])));
    return out;
}
