#include "media/fax/v29_receiver.h"

#include <cmath>

#include "core/format.h"
#include "core/log.h"

const complex_value v29_points[16] = {
    {3, 0}, {1, 1},  {0, 3},   {-1, 1},  {-3, 0}, {-1, -1}, {0, -3},  {1, -1},
    {5, 0}, {3, 3}, {0, 5}, {-3, 3}, {-5, 0}, {-3, -3}, {0, -5}, {3, -3},
};

const int32_t v29_cd_points[6] = {0, 11, 0, 3, 0, 2};

namespace {

// Q2, Q3, Q4 by the phase change in eighths of a turn; at 4800 bit/s Q2, Q3
// by the change in quarter turns.
const int32_t v29_phase_bits[8] = {4, 0, 2, 6, 7, 3, 1, 5};
const int32_t v29_phase_bits_4800[4] = {0, 2, 3, 1};

const char* const status_texts[13] = {
    "V28 status CARRIER_DOWN",       "V28 status CARRIER_UP",        "V28 status TRAINING_IN_PROGRESS",
    "V28 status TRAINING_SUCCEEDED", "V28 status TRAINING_FAILED",   "V28 status FRAMING_OK",
    "V28 status END_OF_DATA",        "V28 status ABORT",             "V28 status BREAK",
    "V28 status SHUTDOWN_COMPLETE",  "V28 status OCTET_REPORT",      "V28 status POOR_SIGNAL_QUALITY",
    "V28 status MODEM_RETRAIN_OCCURRED",
};

// The root-raised-cosine pulse of the 2400-baud symbol, roll-off 0.5, with
// r(0) = 1 - 0.5 + 2/pi.
double raised_cosine_root(double t)
{
    const double beta = 0.5;
    const double x = t * 2400.0;
    if (std::fabs(x) < 1e-12)
        return 1.0 - beta + 4.0 * beta / M_PI;
    if (std::fabs(std::fabs(x) - 1.0 / (4.0 * beta)) < 1e-12)
        return beta / std::sqrt(2.0) *
               ((1.0 + 2.0 / M_PI) * std::sin(M_PI / (4.0 * beta)) + (1.0 - 2.0 / M_PI) * std::cos(M_PI / (4.0 * beta)));
    return (std::sin(M_PI * x * (1.0 - beta)) + 4.0 * beta * x * std::cos(M_PI * x * (1.0 + beta))) /
           (M_PI * x * (1.0 - (4.0 * beta * x) * (4.0 * beta * x)));
}

struct receiver_tables {
    float shaper_re[48][27];
    float shaper_im[48][27];
    uint8_t decision_map[20][20];

    receiver_tables()
    {
        const double gain = 0.29981;
        for (int s = 0; s < 48; s++)
            for (int k = 0; k < 27; k++) {
                const double t = (k - 13.5 + s / 48.0) / 8000.0;
                const double angle = 2.0 * M_PI * 1700.0 * (k - 13) / 8000.0;
                const double v = gain * raised_cosine_root(t);
                shaper_re[s][k] = float(v * std::cos(angle));
                shaper_im[s][k] = float(v * std::sin(angle));
            }
        // Each cell holds the nearest point to its centre; where a low and
        // a high point of one phase are equally near, the high one.
        for (int i = 0; i < 20; i++)
            for (int j = 0; j < 20; j++) {
                const double cx = -5.0 + (i + 0.5) / 2.0;
                const double cy = -5.0 + (j + 0.5) / 2.0;
                int best = 0;
                double best_distance = 1e9;
                for (int k = 0; k < 16; k++) {
                    const double dx = cx - v29_points[k].re;
                    const double dy = cy - v29_points[k].im;
                    const double distance = dx * dx + dy * dy;
                    if (distance <= best_distance) {
                        best = k;
                        best_distance = distance;
                    }
                }
                decision_map[i][j] = uint8_t(best);
            }
    }
};

const receiver_tables& tables()
{
    static const receiver_tables t;
    return t;
}

// Float to int32 toward zero; values out of range (a wildly wrong signal)
// saturate instead of being undefined.
int32_t truncate_to_int32(float v)
{
    if (!(v > -2147483648.0f))
        return v != v ? 0 : INT32_MIN;
    if (v >= 2147483648.0f)
        return INT32_MAX;
    return int32_t(v);
}

int32_t wrapping_difference(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }

constexpr int32_t max_fill_in = 8000 * 10;

}  // namespace

void v29_receiver::start(int32_t rate)
{
    if (rate != 4800 && rate != 7200 && rate != 9600)
        return;
    *this = v29_receiver(blank{});
    set_detection_level(-28.5f);
    restart(rate);
}

void v29_receiver::set_detection_level(float cutoff)
{
    on_level = int32_t(float(level_for_dbm0(cutoff + 2.5f)) * 0.4f);
    off_level = int32_t(float(level_for_dbm0(cutoff - 2.5f)) * 0.4f);
}

int32_t v29_receiver::restart(int32_t rate)
{
    int32_t row;
    switch (rate) {
    case 9600:
        row = 0;
        break;
    case 7200:
        row = 2;
        break;
    case 4800:
        row = 4;
        break;
    default:
        return -1;
    }
    training_row = row;
    bit_rate = rate;
    for (float& f : shaper_history)
        f = 0.0f;
    shaper_pos = 0;
    descrambler = 0;
    training_prbs = 0x2A;
    stage = stage_settle;
    stage_count = 0;
    carrier_hold = 0;
    peak_diff = 0;
    quiet_count = 0;
    drop_pending = 0;
    nco_phase = 0;
    meter.start(4);
    last_point = 0;
    nco_step = nco_step_for_hz(1700.0f);
    agc_frozen = 0.0f;
    agc_gain = 0.0017f;
    reset_equalizer();
    gain_i = 8000.0f;
    gain_p = 8000000.0f;
    prev_half_sample = 0;
    adapt_countdown = 0;
    edge_low[0] = edge_low[1] = 0.0f;
    edge_high[0] = edge_high[1] = 0.0f;
    edge_out[0] = edge_out[1] = 0.0f;
    timing_acc = 0.0f;
    half_toggle = 0;
    timing_total = 0;
    return 0;
}

void v29_receiver::reset_equalizer()
{
    for (complex_value& t : eq_taps)
        t = complex_value();
    eq_taps[14] = complex_value(3.0f, 0.0f);
    for (complex_value& h : eq_history)
        h = complex_value();
    eq_step_size = 0.21f / 31.0f;
    put_phase = 79;
    eq_pos = 0;
}

int32_t v29_receiver::equalizer_taps(complex_value (&out)[31]) const
{
    for (int i = 0; i < 31; i++)
        out[i] = eq_taps[i];
    return 31;
}

void v29_receiver::report(int32_t code)
{
    last_status = code;
    if (code <= -1 && code >= -13)
        PBX_LOG(fac_media, 9, "%s", format_arg_cstr(status_texts[-code - 1]));
}

int32_t v29_receiver::fill_in(int32_t count)
{
    PBX_LOG(fac_media, 9, "Fill-in %d samples\n", format_arg_int(count));
    if (carrier_hold > 0 && stage != stage_halted) {
        if (count > max_fill_in)
            count = max_fill_in;
        for (int32_t i = 0; i < count; i++) {
            nco_advance(nco_phase, nco_step);
            put_phase -= 48;
            if (put_phase <= 0)
                put_phase += 80;
        }
    }
    return 0;
}

int32_t v29_receiver::detect_signal(int16_t x)
{
    const int16_t half = int16_t(x >> 1);
    const int16_t d = int16_t(half - prev_half_sample);
    prev_half_sample = half;
    const int32_t level = meter.feed(d);

    const int32_t a = d < 0 ? -int32_t(d) : int32_t(d);
    if (a * 10 < peak_diff) {
        if (++quiet_count > 120) {
            meter.start(4);
            peak_diff = 0;
            quiet_count = 0;
        }
    } else {
        quiet_count = 0;
        if (a > peak_diff)
            peak_diff = int16_t(a);
    }

    if (carrier_hold > 0) {
        if (drop_pending || level < off_level) {
            if (--carrier_hold <= 0) {
                restart(bit_rate);
                report(v29_carrier_down);
                return 0;
            }
            drop_pending = 1;
        }
        return level;
    }
    if (level < on_level)
        return 0;
    carrier_hold = 1;
    drop_pending = 0;
    report(v29_carrier_up);
    return level;
}

int32_t v29_receiver::receive(const int16_t* samples, int32_t count)
{
    const receiver_tables& t = tables();
    for (int32_t n = 0; n < count; n++) {
        const int16_t x = samples[n];
        shaper_history[shaper_pos] = float(x);
        if (++shaper_pos > 26)
            shaper_pos = 0;
        const int32_t level = detect_signal(x);
        if (level == 0 || stage == stage_halted)
            continue;

        put_phase -= 48;
        int32_t s = -put_phase;
        if (s > 47)
            s = 47;
        if (s < 0)
            s += 48;
        const float re = ring_dot_product(shaper_history, t.shaper_re[s], 27, shaper_pos) * agc_gain;

        float v = 1.8292814f * edge_low[0] - 0.9801f * edge_low[1] + re;
        edge_low[1] = edge_low[0];
        edge_low[0] = v;
        v = -1.2859071f * edge_high[0] - 0.9801f * edge_high[1] + re;
        edge_high[1] = edge_high[0];
        edge_high[0] = v;

        if (put_phase <= 0) {
            if (agc_frozen == 0.0f)
                agc_gain = 1.25f / sqrtf(float(level));
            s = -put_phase;
            if (s > 47)
                s = 47;
            put_phase += 80;
            const float im = ring_dot_product(shaper_history, t.shaper_im[s], 27, shaper_pos) * agc_gain;
            const complex_value u = nco_unit_vector(nco_phase);
            on_half_symbol({re * u.re - im * u.im, -re * u.im - im * u.re});
        }
        nco_advance(nco_phase, nco_step);
    }
    return 0;
}

void v29_receiver::on_half_symbol(complex_value z)
{
    eq_history[eq_pos] = z;
    if (++eq_pos > 30)
        eq_pos = 0;
    half_toggle ^= 1;
    if (half_toggle == 1)
        return;
    adjust_timing();
    const complex_value y = equalize();
    switch (stage) {
    case stage_data:
        decide_symbol(y);
        break;
    case stage_settle:
        settle_step(y);
        break;
    case stage_second_reference: {
        const int32_t a = phase_angle_of(y);
        ref_angle[1] = angle_ring[1] = a;
        stage_count = 1;
        stage = stage_await_reversal;
        break;
    }
    case stage_await_reversal:
        await_reversal_step(y);
        break;
    case stage_train_cd:
    case stage_measure_cd:
        train_step(y);
        break;
    case stage_check_ones:
        check_ones_step(y);
        break;
    default:  // halted
        break;
    }
}

void v29_receiver::adjust_timing()
{
    const float v = -0.3788566f * edge_low[1] * edge_high[0] + 0.7528019f * edge_low[0] * edge_high[1] -
                    0.9321305f * edge_low[1] * edge_high[1];
    const float p = v - edge_out[1];
    edge_out[1] = edge_out[0];
    edge_out[0] = v;
    timing_acc -= p;
    if (std::fabs(timing_acc) > 30.0f) {
        int32_t i;
        if (timing_acc > 1000.0f)
            i = 5;
        else if (timing_acc > 0.0f)
            i = 1;
        else if (timing_acc < -1000.0f)
            i = -5;
        else
            i = -1;
        put_phase += i;
        timing_total += i;
    }
}

complex_value v29_receiver::equalize() const { return complex_ring_dot_product(eq_history, eq_taps, 31, eq_pos); }

void v29_receiver::follow_carrier(complex_value y, complex_value target)
{
    const float e = y.im * target.re - y.re * target.im;
    nco_step += truncate_to_int32(gain_i * e);
    nco_phase += uint32_t(truncate_to_int32(gain_p * e));
}

void v29_receiver::adapt_equalizer(complex_value y, complex_value target)
{
    complex_value err = complex_sub(target, y);
    err.re *= eq_step_size;
    err.im *= eq_step_size;
    complex_ring_lms_update(eq_history, eq_taps, 31, eq_pos, err);
}

void v29_receiver::decide_symbol(complex_value y)
{
    int32_t n;
    if (bit_rate == 4800) {
        const int32_t b = y.im > y.re ? 1 : 0;
        const int32_t a = y.im < -y.re ? 1 : 0;
        n = 2 * ((a ^ b) + 2 * a);
        const int32_t bits = v29_phase_bits_4800[((n - last_point) >> 1) & 3];
        store_bit(bits);
        store_bit(bits >> 1);
    } else {
        int32_t i = truncate_to_int32((y.re + 5.0f) * 2.0f);
        int32_t j = truncate_to_int32((y.im + 5.0f) * 2.0f);
        i = i < 0 ? 0 : i > 19 ? 19 : i;
        j = j < 0 ? 0 : j > 19 ? 19 : j;
        n = tables().decision_map[i][j];
        if (bit_rate == 9600)
            store_bit(n >> 3);
        else
            n &= 7;
        int32_t bits = v29_phase_bits[(n - last_point) & 7];
        for (int k = 0; k < 3; k++) {
            store_bit(bits);
            bits >>= 1;
        }
    }
    follow_carrier(y, v29_points[n]);
    if (--adapt_countdown <= 0) {
        adapt_countdown = 10;
        adapt_equalizer(y, v29_points[n]);
    }
    last_point = n;
}

void v29_receiver::store_bit(int32_t bit)
{
    bit &= 1;
    const uint32_t out = (uint32_t(bit) ^ (descrambler >> 17) ^ (descrambler >> 22)) & 1;
    descrambler = (descrambler << 1) | uint32_t(bit);
    if (stage != stage_data)
        return;
    const int32_t byte = rx_bit_count / 8;
    const int32_t place = rx_bit_count % 8;
    if (byte > 63) {
        PBX_LOG(fac_media, 0, "V29 buffer overflow");
        return;
    }
    if (place == 0)
        rx_bits[byte] = 0;
    if (out)
        rx_bits[byte] |= uint8_t(1u << place);
    rx_bit_count++;
}

int32_t v29_receiver::next_training_bit()
{
    const int32_t b = training_prbs & 1;
    training_prbs >>= 1;
    if ((training_prbs & 1) != b)
        training_prbs |= 0x40;
    return b;
}

void v29_receiver::halt()
{
    stage = stage_halted;
    report(v29_training_failed);
}

void v29_receiver::settle_step(complex_value y)
{
    if (++stage_count <= 59)
        return;
    stage = stage_second_reference;
    const int32_t a = phase_angle_of(y);
    ref_angle[0] = angle_ring[0] = a;
    if (agc_frozen == 0.0f)
        agc_frozen = agc_gain;
}

void v29_receiver::await_reversal_step(complex_value y)
{
    const int32_t a = phase_angle_of(y);
    const int32_t d = wrapping_difference(a, angle_ring[(stage_count - 1) & 15]);
    angle_ring[(stage_count + 1) & 15] = a;
    if ((d > (1 << 29) || d < -(1 << 29)) && stage_count > 12) {
        const int32_t j = (stage_count - 8) & ~1;
        const int32_t k = j & 15;
        const int32_t e = wrapping_difference(angle_ring[k], ref_angle[0]) / j +
                          wrapping_difference(angle_ring[k | 1], ref_angle[1]) / j;
        nco_step += 3 * (e / 20);
        PBX_LOG(fac_media, 9, "Coarse carrier frequency %d", format_arg_int(truncate_to_int32(nco_hz_for_step(nco_step))));
        if (nco_step < nco_step_for_hz(1680.0f) || nco_step > nco_step_for_hz(1720.0f)) {
            PBX_LOG(fac_media, 9, "Training failed (sequence failed)");
            halt();
            return;
        }
        // Turn what the equaliser holds, and the carrier, by the angle of
        // the reversal symbol, so that it lies on the first training point.
        const float r = float(a) * 2.0f * 3.14159f / 4294967296.0f;
        const complex_value w(cosf(r), -sinf(r));
        for (complex_value& h : eq_history)
            h = complex_mul(h, w);
        nco_phase += uint32_t(a);
        last_point = v29_cd_points[training_row + next_training_bit()];
        stage_count = 1;
        stage = stage_train_cd;
        report(v29_training_in_progress);
        return;
    }
    if (++stage_count > 128) {
        PBX_LOG(fac_media, 9, "Training failed (sequence failed)");
        halt();
    }
}

void v29_receiver::train_step(complex_value y)
{
    last_point = v29_cd_points[training_row + next_training_bit()];
    const complex_value target = v29_points[last_point];
    follow_carrier(y, target);
    adapt_equalizer(y, target);
    if (stage == stage_train_cd) {
        if (++stage_count > 335) {
            stage = stage_measure_cd;
            mismatch = 0.0f;
            gain_i = 200.0f;
            gain_p = 1000000.0f;
        }
        return;
    }
    mismatch += complex_energy(complex_sub(y, target));
    if (++stage_count <= 383)
        return;
    PBX_LOG(fac_media, 9, "Constellation mismatch %d", format_arg_int(truncate_to_int32(mismatch)));
    if (mismatch < 96.0f) {
        stage_count = 0;
        mismatch = 0.0f;
        last_point = 0;
        stage = stage_check_ones;
    } else {
        PBX_LOG(fac_media, 9, "Training failed (convergence failed)");
        halt();
    }
}

void v29_receiver::check_ones_step(complex_value y)
{
    decide_symbol(y);
    mismatch += complex_energy(complex_sub(y, v29_points[last_point]));
    if (++stage_count <= 47)
        return;
    if (mismatch < 48.0f) {
        PBX_LOG(fac_media, 9, "Training succeeded at %dbps (constellation mismatch %d)", format_arg_int(bit_rate),
                format_arg_int(truncate_to_int32(mismatch)));
        report(v29_training_succeeded);
        carrier_hold = 60;
        stage = stage_data;
    } else {
        PBX_LOG(fac_media, 9, "Training failed (constellation mismatch %d)\n", format_arg_int(truncate_to_int32(mismatch)));
        halt();
    }
}
