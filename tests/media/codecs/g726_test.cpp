#include <gtest/gtest.h>

#include "media/codecs/g726.h"
#include "media/media_files.h"

// The 32 kbit/s reset sequences of ITU-T G.726: the encoder is fed the
// standard's EXPAND output (SL) times 4, so that its sample >> 2 is SL, and
// must give the official code words; the decoder must give the standard's
// reconstructed signal, limited and times 4.
TEST(g726, itu_reset_sequences_encode_bit_exactly)
{
    struct {
        const char* input;
        const char* law_table;
        const char* codes;
    } cases[] = {
        {"g726/nrm.a", "g726/expand_alaw_sl.txt", "g726/rn32fa.i"},
        {"g726/ovr.a", "g726/expand_alaw_sl.txt", "g726/rv32fa.i"},
        {"g726/nrm.m", "g726/expand_ulaw_sl.txt", "g726/rn32fm.i"},
        {"g726/ovr.m", "g726/expand_ulaw_sl.txt", "g726/rv32fm.i"},
    };
    for (const auto& c : cases) {
        std::vector<int16_t> input = read_words(c.input);
        std::vector<int> expand = read_numbers(c.law_table);
        std::vector<int16_t> codes = read_words(c.codes);
        ASSERT_EQ(expand.size(), 256u);
        ASSERT_FALSE(input.empty());
        ASSERT_EQ(input.size(), codes.size()) << c.input;
        g726_state state;
        g726_init(state);
        size_t mismatches = 0, first = 0;
        for (size_t i = 0; i < input.size(); i++) {
            int code = g726_encode(state, int16_t(expand[input[i] & 0xFF] * 4));
            if (code != codes[i] && mismatches++ == 0)
                first = i;
        }
        EXPECT_EQ(mismatches, 0u) << c.input << " first at " << first;
    }
}

TEST(g726, itu_reset_sequences_decode_to_the_reconstructed_signal)
{
    struct {
        const char* codes;
        const char* sr;
    } cases[] = {
        {"g726/rn32fa.i", "g726/rn32fa.sr"}, {"g726/rn32fm.i", "g726/rn32fm.sr"}, {"g726/rv32fa.i", "g726/rv32fa.sr"},
        {"g726/rv32fm.i", "g726/rv32fm.sr"}, {"g726/i32", "g726/ri32.sr"},
    };
    for (const auto& c : cases) {
        std::vector<int16_t> codes = read_words(c.codes);
        std::vector<int16_t> sr = read_words(c.sr);
        ASSERT_FALSE(codes.empty());
        ASSERT_EQ(codes.size(), sr.size()) << c.codes;
        g726_state state;
        g726_init(state);
        size_t mismatches = 0, first = 0;
        for (size_t i = 0; i < codes.size(); i++) {
            int expected = sr[i] > 8191 ? 8191 : sr[i] < -8192 ? -8192 : sr[i];
            if (g726_decode(state, codes[i]) != expected * 4 && mismatches++ == 0)
                first = i;
        }
        EXPECT_EQ(mismatches, 0u) << c.codes << " first at " << first;
    }
}

TEST(g726, decoder_output_and_encoder_decoder_lockstep)
{
    g726_state enc, dec, dec2;
    g726_init(enc);
    g726_init(dec);
    g726_init(dec2);
    // An encoder and a decoder started together stay in step, and decoder
    // output is always a multiple of 4.
    for (int i = 0; i < 4000; i++) {
        int16_t x = int16_t(12000.0 * __builtin_sin(i * 0.07) + ((i * 7919) % 2001) - 1000);
        int code = g726_encode(enc, x);
        ASSERT_GE(code, 0);
        ASSERT_LE(code, 15);
        int16_t y = g726_decode(dec, code);
        EXPECT_EQ(y, g726_decode(dec2, code | 0x30));  // only the low 4 bits count
        EXPECT_EQ(y % 4, 0);
    }
}
