#pragma once
// v21_modem: the 300 bit/s frequency-shift keying channel that carries the
// fax control frames over a call's audio (1650 Hz a mark, 1850 Hz a space),
// with its HDLC framing.
//
// The transmitter plays a queue of symbols - "1" mark, "0" space, "C" the
// 2100 Hz answer tone for 3.3 s, "." one second of silence - as 16-bit
// samples at 8000 per second. The receiver correlates each sample with both
// tones over the last bit, keeps a bit clock pulled to the transitions, and
// hands the bits to the HDLC deframer, which checks each frame's FCS and
// repairs a frame with one or two wrong bits.
//
// One modem per audio fax, so per call port. Samples are produced and taken
// in the RTP thread, reset and the first symbols come from the fax start in
// the SIP timer thread; both hold srv_run_mutex.
#include <cstdint>

#include "core/str.h"
#include "media/fax/modem_signal.h"

// Longer than any control frame; a longer run of octets without a flag is
// noise, and bounds the cost of a repair.
constexpr int v21_max_frame = 400;

struct v21_pair {
    int32_t re = 0;
    int32_t im = 0;

    v21_pair() = default;
    v21_pair(int32_t r, int32_t i) : re(r), im(i) {}
};

struct v21_modem {
    str tx_queue;            // symbols still to send
    int32_t tx_hold = 0;     // further periods the current "C" or "." lasts
    uint32_t tx_phase = 0;
    int32_t tx_clock = 0;    // +30000 a sample, a symbol every 800000
    int32_t tx_step = 0;     // 0: silence
    int32_t hdlc_bits = 0;   // received bits waiting in hdlc_shift
    uint32_t hdlc_shift = 0; // each bit enters at bit 15
    int32_t hdlc_ones = 0;   // 1 bits received and not yet shifted in
    str rx_frame;            // the frame being received
    str rx_done;             // the last good frame, FCS included, until taken
    uint8_t last_bit = 0;
    v21_pair tone_sum[2];    // 0: 1850 Hz, 1: 1650 Hz
    uint32_t tone_phase[2] = {};
    v21_pair tone_history[2][128];  // places 0 to 25 are used
    int32_t product_shift = 0;
    int16_t prev_half = 0;
    int32_t carrier_on = 0;
    level_meter level;       // of the first difference of the halved input
    int32_t bit_clock = 0;
    int32_t window_pos = 0;
    // The frame being received grew past v21_max_frame octets: it is
    // dropped at the next flag.
    bool rx_overflow = false;

    v21_modem() = default;

    void reset();
    void queue_silence() { tx_queue.append_char('.'); }
    void queue_answer_tone() { tx_queue.append_char('C'); }
    void send_frame(const str& frame);
    void send_frames(const str& first, const str& second);
    bool tx_idle() const { return tx_queue.is_empty(); }
    int16_t next_sample();

    void put_sample(int16_t sample);
    bool has_frame() const { return !rx_done.is_empty(); }
    str take_frame();

    // The deframer, one received bit at a time.
    void hdlc_put_bit(int bit);
    void hdlc_frame_done();
};

int16_t v21_sine(uint32_t phase);
constexpr int32_t v21_tone_step(int hz) { return int32_t(int64_t(hz) * 4294967296LL / 8000); }
// (cos, sin) of the phase; the phase then moves on by step.
v21_pair v21_oscillator_next(uint32_t& phase, int32_t step);

// HDLC frame check sequence (x^16 + x^12 + x^5 + 1, reflected, start
// 0xFFFF, sent complemented, low octet first).
void hdlc_append_fcs(str& frame);
bool hdlc_fcs_good(const str& frame);
// A copy of the frame with bit n mod 8 of octet n / 8 inverted.
str hdlc_flip_bit(const str& frame, int n);
// True when the frame checks good as it is or after inverting one bit, or
// two, the first correction in bit order winning (the frame is replaced).
bool hdlc_repair(str& frame);
// The octets' bits from the least significant, with a "0" after every five
// consecutive "1".
str hdlc_stuffed_bits(const str& octets);
