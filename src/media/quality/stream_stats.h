#pragma once
// rtp_stream_stats: what a call port learns about the RTP stream it
// receives: the RFC 3550 interarrival jitter, the packets of the current
// report interval for the RTCP-XR blocks of RFC 3611 (loss and duplicate
// run-lengths, receipt times, DLRR, statistics summary), the round-trip
// time and the burst model of the VoIP metrics block.
//
// Fed by the receive path and read by the RTCP code, both in the RTP thread
// under srv_run_mutex; the XR configuration is written from the SIP timer
// thread under the same mutex. No lock of its own.
//
// Times: arrivals are 8000 Hz ticks (receive time in ns / 125000, unsigned
// 32 bits). Jitter leaves in milliseconds: (ticks + 4) / 8.
#include <cstdint>
#include <map>

#include "core/str.h"

struct rtp_packet_record {
    uint32_t timestamp = 0;
    uint32_t arrival = 0;
    int32_t copies = 0;
};

class rtp_stream_stats {
public:
    rtp_stream_stats() { reset(); }
    void reset();

    // The peer's "a=rtcp-xr" value: which blocks it accepts.
    void parse_xr_attribute(const str& value);
    void add_jitter_sample(uint32_t timestamp, uint32_t arrival);
    void record_packet(int32_t extended_sequence, uint32_t timestamp, uint32_t arrival);
    int32_t jitter_ms() const { return (jitter + 4) / 8; }

    // At each report, in this order: the VoIP metrics, the statistics
    // summary, then the XR packet (empty when nothing was received), which
    // closes the interval.
    void build_voip_metrics(const str& source_ssrc, int send_codec, int packet_time_ms);
    void build_stat_summary(const str& source_ssrc);
    str build_xr_packet(const str& source_ssrc, const str& own_ssrc, int64_t now_ns);

    // The peer's receiver reference time block (whole, header included) and
    // its arrival; a DLRR block of the peer, with the wall-clock time in ms
    // since 1970 at its arrival.
    void on_rrt(const str& block, int64_t arrival_ns);
    void on_dlrr(const str& block, const str& own_ssrc, int64_t now_unix_ms);
    // A round trip in 1/65536 s; outside 0..0x9FFFF it is ignored.
    void add_rtt_sample(int32_t sample);

    // The burst model (VoIP metrics): one packet at a time.
    void model_received(uint32_t arrival);
    void model_lost();

    // XR configuration.
    bool xr_enabled = false;
    int32_t loss_rle_max = 0, dup_rle_max = 0, rcpt_times_max = 0;
    bool stat_summary = false, voip_metrics = false;
    // Report interval.
    int32_t last_reported_seq = 0;
    bool interval_started = false;
    std::map<int32_t, rtp_packet_record> packets;
    // Round trip.
    str last_rrt;
    int64_t last_rrt_time = 0;  // ns; 0 when none
    int32_t rtt = 0;            // 1/65536 s
    int32_t rtt_samples = 0;
    // Burst model.
    bool in_burst = false;
    uint32_t loss_history = 0xFFFFFFFFu;
    uint32_t arrival_window[18] = {};
    int32_t packets_counted = 0, packets_lost = 0;
    uint32_t burst_start = 0;
    int32_t burst_lost = 0, burst_packets = 0, gap_lost = 0, gap_packets = 0;
    int32_t burst_time_total = 0;
    int32_t model_last_seq = 0;
    uint32_t first_arrival = 0, last_arrival = 0;
    int32_t bursts = 0;
    // Built blocks.
    str stat_summary_block;
    str voip_metrics_block;
    // Jitter.
    int32_t mean_jitter_ms = 0;
    bool jitter_started = false;
    uint32_t prev_timestamp = 0, prev_arrival = 0;
    int32_t jitter_min = 0, jitter_max = 0, jitter = 0, jitter_samples = 0;
    int64_t jitter_sum = 0, jitter_sum_squares = 0;

private:
    struct fresh_tag {};
    explicit rtp_stream_stats(fresh_tag) {}
    void model_step();
    str run_length_block(int block_type, const str& source_ssrc) const;
    str receipt_times_block(const str& source_ssrc) const;
    str dlrr_block(const str& source_ssrc, int64_t now_ns) const;
};

// One run-length or bit-vector chunk stream (RFC 3611 section 4.1.1).
struct rle_encoder {
    bool vector_mode = false;
    int32_t count = 0;
    bool run_bit = false;
    int32_t vector = 0;
    str chunks;
    int32_t begin_seq = -1, end_seq = -1;

    void add_bit(int32_t sequence, bool bit);
    str finish(int block_type, int thinning, const str& source_ssrc);

private:
    void write_run();
    void write_vector();
};

// The codec's best MOS x 2000 by codec id; 0 for a codec without one.
int codec_quality_base(int codec);
// MOS in tenths; 127 without a base.
int mos_lq(int codec);
int mos_cq(int codec, int packet_time_ms, int round_trip_ms, int mean_jitter_ms, int32_t counted, int32_t lost);
// The RFC 6035 metric lines of a VoIP metrics block (with its header).
str vq_metrics_text(const str& block, int jitter_ms);
// rate x 100 / 255 with one decimal: 255 is "100.0", 128 "50.2".
str vq_percent(int rate);
