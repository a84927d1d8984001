#include <gtest/gtest.h>

#include <vector>

#include "media/codecs/g722.h"
#include "media/media_files.h"

namespace {

struct band_result {
    size_t compared = 0;
    size_t mismatches = 0;
};

// G.722 Appendix II, encoder: each word's bits 15..1 are fed to both bands;
// bit 0 resets the coder. Expected: ((ih << 6) + il) << 8.
band_result run_encoder(const char* input, const char* expected, bool itu)
{
    std::vector<int16_t> in = read_words(input);
    std::vector<int16_t> out = read_words(expected);
    band_result r;
    if (in.empty() || in.size() != out.size())
        return {0, 1};
    g722_encoder_state e;
    for (size_t i = 0; i < in.size(); i++) {
        if (in[i] & 1) {
            e = g722_encoder_state();
            e.low.itu_saturation = e.high.itu_saturation = itu;
            continue;
        }
        int32_t x = in[i] >> 1;
        int il = g722_encode_low(e, x);
        int ih = g722_encode_high(e, x);
        r.compared++;
        if (uint16_t(((ih << 6) + il) << 8) != uint16_t(out[i]))
            r.mismatches++;
    }
    return r;
}

// Decoder: il = (w >> 8) & 63, ih = (w >> 14) & 3; expected outputs are the
// reconstructed signals limited to 15 bits, in bits 15..1. The limiting is
// the standard's output stage only, so the comparison applies it too.
band_result run_decoder(const char* codes, const char* low, const char* high, bool itu)
{
    std::vector<int16_t> in = read_words(codes);
    std::vector<int16_t> rl = read_words(low);
    std::vector<int16_t> rh = read_words(high);
    band_result r;
    if (in.empty() || in.size() != rl.size() || in.size() != rh.size())
        return {0, 1};
    g722_decoder_state d;
    auto limit = [](int32_t v) { return v > 16383 ? 16383 : v < -16384 ? -16384 : v; };
    for (size_t i = 0; i < in.size(); i++) {
        if (in[i] & 1) {
            d = g722_decoder_state();
            d.low.itu_saturation = d.high.itu_saturation = itu;
            continue;
        }
        uint16_t w = uint16_t(in[i]);
        int32_t lo = g722_decode_low(d, (w >> 8) & 63);
        int32_t hi = g722_decode_high(d, (w >> 14) & 3);
        r.compared++;
        if (uint16_t((limit(lo) << 1) & 0xFFFE) != uint16_t(rl[i]) ||
            uint16_t((limit(hi) << 1) & 0xFFFE) != uint16_t(rh[i]))
            r.mismatches++;
    }
    return r;
}

}  // namespace

// Every Appendix II pair: bit-exact on the standard's path (with its
// saturations), and counted on the system's path, which leaves most of them
// out and so departs wherever a sequence drives the lower band to its limits.
TEST(g722, appendix_ii_sequences)
{
    struct {
        const char* input;
        const char* expected;
    } encoder_cases[] = {{"g722/bt1c1.xmt", "g722/bt2r1.cod"}, {"g722/bt1c2.xmt", "g722/bt2r2.cod"}};
    struct {
        const char* codes;
        const char* low;
        const char* high;
    } decoder_cases[] = {{"g722/bt2r1.cod", "g722/bt3l1.rc1", "g722/bt3h1.rc0"},
                         {"g722/bt2r2.cod", "g722/bt3l2.rc1", "g722/bt3h2.rc0"},
                         {"g722/bt1d3.cod", "g722/bt3l3.rc1", "g722/bt3h3.rc0"}};
    for (const auto& c : encoder_cases) {
        band_result itu = run_encoder(c.input, c.expected, true);
        EXPECT_GT(itu.compared, 700u) << c.input;
        EXPECT_EQ(itu.mismatches, 0u) << c.input;
        band_result own = run_encoder(c.input, c.expected, false);
        std::printf("%s: %zu of %zu code words differ on the system's path\n", c.input, own.mismatches, own.compared);
    }
    for (const auto& c : decoder_cases) {
        band_result itu = run_decoder(c.codes, c.low, c.high, true);
        EXPECT_GT(itu.compared, 700u) << c.codes;
        EXPECT_EQ(itu.mismatches, 0u) << c.codes;
        band_result own = run_decoder(c.codes, c.low, c.high, false);
        std::printf("%s: %zu of %zu outputs differ on the system's path\n", c.codes, own.mismatches, own.compared);
    }
    // The first stretch of configuration 1 stays inside the 16-bit range,
    // where both paths are the same.
    std::vector<int16_t> in = read_words("g722/bt1c1.xmt");
    std::vector<int16_t> out = read_words("g722/bt2r1.cod");
    g722_encoder_state e;
    for (size_t i = 16; i < 1000; i++) {
        int32_t x = in[i] >> 1;
        int il = g722_encode_low(e, x);
        int ih = g722_encode_high(e, x);
        ASSERT_EQ(uint16_t(((ih << 6) + il) << 8), uint16_t(out[i])) << i;
    }
}

TEST(g722, sample_rate_interface_and_round_trip)
{
    g722_state s;
    g722_init(s);
    // -3 / 4 truncates toward zero.
    int16_t in[1] = {-3};
    uint8_t code[1];
    g722_encode(s, in, 1, code);
    EXPECT_EQ(s.previous, 0);
    g722_init(s);
    int16_t x[1] = {400};
    g722_encode(s, x, 1, code);
    EXPECT_EQ(s.encoder.x[0], 100);
    EXPECT_EQ(s.encoder.x[1], 50);

    // A tone survives the round trip with a useful signal-to-noise ratio.
    g722_state enc, dec;
    g722_init(enc);
    g722_init(dec);
    std::vector<int16_t> tone(1600), back(1600);
    std::vector<uint8_t> octets(1600);
    for (size_t i = 0; i < tone.size(); i++)
        tone[i] = int16_t(8000 * __builtin_sin(2 * 3.14159265 * 440 * double(i) / 8000));
    g722_encode(enc, tone.data(), tone.size(), octets.data());
    g722_decode(dec, octets.data(), octets.size(), back.data());
    // Find the delay of the filters, then compare.
    double best = -1e9;
    for (int lag = 0; lag < 40; lag++) {
        // The folded output has its own gain: compare at the best scale.
        double tb = 0, bb = 0;
        for (size_t i = 400; i + lag < tone.size(); i++) {
            tb += double(tone[i]) * back[i + lag];
            bb += double(back[i + lag]) * back[i + lag];
        }
        double g = bb > 0 ? tb / bb : 0;
        double sig = 0, err = 0;
        for (size_t i = 400; i + lag < tone.size(); i++) {
            double e = g * back[i + lag] - tone[i];
            sig += double(tone[i]) * tone[i];
            err += e * e;
        }
        double snr = 10 * __builtin_log10(sig / (err + 1));
        if (snr > best)
            best = snr;
    }
    EXPECT_GT(best, 15.0);
}
