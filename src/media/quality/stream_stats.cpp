#include "media/quality/stream_stats.h"
#include "core/byte_order.h"

#include <cmath>

namespace {

// Work per report is bounded: a peer that jumps its sequence numbers far
// ahead cannot make a report walk billions of numbers. Ranges beyond this
// would not fit any block size a peer can ask for.
constexpr int64_t max_walk = 1 << 20;

void put8(str& s, uint32_t v) { s.append_char(char(v & 0xFF)); }
str ssrc_bytes(const str& ssrc) { return ssrc.length() == 4 ? ssrc : str('\0', 4); }

int64_t floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

int64_t isqrt(int64_t v)
{
    if (v <= 0)
        return 0;
    int64_t r = int64_t(std::sqrt(double(v)));
    while (r * r > v)
        r--;
    while ((r + 1) * (r + 1) <= v)
        r++;
    return r;
}

}  // namespace

void rtp_stream_stats::reset() { *this = rtp_stream_stats(fresh_tag{}); }

void rtp_stream_stats::parse_xr_attribute(const str& value)
{
    loss_rle_max = dup_rle_max = rcpt_times_max = 0;
    stat_summary = voip_metrics = false;
    int start = 0;
    for (int i = 0; i <= value.length(); i++) {
        if (i < value.length() && value.at(i) != ' ')
            continue;
        str token = value.substr(start, i - start);
        start = i + 1;
        int eq = token.find_char('=');
        str name = eq < 0 ? token : token.left(eq);
        str v = eq < 0 ? str() : token.substr_from(eq + 1);
        int32_t maximum = eq < 0 ? 65536 : v.to_int();
        if (name.equals_nocase("pkt-loss-rle"))
            loss_rle_max = maximum;
        else if (name.equals_nocase("pkt-dup-rle"))
            dup_rle_max = maximum;
        else if (name.equals_nocase("pkt-rcpt-times"))
            rcpt_times_max = maximum;
        else if (name.equals_nocase("stat-summary"))
            stat_summary = true;
        else if (name.equals_nocase("voip-metrics"))
            voip_metrics = true;
        // "rcvr-rtt" and unknown tokens: nothing to do.
    }
    xr_enabled = stat_summary || voip_metrics || loss_rle_max > 0 || dup_rle_max > 0 || rcpt_times_max > 0;
}

void rtp_stream_stats::add_jitter_sample(uint32_t timestamp, uint32_t arrival)
{
    if (jitter_started) {
        int32_t difference = int32_t((timestamp - prev_timestamp) - (arrival - prev_arrival));
        int64_t d = difference < 0 ? -int64_t(difference) : difference;
        if (d > INT32_MAX)
            d = INT32_MAX;
        if (jitter_samples == 0 || d < jitter_min)
            jitter_min = int32_t(d);
        if (d > jitter_max)
            jitter_max = int32_t(d);
        jitter_sum += d;
        jitter_samples++;
        // Squared in 64 bits: a 32-bit product would wrap for large jumps.
        // A square is at most 2^62, but a few of the jumps a stream's
        // timestamps can make would overflow the sum: it stops at the top.
        const int64_t square = d * d;
        jitter_sum_squares =
            jitter_sum_squares > INT64_MAX - square ? INT64_MAX : jitter_sum_squares + square;
        jitter += int32_t((d - jitter) / 16);
    }
    prev_timestamp = timestamp;
    prev_arrival = arrival;
    jitter_started = true;
}

void rtp_stream_stats::record_packet(int32_t sequence, uint32_t timestamp, uint32_t arrival)
{
    if (!xr_enabled)
        return;
    rtp_packet_record& r = packets[sequence];
    if (r.copies == 0) {
        r.timestamp = timestamp;
        r.arrival = arrival;
    }
    r.copies++;
}

void rtp_stream_stats::build_stat_summary(const str& source_ssrc)
{
    int32_t prev = interval_started ? last_reported_seq : packets.empty() ? 0 : packets.begin()->first - 1;
    int32_t begin = 0, end = 0;
    uint32_t lost = 0, dup = 0;
    for (const auto& [sequence, record] : packets) {
        if (begin == 0)
            begin = sequence;
        end = sequence + 1;
        if (int64_t(sequence) != int64_t(prev) + 1)
            lost++;
        if (record.copies > 1)
            dup++;
        prev = sequence;
    }
    int64_t n = jitter_samples, mean = 0, dev = 0;
    if (n > 0) {
        mean = (jitter_sum + n / 2) / n;
        // The mean square rounded as (sum + n / 2) / n, without the sum's
        // overflow.
        const int64_t mean_square = jitter_sum_squares / n + (jitter_sum_squares % n >= (n + 1) / 2 ? 1 : 0);
        dev = isqrt(mean_square - mean * mean);
    }
    mean_jitter_ms = int32_t((mean + 4) / 8);
    str b;
    put8(b, 6);
    put8(b, 0xE0);
    append_be16(b, 9);
    b.append(ssrc_bytes(source_ssrc));
    append_be16(b, uint32_t(begin));
    append_be16(b, uint32_t(end));
    append_be32(b, lost);
    append_be32(b, dup);
    append_be32(b, uint32_t((int64_t(jitter_min) + 4) / 8));
    append_be32(b, uint32_t((int64_t(jitter_max) + 4) / 8));
    append_be32(b, uint32_t(mean_jitter_ms));
    append_be32(b, uint32_t((dev + 4) / 8));
    append_be32(b, 0);
    stat_summary_block = b;
}

str rtp_stream_stats::run_length_block(int block_type, const str& source_ssrc) const
{
    const int32_t maximum = block_type == 1 ? loss_rle_max : dup_rle_max;
    for (int t = 0; t <= 15; t++) {
        const int64_t step = int64_t(1) << t;
        int64_t start = (floor_div(last_reported_seq, step) + 1) * step;
        int64_t highest = INT64_MIN;
        for (const auto& entry : packets)
            if (entry.first >= start && floor_div(entry.first, step) * step == entry.first)
                highest = entry.first;
        if (highest != INT64_MIN && (highest - start) / step > max_walk)
            continue;
        rle_encoder e;
        for (int64_t s = start; highest != INT64_MIN && s <= highest; s += step) {
            auto it = packets.find(int32_t(s));
            bool bit = block_type == 1 ? it != packets.end() : it != packets.end() && it->second.copies > 1;
            e.add_bit(int32_t(s), bit);
        }
        str block = e.finish(block_type, t, source_ssrc);
        if (block.length() < maximum)
            return block;
    }
    return str();
}

str rtp_stream_stats::receipt_times_block(const str& source_ssrc) const
{
    // RFC 3611 section 4.3: one begin and end pair, then a receipt time for
    // every sampled number between them, 0 for a packet that did not arrive.
    for (int t = 0; t <= 15; t++) {
        const int64_t step = int64_t(1) << t;
        int64_t first = INT64_MIN, last = INT64_MIN;
        for (const auto& entry : packets) {
            if (floor_div(entry.first, step) * step != entry.first)
                continue;
            if (first == INT64_MIN)
                first = entry.first;
            last = entry.first;
        }
        if (first == INT64_MIN)
            return str();
        int64_t count = (last - first) / step + 1;
        if (12 + 4 * count >= rcpt_times_max)
            continue;
        str b;
        put8(b, 3);
        put8(b, uint32_t(t));
        append_be16(b, uint32_t(count + 2));
        b.append(ssrc_bytes(source_ssrc));
        append_be16(b, uint32_t(first));
        append_be16(b, uint32_t(last + 1));
        for (int64_t s = first; s <= last; s += step) {
            auto it = packets.find(int32_t(s));
            append_be32(b, it == packets.end() ? 0 : it->second.arrival);
        }
        return b;
    }
    return str();
}

str rtp_stream_stats::dlrr_block(const str& source_ssrc, int64_t now_ns) const
{
    if (last_rrt.length() != 4)
        return str();
    str b;
    put8(b, 5);
    put8(b, 0);
    append_be16(b, 3);
    b.append(ssrc_bytes(source_ssrc));
    b.append(last_rrt);
    int64_t ms = (now_ns - last_rrt_time) / 1000000;
    append_be32(b, uint32_t(uint64_t(ms * 65536 / 1000)));
    return b;
}

str rtp_stream_stats::build_xr_packet(const str& source_ssrc, const str& own_ssrc, int64_t now_ns)
{
    if (packets.empty())
        return str();
    if (!interval_started) {
        last_reported_seq = packets.begin()->first - 1;
        interval_started = true;
    }
    str blocks;
    if (loss_rle_max > 0)
        blocks.append(run_length_block(1, source_ssrc));
    if (dup_rle_max > 0)
        blocks.append(run_length_block(2, source_ssrc));
    if (rcpt_times_max > 0)
        blocks.append(receipt_times_block(source_ssrc));
    blocks.append(dlrr_block(source_ssrc, now_ns));
    if (stat_summary)
        blocks.append(stat_summary_block);
    if (voip_metrics)
        blocks.append(voip_metrics_block);
    last_reported_seq = packets.rbegin()->first;
    packets.clear();
    last_rrt.clear();
    last_rrt_time = 0;
    str packet;
    put8(packet, 0x80);
    put8(packet, 207);
    append_be16(packet, uint32_t((blocks.length() + 4) / 4));
    packet.append(ssrc_bytes(own_ssrc));
    packet.append(blocks);
    return packet;
}

void rtp_stream_stats::on_rrt(const str& block, int64_t arrival_ns)
{
    if (block.length() < 12)
        return;
    last_rrt = block.substr(6, 4);
    last_rrt_time = arrival_ns;
}

void rtp_stream_stats::on_dlrr(const str& block, const str& own_ssrc, int64_t now_unix_ms)
{
    const int64_t seconds = now_unix_ms / 1000 + 2208988800LL;
    const uint64_t fraction = uint64_t(now_unix_ms % 1000) * 4294967u;
    const uint32_t now = uint32_t((uint64_t(seconds) & 0xFFFF) << 16 | ((fraction >> 16) & 0xFFFF));
    const unsigned char* p = block.bytes();
    for (int at = 4; at + 12 <= block.length(); at += 12) {
        if (block.substr(at, 4) != own_ssrc)
            continue;
        uint32_t lrr = uint32_t(p[at + 4]) << 24 | uint32_t(p[at + 5]) << 16 | uint32_t(p[at + 6]) << 8 | p[at + 7];
        uint32_t dlrr = uint32_t(p[at + 8]) << 24 | uint32_t(p[at + 9]) << 16 | uint32_t(p[at + 10]) << 8 | p[at + 11];
        add_rtt_sample(int32_t(now - lrr - dlrr));
    }
}

void rtp_stream_stats::add_rtt_sample(int32_t sample)
{
    if (sample < 0 || sample > 0x9FFFF)
        return;
    rtt = int32_t((int64_t(sample) + int64_t(rtt) * rtt_samples) / (rtt_samples + 1));
    if (rtt_samples <= 15)
        rtt_samples++;
}

void rle_encoder::write_run()
{
    uint32_t chunk = (run_bit ? 0x4000u : 0) | (uint32_t(count) & 0x3FFF);
    append_be16(chunks, chunk);
}

void rle_encoder::write_vector()
{
    append_be16(chunks, 0x8000u | (uint32_t(vector) & 0x7FFF));
    vector_mode = false;
    count = 0;
    vector = 0;
}

void rle_encoder::add_bit(int32_t sequence, bool bit)
{
    if (begin_seq < 0)
        begin_seq = sequence;
    end_seq = sequence + 1;
    if (vector_mode) {
        vector = (vector << 1) | (bit ? 1 : 0);
        if (++count == 15)
            write_vector();
        return;
    }
    if (count == 0) {
        run_bit = bit;
        count = 1;
        return;
    }
    if (count == 16383) {
        write_run();
        run_bit = bit;
        count = 1;
        return;
    }
    if (bit == run_bit) {
        count++;
        return;
    }
    if (count >= 15) {
        write_run();
        run_bit = bit;
        count = 1;
        return;
    }
    // A short run and a different bit: both go into a bit vector.
    vector_mode = true;
    vector = 0;
    for (int i = 0; i < count; i++)
        vector = (vector << 1) | (run_bit ? 1 : 0);
    vector = (vector << 1) | (bit ? 1 : 0);
    count++;
    if (count == 15)
        write_vector();
}

str rle_encoder::finish(int block_type, int thinning, const str& source_ssrc)
{
    if (vector_mode) {
        vector <<= 15 - count;
        write_vector();
    } else {
        write_run();
    }
    if ((chunks.length() / 2) % 2 == 1)
        append_be16(chunks, 0);
    str b;
    put8(b, uint32_t(block_type));
    put8(b, uint32_t(thinning));
    append_be16(b, uint32_t(chunks.length() / 4 + 2));
    b.append(ssrc_bytes(source_ssrc));
    append_be16(b, uint32_t(begin_seq));
    append_be16(b, uint32_t(end_seq));
    b.append(chunks);
    return b;
}
