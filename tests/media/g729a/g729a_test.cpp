// The G.729A codec: frame octets, the ITU conformance vectors, channel
// independence and the shared blocks' edge cases.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "media/codec_table.h"
#include "media/codecs/codec_context.h"
#include "media/g729a/g729a.h"
#include "media/g729a/g729a_blocks.h"
#include "media/g729a/g729a_encoder.h"
#include "media/g729a/g729a_tables.h"
#include "media/media_files.h"

namespace {

constexpr int field_bits[11] = {8, 10, 8, 1, 13, 4, 7, 5, 13, 4, 7};

struct serial_frame {
    uint8_t octets[10];
    bool erased;     // a bit word of 0: the reference decoder's erasure mark
    bool parity_ok;  // the received parity bit matches the lag index
};

// Frames of a .BIT file in the serial format.
std::vector<serial_frame> read_bitstream(const std::string& name)
{
    std::vector<int16_t> words = read_words("g729a/" + name);
    std::vector<serial_frame> frames;
    for (size_t f = 0; f + 82 <= words.size(); f += 82) {
        serial_frame s{};
        for (int k = 0; k < 80; k++) {
            int16_t w = words[f + 2 + k];
            if (w == 0)
                s.erased = true;
            if (w == 0x81)
                s.octets[k / 8] = uint8_t(s.octets[k / 8] | (0x80 >> (k % 8)));
        }
        int16_t params[11];
        g729a_unpack_frame(s.octets, params);
        s.parity_ok = g729a_lag_parity(params[2]) == params[3];
        frames.push_back(s);
    }
    return frames;
}

// Decodes a .BIT file as the reference decoder does (erasure and parity
// flags set from the stream) and returns the frames whose output differs
// from the .PST file.
std::vector<int> differing_frames(const std::string& vector, const std::string& pst, bool use_flags,
                                  size_t* frame_count)
{
    std::vector<serial_frame> frames = read_bitstream(vector + ".BIT");
    std::vector<int16_t> expected = read_words("g729a/" + pst);
    *frame_count = frames.size();
    std::vector<int> differ;
    if (frames.empty() || expected.size() != frames.size() * 80) {
        differ.push_back(-1);
        return differ;
    }
    auto state = std::make_unique<g729a_state>();
    g729a_init_state(*state);
    g729a_random_seed = 21845;  // the reference decoder starts its generator afresh
    int16_t out[80];
    for (size_t f = 0; f < frames.size(); f++) {
        const serial_frame& s = frames[f];
        if (use_flags)
            g729a_decode_frame_flags(*state, s.octets, s.erased, !s.parity_ok, out);
        else
            g729a_decode_frame(*state, s.octets, out);
        if (std::memcmp(out, &expected[f * 80], sizeof out) != 0)
            differ.push_back(int(f));
    }
    return differ;
}

std::string list(const std::vector<int>& v)
{
    std::string s;
    for (size_t i = 0; i < v.size() && i < 20; i++)
        s += std::to_string(v[i]) + " ";
    if (v.size() > 20)
        s += "... (" + std::to_string(v.size()) + " frames)";
    return s;
}

}  // namespace

TEST(g729a_frame, every_bit_pattern_survives_unpack_and_pack)
{
    // Each single bit, then random frames.
    std::mt19937 rng(729);
    for (int k = 0; k < 80 + 2000; k++) {
        uint8_t in[10] = {}, out[10];
        if (k < 80)
            in[k / 8] = uint8_t(0x80 >> (k % 8));
        else
            for (auto& b : in)
                b = uint8_t(rng());
        int16_t params[11];
        g729a_unpack_frame(in, params);
        for (int p = 0; p < 11; p++) {
            EXPECT_GE(params[p], 0);
            EXPECT_LT(params[p], 1 << field_bits[p]);
        }
        g729a_pack_frame(params, out);
        ASSERT_EQ(0, std::memcmp(in, out, 10)) << "case " << k;
    }
    uint8_t ones[10], out[10];
    std::memset(ones, 0xff, 10);
    int16_t params[11];
    g729a_unpack_frame(ones, params);
    for (int p = 0; p < 11; p++)
        EXPECT_EQ((1 << field_bits[p]) - 1, params[p]);
    g729a_pack_frame(params, out);
    EXPECT_EQ(0, std::memcmp(ones, out, 10));
}

TEST(g729a_frame, parameters_survive_pack_and_unpack_in_rfc3551_order)
{
    std::mt19937 rng(18);
    for (int k = 0; k < 2000; k++) {
        int16_t in[11], out[11];
        for (int p = 0; p < 11; p++)
            in[p] = int16_t(rng() % (1u << field_bits[p]));
        uint8_t octets[10];
        g729a_pack_frame(in, octets);
        g729a_unpack_frame(octets, out);
        ASSERT_EQ(0, std::memcmp(in, out, sizeof in));
    }
    // The octet table: the parity bit is octet 3 bit 5, C1 ends octet 4.
    int16_t p[11] = {};
    p[3] = 1;
    uint8_t octets[10];
    g729a_pack_frame(p, octets);
    EXPECT_EQ(0x20, octets[3]);
    int16_t q[11] = {};
    q[4] = 0x1fff;
    g729a_pack_frame(q, octets);
    EXPECT_EQ(0x1f, octets[3]);
    EXPECT_EQ(0xff, octets[4]);
    int16_t r[11] = {};
    r[9] = 0xf;
    g729a_pack_frame(r, octets);
    EXPECT_EQ(0x07, octets[8]);
    EXPECT_EQ(0x80, octets[9]);
}

TEST(g729a_frame, parity_rule)
{
    EXPECT_EQ(1, g729a_lag_parity(0));
    EXPECT_EQ(1, g729a_lag_parity(3));    // the two low bits do not count
    EXPECT_EQ(0, g729a_lag_parity(4));
    EXPECT_EQ(0, g729a_lag_parity(128));
    EXPECT_EQ(1, g729a_lag_parity(255));  // six ones
    // Every frame of the encoder-made vectors carries the rule's parity bit.
    for (const char* v : {"ALGTHM", "FIXED", "LSP", "PITCH", "SPEECH", "TAME", "TEST"}) {
        std::vector<serial_frame> frames = read_bitstream(std::string(v) + ".BIT");
        ASSERT_FALSE(frames.empty()) << v;
        for (size_t f = 0; f < frames.size(); f++)
            ASSERT_TRUE(frames[f].parity_ok) << v << " frame " << f;
    }
}

TEST(g729a_decoder, conformance_vectors_are_bit_exact)
{
    struct vector_case {
        const char* name;
        const char* pst;
        bool flags;  // erasure and parity flags from the stream
        size_t frames;
    };
    const vector_case cases[] = {
        {"ALGTHM", "ALGTHM.PST", false, 35},  {"FIXED", "FIXED.PST", false, 120},
        {"LSP", "LSP.PST", false, 2232},      {"PITCH", "PITCH.PST", false, 1835},
        {"SPEECH", "SPEECH.PST", false, 3750}, {"TAME", "TAME.PST", false, 128},
        {"TEST", "TEST.pst", false, 176},     {"ERASURE", "ERASURE.PST", true, 300},
        {"PARITY", "PARITY.PST", true, 300},
    };
    for (const vector_case& c : cases) {
        size_t n = 0;
        std::vector<int> d = differing_frames(c.name, c.pst, c.flags, &n);
        EXPECT_EQ(c.frames, n) << c.name;
        EXPECT_TRUE(d.empty()) << c.name << " differs in frames " << list(d);
    }
}

// The reference decoder, on a synthesis overflow, divides the whole
// excitation history by 4 and synthesises the subframe again; this decoder
// clips the synthesis instead. The vector agrees until its first overflow
// (frame 236) and drifts from there on.
TEST(g729a_decoder, overflow_vector_agrees_until_the_first_synthesis_overflow)
{
    size_t n = 0;
    std::vector<int> d = differing_frames("OVERFLOW", "OVERFLOW.PST", true, &n);
    EXPECT_EQ(384u, n);
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(236, d.front()) << list(d);
}

namespace {

// The first frames of SPEECH.BIT as a payload.
str speech_payload(size_t frames)
{
    std::vector<serial_frame> f = read_bitstream("SPEECH.BIT");
    str s;
    for (size_t i = 0; i < frames && i < f.size(); i++)
        s.append_bytes(f[i].octets, 10);
    return s;
}

}  // namespace

TEST(g729a_dispatch, payload_lengths_parity_bit_and_zero_frames)
{
    init_codec_table();
    str two = speech_payload(3);
    for (int n = 0; n < 10; n++) {
        codec_context c;
        EXPECT_TRUE(decode_audio(c, codec_g729, two.left(n), false).is_empty()) << n;
    }
    codec_context a, b;
    // 25 octets: two frames, the last 5 octets ignored.
    str out = decode_audio(a, codec_g729, two.left(25), false);
    EXPECT_EQ(320, out.length());
    EXPECT_EQ(out, decode_audio(b, codec_g729, two.left(20), false));
    // A speech frame followed by a 2-octet SID frame.
    codec_context c1, c2;
    EXPECT_EQ(decode_audio(c1, codec_g729, two.left(12), false), decode_audio(c2, codec_g729, two.left(10), false));

    // Flipping the parity bit (octet 3, bit 5) changes nothing.
    str flipped = two;
    for (int f = 0; f < 3; f++)
        flipped.writable_data()[10 * f + 3] ^= 0x20;
    codec_context p1, p2;
    EXPECT_EQ(decode_audio(p1, codec_g729, two, false), decode_audio(p2, codec_g729, flipped, false));

    // An all-zero frame is an ordinary frame, not an erasure.
    auto s1 = std::make_unique<g729a_state>(), s2 = std::make_unique<g729a_state>();
    g729a_init_state(*s1);
    g729a_init_state(*s2);
    uint8_t zero[10] = {};
    int16_t o1[80], o2[80];
    g729a_decode_frame(*s1, zero, o1);
    g729a_decode_frame_flags(*s2, zero, true, false, o2);
    EXPECT_NE(0, std::memcmp(o1, o2, sizeof o1));
}

TEST(g729a_dispatch, channels_are_independent)
{
    std::vector<serial_frame> frames = read_bitstream("SPEECH.BIT");
    ASSERT_GE(frames.size(), 400u);
    // Reference: one channel alone.
    std::vector<int16_t> alone(400 * 80);
    {
        auto s = std::make_unique<g729a_state>();
        g729a_init_state(*s);
        for (size_t f = 0; f < 400; f++)
            g729a_decode_frame(*s, frames[f].octets, &alone[f * 80]);
    }
    // Two channels interleaved frame by frame, the second one re-initialised
    // with garbage in its frame fields first.
    auto a = std::make_unique<g729a_state>(), b = std::make_unique<g729a_state>();
    std::memset(b.get(), 0x5a, sizeof *b);
    g729a_init_state(*a);
    g729a_init_state(*b);
    int16_t out[80];
    for (size_t f = 0; f < 400; f++) {
        g729a_decode_frame(*a, frames[f].octets, out);
        ASSERT_EQ(0, std::memcmp(out, &alone[f * 80], sizeof out)) << "a " << f;
        g729a_decode_frame(*b, frames[f].octets, out);
        ASSERT_EQ(0, std::memcmp(out, &alone[f * 80], sizeof out)) << "b " << f;
    }
    // Threads with their own channel states.
    std::vector<std::thread> threads;
    std::vector<int> bad(4, 0);
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&, t] {
            auto s = std::make_unique<g729a_state>();
            g729a_init_state(*s);
            int16_t o[80];
            for (size_t f = 0; f < 400; f++) {
                g729a_decode_frame(*s, frames[f].octets, o);
                if (std::memcmp(o, &alone[f * 80], sizeof o) != 0)
                    bad[size_t(t)]++;
            }
        });
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < 4; t++)
        EXPECT_EQ(0, bad[size_t(t)]) << t;
}

TEST(g729a_blocks, edge_cases)
{
    int16_t e, f;
    for (int32_t v : {0, -1, INT32_MIN}) {
        g729a_log2(v, e, f);
        EXPECT_EQ(0, e);
        EXPECT_EQ(0, f);
    }
    g729a_log2(1 << 20, e, f);
    EXPECT_EQ(20, e);
    EXPECT_EQ(0, f);
    EXPECT_EQ(1073741823, g729a_inv_sqrt(0));
    EXPECT_EQ(1073741823, g729a_inv_sqrt(-5));
    EXPECT_EQ(1 << 14, g729a_pow2(14, 0));

    // LSF at or above 25736 uses the last cosine segment.
    int16_t lsf[10] = {2000, 4000, 6000, 8000, 10000, 12000, 14000, 16000, 25736, 32767};
    int16_t lsp[10];
    g729a_lsf_to_lsp(lsf, lsp);
    EXPECT_LT(lsp[8], -32000);
    EXPECT_LE(lsp[9], lsp[8]);

    // The synthesis filter clips where plain arithmetic would wrap.
    int16_t a[11] = {4096, -8192, 4096};
    int16_t mem[10] = {};
    int16_t x[40], y[40];
    for (auto& v : x)
        v = 30000;
    g729a_synthesis(a, x, y, 40, mem, true);
    for (int i = 0; i < 40; i++)
        EXPECT_GE(y[i], 0) << i;
    EXPECT_EQ(32767, y[39]);
    EXPECT_EQ(32767, mem[9]);

    // The same indices twice give different LSFs: the history moved on.
    int16_t history[4][10];
    for (auto& row : history)
        for (int j = 0; j < 10; j++)
            row[j] = int16_t(2339 * (j + 1));
    int16_t l1[10], l2[10];
    g729a_rebuild_lsf(5, 7, 9, g729a_fg[0], g729a_fg_sum[0], history, l1);
    g729a_rebuild_lsf(5, 7, 9, g729a_fg[0], g729a_fg_sum[0], history, l2);
    EXPECT_NE(0, std::memcmp(l1, l2, sizeof l1));
    for (int j = 0; j < 9; j++)
        EXPECT_GE(l2[j + 1] - l2[j], 321);
}

namespace {

// Runs the encoder's once-per-frame analysis over a .IN file and returns
// the frames whose LSP parameters differ from the .BIT file's (those two
// parameters depend on the analysis alone).
std::vector<int> lsp_parameter_differences(const std::string& vector, size_t* frame_count)
{
    std::vector<int16_t> in = read_words("g729a/" + vector + ".IN");
    std::vector<serial_frame> bits = read_bitstream(vector + ".BIT");
    *frame_count = bits.size();
    std::vector<int> differ;
    auto state = std::make_unique<g729a_state>();
    g729a_init_state(*state);
    g729a_state& s = *state;
    for (size_t f = 0; f < bits.size() && (f + 1) * 80 <= in.size(); f++) {
        std::memcpy(s.new_speech(), &in[f * 80], 160);
        g729a_preprocess(s.new_speech(), 80);
        int16_t params[11] = {}, expected[11], aq[22], ap[22];
        g729a_analyse_frame(params, aq, ap);
        g729a_unpack_frame(bits[f].octets, expected);
        if (params[0] != expected[0] || params[1] != expected[1])
            differ.push_back(int(f));
        std::memmove(s.speech_buffer, s.speech_buffer + 80, 160 * 2);
        std::memmove(s.weighted_buffer, s.weighted_buffer + 80, 143 * 2);
        std::memmove(s.excitation_buffer, s.excitation_buffer + 80, 154 * 2);
    }
    return differ;
}

}  // namespace

// Two deliberate departures from the reference change the LSP parameters of
// two vectors (checked while building by switching each back): a windowed
// signal whose energy overflows is divided by 4 toward zero where the
// reference shifts right (PITCH from frame 106, SPEECH from frame 717), and
// there is no Q10 form of the LSP polynomials (SPEECH frames 3081 on, where
// the reference needs it). The MA predictor carries a difference on to the
// following frames.
TEST(g729a_encoder, analysis_gives_the_vectors_lsp_parameters)
{
    const struct {
        const char* name;
        int first_difference;  // -1: none
    } cases[] = {{"ALGTHM", -1}, {"FIXED", -1}, {"LSP", -1}, {"PITCH", 106},
                 {"SPEECH", 717}, {"TAME", -1},  {"TEST", -1}};
    for (const auto& c : cases) {
        size_t n = 0;
        std::vector<int> d = lsp_parameter_differences(c.name, &n);
        EXPECT_GT(n, 0u) << c.name;
        EXPECT_EQ(c.first_difference, d.empty() ? -1 : d.front()) << c.name << ": " << list(d);
    }
}

namespace {

std::vector<int> encoder_differences(const std::string& vector, size_t* frame_count, bool reference = false)
{
    g729a_reference_arithmetic = reference;
    std::vector<int16_t> in = read_words("g729a/" + vector + ".IN");
    std::vector<serial_frame> bits = read_bitstream(vector + ".BIT");
    *frame_count = bits.size();
    std::vector<int> differ;
    auto state = std::make_unique<g729a_state>();
    g729a_init_state(*state);
    for (size_t f = 0; f < bits.size() && (f + 1) * 80 <= in.size(); f++) {
        uint8_t out[10];
        g729a_encode_frame(*state, &in[f * 80], out);
        if (std::memcmp(out, bits[f].octets, 10) != 0)
            differ.push_back(int(f));
    }
    g729a_reference_arithmetic = false;
    return differ;
}

}  // namespace

// With the reference's rounding at the two places where this encoder
// departs from it, every vector is matched bit for bit, except SPEECH from
// frame 3081: there the reference switches to a Q10 form of the LSP
// polynomials that this encoder does not have (it keeps the previous LSPs).
TEST(g729a_encoder, conformance_vectors_with_reference_rounding)
{
    const struct {
        const char* name;
        size_t frames;
        int first_difference;
    } cases[] = {{"ALGTHM", 35, -1}, {"FIXED", 120, -1},    {"LSP", 2232, -1}, {"PITCH", 1835, -1},
                 {"SPEECH", 3750, 3081}, {"TAME", 128, -1}, {"TEST", 176, -1}};
    for (const auto& c : cases) {
        size_t n = 0;
        std::vector<int> d = encoder_differences(c.name, &n, true);
        EXPECT_EQ(c.frames, n) << c.name;
        EXPECT_EQ(c.first_difference, d.empty() ? -1 : d.front()) << c.name << ": " << list(d);
    }
}

// As built: the codebook correlations are negated exactly rather than
// multiplied by 32767 or -32768, and an overflowing analysis window is
// divided by 4 toward zero. Each vector agrees until the first frame where
// one of these changes a choice, and the frames after it differ as the
// encoder's memories diverge.
TEST(g729a_encoder, conformance_vectors_as_built)
{
    const struct {
        const char* name;
        int first_difference;
    } cases[] = {{"ALGTHM", -1}, {"FIXED", 74}, {"LSP", 130}, {"PITCH", 40},
                 {"SPEECH", 717}, {"TAME", 29}, {"TEST", 70}};
    for (const auto& c : cases) {
        size_t n = 0;
        std::vector<int> d = encoder_differences(c.name, &n);
        EXPECT_EQ(c.first_difference, d.empty() ? -1 : d.front()) << c.name << ": " << list(d);
    }
}
