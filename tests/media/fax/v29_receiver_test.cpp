// The V.29 receiver against spandsp's V.29 transmitter, an independent
// implementation of the same line signal, and its stated edge cases.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

extern "C" {
#include <spandsp.h>
}

#include "media/fax/v29_receiver.h"
#include "support/log_capture.h"

namespace {

// A repeating data pattern the transmitter sends after its training.
struct pattern_source {
    std::string bits;
    size_t next = 0;
    static int bit(void* user)
    {
        auto* s = static_cast<pattern_source*>(user);
        const int b = s->bits[s->next % s->bits.size()] == '1';
        s->next++;
        return b;
    }
};

std::string pattern_bits()
{
    std::string bits;
    uint32_t x = 0x1234567u;
    for (int i = 0; i < 4096; i++) {
        x = x * 1103515245u + 12345u;
        bits += ((x >> 16) & 1) ? '1' : '0';
    }
    return bits;
}

std::vector<int16_t> spandsp_v29(int rate, const std::string& bits, int samples)
{
    pattern_source source{bits};
    v29_tx_state_t* tx = v29_tx_init(nullptr, rate, false, pattern_source::bit, &source);
    std::vector<int16_t> out(size_t(samples), 0);
    v29_tx(tx, out.data(), samples);
    v29_tx_free(tx);
    return out;
}

struct run_result {
    std::vector<int32_t> statuses;
    std::string bits;
};

run_result run(v29_receiver& rx, const std::vector<int16_t>& samples, int batch = 160)
{
    run_result r;
    int32_t last = rx.last_status;
    for (size_t i = 0; i < samples.size(); i += size_t(batch)) {
        const int n = int(std::min(samples.size() - i, size_t(batch)));
        for (int k = 0; k < n; k++) {
            rx.receive(&samples[i + size_t(k)], 1);
            if (rx.last_status != last) {
                r.statuses.push_back(rx.last_status);
                last = rx.last_status;
            }
        }
        for (int b = 0; b < rx.rx_bit_count; b++)
            r.bits += ((rx.rx_bits[b / 8] >> (b % 8)) & 1) ? '1' : '0';
        rx.rx_bit_count = 0;
    }
    return r;
}

}  // namespace

TEST(v29_receiver, trains_on_spandsp_and_recovers_its_data_at_every_rate)
{
    const std::string data = pattern_bits();
    for (int rate : {9600, 7200, 4800}) {
        SCOPED_TRACE(rate);
        start_log_capture();
        v29_receiver rx;
        rx.start(rate);
        // Half a second of silence before the burst, as between frames.
        std::vector<int16_t> samples(4000, 0);
        const std::vector<int16_t> burst = spandsp_v29(rate, data, 8000 * 2);
        samples.insert(samples.end(), burst.begin(), burst.end());
        const run_result r = run(rx, samples);
        EXPECT_EQ(r.statuses, (std::vector<int32_t>{v29_carrier_up, v29_training_in_progress, v29_training_succeeded}));
        EXPECT_TRUE(log_has("Training succeeded at " + std::to_string(rate) + "bps (constellation mismatch ", true));
        EXPECT_NEAR(rx.carrier_hz(), 1700.0f, 2.0f);
        // The data pattern, from its start, within what came out: the
        // transmitter's first data bits follow the training directly.
        ASSERT_GT(r.bits.size(), 2000u);
        const std::string probe = data.substr(0, 256);
        const size_t at = r.bits.find(probe);
        ASSERT_NE(at, std::string::npos);
        EXPECT_LT(at, 64u);
        const std::string rest = r.bits.substr(at);
        const size_t n = std::min(rest.size(), data.size());
        EXPECT_EQ(rest.substr(0, n), data.substr(0, n));
        stop_log_capture();
    }
}

TEST(v29_receiver, the_carrier_ends_sixty_samples_late_once_trained_and_keeps_the_stored_bits)
{
    v29_receiver rx;
    rx.start(9600);
    const std::vector<int16_t> burst = spandsp_v29(9600, pattern_bits(), 8000);
    int32_t last = 0;
    for (int16_t s : burst) {
        rx.receive(&s, 1);
        last = rx.last_status;
    }
    ASSERT_EQ(last, v29_training_succeeded);
    ASSERT_EQ(rx.carrier_hold, 60);
    const int32_t stored = rx.rx_bit_count;
    // Feed silence: the level falls below the limit after some samples, and
    // the carrier ends 60 samples after that first one.
    level_meter mirror = rx.meter;
    int16_t prev = rx.prev_half_sample;
    int first_below = -1, down = -1;
    for (int i = 0; i < 2000 && down < 0; i++) {
        const int16_t zero = 0;
        const int32_t reading = mirror.feed(int16_t(0 - prev));
        prev = 0;
        if (first_below < 0 && reading < rx.off_level)
            first_below = i;
        rx.receive(&zero, 1);
        if (rx.last_status == v29_carrier_down)
            down = i;
    }
    ASSERT_GE(first_below, 0);
    EXPECT_EQ(down, first_below + 59);
    EXPECT_EQ(rx.stage, stage_settle);
    EXPECT_EQ(rx.carrier_hold, 0);
    EXPECT_GE(rx.rx_bit_count, stored);  // the restart keeps what the owner has not read
}

TEST(v29_receiver, silence_and_a_plain_tone)
{
    v29_receiver rx;
    rx.start(9600);
    std::vector<int16_t> silence(8000, 0);
    rx.receive(silence.data(), int(silence.size()));
    EXPECT_EQ(rx.last_status, 0);
    EXPECT_EQ(rx.rx_bit_count, 0);
    EXPECT_EQ(rx.nco_phase, 0u);

    // A 1700 Hz tone at -20 dBm0: the carrier comes with the first sample
    // whose reading reaches the on level, and goes with the first below
    // the off level (no training succeeded, so no hold).
    const double amplitude = 32767.0 * std::pow(10.0, (-20.0 - 3.14) / 20.0) * std::sqrt(2.0);
    std::vector<int16_t> tone(4000);
    for (size_t i = 0; i < tone.size(); i++)
        tone[i] = int16_t(std::lround(amplitude * std::sin(2.0 * M_PI * 1700.0 * double(i) / 8000.0)));
    level_meter mirror;
    mirror.start(4);
    int16_t prev = 0;
    int expected_up = -1;
    for (size_t i = 0; i < tone.size() && expected_up < 0; i++) {
        const int16_t half = int16_t(tone[i] >> 1);
        if (mirror.feed(int16_t(half - prev)) >= rx.on_level)
            expected_up = int(i);
        prev = half;
    }
    ASSERT_GE(expected_up, 0);
    int up = -1;
    for (size_t i = 0; i < tone.size() && up < 0; i++) {
        rx.receive(&tone[i], 1);
        if (rx.last_status == v29_carrier_up)
            up = int(i);
    }
    EXPECT_EQ(up, expected_up);
}

TEST(v29_receiver, decisions_bits_and_the_bit_buffer)
{
    v29_receiver rx;
    // The training generator's first bits.
    std::string first;
    for (int i = 0; i < 16; i++)
        first += char('0' + rx.next_training_bit());
    EXPECT_EQ(first, "0101010111111100");

    struct {
        int rate;
        complex_value y;
        int32_t point;
        uint32_t descrambled_in;  // the bits that entered the descrambler, newest lowest
    } cases[] = {
        {9600, {3.0f, 0.0f}, 0, 0b0001},    // a repeated point: amplitude 0, then 0, 0, 1
        {9600, {-7.0f, 0.0f}, 12, 0b1111},  // row 0 of the map: (-5, 0); half a turn: 1, 1, 1
        {9600, {7.0f, 0.0f}, 8, 0b1001},    // row 19: (5, 0)
        {7200, {5.0f, 0.0f}, 0, 0b001},     // the low point of the same phase
        {4800, {2.0f, 2.5f}, 2, 0b01},      // quadrant 1: a quarter turn, 0 then 1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        rx.start(c.rate);
        rx.stage = stage_data;
        rx.decide_symbol(c.y);
        EXPECT_EQ(rx.last_point, c.point);
        EXPECT_EQ(rx.descrambler, c.descrambled_in);
    }

    // In check_ones the bits reach the descrambler only.
    rx.start(9600);
    rx.stage = stage_check_ones;
    rx.decide_symbol({3.0f, 3.0f});
    EXPECT_NE(rx.descrambler, 0u);
    EXPECT_EQ(rx.rx_bit_count, 0);

    // 512 bits fit; the 513th is dropped and logged; after the owner's
    // reset storage starts again at byte 0.
    start_log_capture();
    rx.start(9600);
    rx.stage = stage_data;
    for (int i = 0; i < 513; i++)
        rx.store_bit(1);
    EXPECT_EQ(rx.rx_bit_count, 512);
    EXPECT_TRUE(log_has("V29 buffer overflow"));
    rx.rx_bit_count = 0;
    rx.rx_bits[0] = 0xFF;
    rx.store_bit(0);
    EXPECT_EQ(rx.rx_bit_count, 1);
    EXPECT_EQ(rx.rx_bits[0] & 0xFE, 0);
    // A restart keeps the count for the owner.
    rx.restart(9600);
    EXPECT_EQ(rx.rx_bit_count, 1);
    stop_log_capture();

    // Rates other than the three change nothing.
    rx.start(7200);
    rx.start(2400);
    EXPECT_EQ(rx.bit_rate, 7200);
    EXPECT_EQ(rx.restart(14400), -1);
    EXPECT_EQ(rx.bit_rate, 7200);
}

TEST(v29_receiver, status_reports_and_fill_in)
{
    start_log_capture();
    v29_receiver rx;
    rx.report(v29_carrier_up);
    EXPECT_TRUE(log_has("V28 status CARRIER_UP"));
    rx.report(v29_modem_retrain_occurred);
    EXPECT_TRUE(log_has("V28 status MODEM_RETRAIN_OCCURRED"));
    rx.report(-20);
    EXPECT_EQ(rx.last_status, -20);

    // Without a carrier a fill-in only logs; with one the clocks run on.
    rx.start(9600);
    rx.fill_in(100);
    EXPECT_TRUE(log_has("Fill-in 100 samples\n"));
    EXPECT_EQ(rx.nco_phase, 0u);
    rx.carrier_hold = 1;
    rx.fill_in(3);
    // The phase wraps as a uint32_t: three steps of the carrier pass 2^31.
    EXPECT_EQ(rx.nco_phase, 3u * uint32_t(rx.nco_step));
    EXPECT_EQ(rx.put_phase, 79 - 48 - 48 + 80 - 48);
    stop_log_capture();
}

namespace {

// In-place radix-2 FFT (inverse when sign is +1).
void fft(std::vector<std::complex<double>>& a, int sign)
{
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; i++) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, sign * 2.0 * M_PI / double(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> wk = 1.0;
            for (size_t k = 0; k < len / 2; k++) {
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * wk;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                wk *= w;
            }
        }
    }
}

// The signal moved up by hz: the analytic signal turned by a carrier.
std::vector<int16_t> shifted(const std::vector<int16_t>& in, double hz)
{
    std::vector<std::complex<double>> a(16384);
    for (size_t i = 0; i < in.size() && i < a.size(); i++)
        a[i] = in[i];
    fft(a, -1);
    for (size_t k = 1; k < a.size() / 2; k++)
        a[k] *= 2.0;
    for (size_t k = a.size() / 2; k < a.size(); k++)
        a[k] = 0.0;
    fft(a, 1);
    std::vector<int16_t> out(in.size());
    for (size_t i = 0; i < in.size(); i++) {
        const std::complex<double> turned = a[i] / double(a.size()) * std::polar(1.0, 2.0 * M_PI * hz * double(i) / 8000.0);
        out[i] = int16_t(std::lround(turned.real()));
    }
    return out;
}

}  // namespace

TEST(v29_receiver, training_fails_on_a_wrong_carrier_and_on_endless_alternations)
{
    start_log_capture();
    // The burst 30 Hz above 1700 Hz. The measure on the alternations is
    // unambiguous only while the drift over the symbols measured stays
    // within half a turn (about 20 Hz over a full-length segment), so two
    // of its 80-sample periods (24 symbols, 17 carrier cycles; the
    // alternations repeat seamlessly) are cut out first: the reversal then
    // comes about 20 symbols into the measure, which reads the offset.
    std::vector<int16_t> burst = spandsp_v29(9600, pattern_bits(), 6000);
    size_t start = 0;
    while (start < burst.size() && burst[start] == 0)
        start++;
    std::vector<int16_t> shortened(burst.begin(), burst.begin() + long(start + 160));
    shortened.insert(shortened.end(), burst.begin() + long(start + 320), burst.end());
    shortened.resize(8000, 0);
    const std::vector<int16_t> off = shifted(shortened, 30.0);
    v29_receiver rx;
    rx.start(9600);
    const run_result r = run(rx, std::vector<int16_t>(off.begin(), off.begin() + 4000));
    EXPECT_EQ(r.statuses, (std::vector<int32_t>{v29_carrier_up, v29_training_failed}));
    EXPECT_TRUE(log_has("Coarse carrier frequency 173", true));
    EXPECT_TRUE(log_has("Training failed (sequence failed)"));
    EXPECT_EQ(rx.stage, stage_halted);
    EXPECT_TRUE(r.bits.empty());

    // Unshifted, the shortened burst trains.
    v29_receiver plain;
    plain.start(9600);
    const run_result p = run(plain, std::vector<int16_t>(shortened.begin(), shortened.begin() + 4000));
    EXPECT_EQ(p.statuses, (std::vector<int32_t>{v29_carrier_up, v29_training_in_progress, v29_training_succeeded}));

    // Alternations only: 80 samples of them (24 symbols, 17 carrier cycles)
    // repeat seamlessly; no reversal in 128 symbols halts the training.
    clear_log();
    std::vector<int16_t> endless(400, 0);
    for (int i = 0; i < 100; i++)
        endless.insert(endless.end(), burst.begin() + long(start + 200), burst.begin() + long(start + 280));
    v29_receiver alternating;
    alternating.start(9600);
    const run_result a = run(alternating, endless);
    EXPECT_EQ(a.statuses, (std::vector<int32_t>{v29_carrier_up, v29_training_failed}));
    EXPECT_TRUE(log_has("Training failed (sequence failed)"));
    EXPECT_FALSE(log_has("Coarse carrier frequency", true));
    stop_log_capture();
}
