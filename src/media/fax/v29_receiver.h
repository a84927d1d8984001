#pragma once
// v29_receiver: the high-speed half of fax over audio. It turns the 16-bit
// samples of a call's decoded audio (8000 a second) into the data bits that
// follow each V.29 training sequence: carrier detection, a complex band-pass
// shaping filter around 1700 Hz, band-edge symbol timing (2400 symbols a
// second), a carrier loop, a 31-tap equaliser, decisions against the V.29
// signal points, 4, 3 or 2 bits a symbol (9600, 7200, 4800 bit/s) and the
// V.29 descrambler.
//
// Every burst opens with the training sequence: timing settles on the
// alternations, the carrier is measured on them, the phase reversal marks
// the start of the equaliser training, and two error limits decide whether
// data is let through (stages settle .. check_ones). When the carrier drops
// the receiver restarts itself cold at the same rate.
//
// Receive only: nothing here transmits. One receiver per audio fax, owned
// and fed by it in the RTP thread; after each batch of samples the owner
// reads the first rx_bit_count bits of rx_bits (least significant bit
// first) and sets rx_bit_count back to 0. No locks, no allocation.
#include <cstdint>

#include "media/fax/modem_signal.h"

enum v29_status : int32_t {
    v29_carrier_down = -1,
    v29_carrier_up = -2,
    v29_training_in_progress = -3,
    v29_training_succeeded = -4,
    v29_training_failed = -5,
    v29_framing_ok = -6,
    v29_end_of_data = -7,
    v29_abort = -8,
    v29_break = -9,
    v29_shutdown_complete = -10,
    v29_octet_report = -11,
    v29_poor_signal_quality = -12,
    v29_modem_retrain_occurred = -13,
};

enum training_stage : int32_t {
    stage_data = 0,
    stage_settle = 1,
    stage_second_reference = 2,
    stage_await_reversal = 3,
    stage_train_cd = 4,
    stage_measure_cd = 5,
    stage_check_ones = 6,
    stage_halted = 7,
};

// The 16 V.29 signal points: k and k + 8 share the phase k x 45 degrees,
// 0 to 7 at the low amplitude.
extern const complex_value v29_points[16];
// The segment 3 training points by training_row + bit.
extern const int32_t v29_cd_points[6];

struct v29_receiver {
    int32_t last_status = 0;
    uint8_t rx_bits[64] = {};
    int32_t rx_bit_count = 0;
    int32_t bit_rate = 0;
    float shaper_history[27] = {};
    int32_t shaper_pos = 0;
    uint32_t descrambler = 0;
    uint8_t training_prbs = 0;
    int32_t training_row = 0;
    int32_t stage = 0;
    int32_t stage_count = 0;
    float mismatch = 0.0f;
    int16_t prev_half_sample = 0;
    int32_t carrier_hold = 0;   // 0: no carrier
    int32_t drop_pending = 0;
    int32_t quiet_count = 0;
    int16_t peak_diff = 0;
    int32_t last_point = 0;
    uint32_t nco_phase = 0;
    int32_t nco_step = 0;
    float gain_p = 0.0f;
    float gain_i = 0.0f;
    level_meter meter;
    int32_t on_level = 0;
    int32_t off_level = 0;
    int32_t eq_pos = 0;
    int32_t put_phase = 0;      // 1/48 sample units, 80 a half symbol
    int32_t adapt_countdown = 0;
    int32_t half_toggle = 0;
    float agc_gain = 0.0f;
    float agc_frozen = 0.0f;
    float eq_step_size = 0.0f;
    complex_value eq_taps[31];
    complex_value eq_history[31];
    float edge_low[2] = {};
    float edge_high[2] = {};
    float edge_out[2] = {};
    float timing_acc = 0.0f;
    int32_t timing_total = 0;
    int32_t ref_angle[2] = {};
    int32_t angle_ring[16] = {};

    v29_receiver() { start(9600); }

    // A cold start at 4800, 7200 or 9600 bit/s; any other rate changes
    // nothing.
    void start(int32_t rate);
    void set_detection_level(float cutoff_dbm0);
    int32_t receive(const int16_t* samples, int32_t count);
    // count samples went missing: the clocks run on without them.
    int32_t fill_in(int32_t count);
    void report(int32_t code);

    float carrier_hz() const { return nco_hz_for_step(nco_step); }
    float timing_offset() const { return float(timing_total) / 160.0f; }
    float signal_dbm0() const { return meter.dbm0() + 3.98f; }
    int32_t equalizer_taps(complex_value (&out)[31]) const;

    // The steps the training stages share with the data path.
    int32_t restart(int32_t rate);
    void reset_equalizer();
    complex_value equalize() const;
    void decide_symbol(complex_value y);
    void follow_carrier(complex_value y, complex_value target);
    void adapt_equalizer(complex_value y, complex_value target);
    void store_bit(int32_t bit);
    int32_t next_training_bit();

private:
    struct blank {};
    explicit v29_receiver(blank) {}

    int32_t detect_signal(int16_t x);
    void on_half_symbol(complex_value z);
    void adjust_timing();
    void halt();
    void settle_step(complex_value y);
    void await_reversal_step(complex_value y);
    void train_step(complex_value y);
    void check_ones_step(complex_value y);
};
