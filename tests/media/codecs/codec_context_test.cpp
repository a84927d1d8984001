#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "media/codec_table.h"
#include "media/codecs/codec_context.h"
#include "media/codecs/g711.h"

namespace {

str samples_of(const std::vector<int16_t>& v)
{
    return str(reinterpret_cast<const unsigned char*>(v.data()), int(v.size() * 2));
}

std::vector<int16_t> vector_of(const str& s)
{
    std::vector<int16_t> v(size_t(s.length() / 2));
    std::memcpy(v.data(), s.bytes(), v.size() * 2);
    return v;
}

std::vector<int16_t> tone(int n, double freq, double amplitude)
{
    std::vector<int16_t> v(static_cast<size_t>(n));
    for (int i = 0; i < n; i++)
        v[size_t(i)] = int16_t(amplitude * std::sin(2 * M_PI * freq * i / 8000));
    return v;
}

str bytes_of(std::initializer_list<int> list)
{
    str s;
    for (int b : list)
        s.append_char(char(b));
    return s;
}

}  // namespace

TEST(g711, ulaw_expansion_follows_g711)
{
    // 0x00 is -32124 and 0x80 is +32124 (G.711 expansion, offset 132).
    struct {
        int byte;
        int sample;
    } cases[] = {{0xFF, 0}, {0x7F, 0}, {0x00, -32124}, {0x80, 32124}, {0xF0, 120}, {0x70, -120}};
    for (const auto& c : cases)
        EXPECT_EQ(ulaw_decode_byte(uint8_t(c.byte)), c.sample) << c.byte;
    EXPECT_EQ(ulaw_encode_sample(0), 0xFF);
    EXPECT_EQ(ulaw_encode_sample(3), 0xFF);
    EXPECT_EQ(ulaw_encode_sample(-3), 0xFF);
    EXPECT_EQ(ulaw_encode_sample(32767), 0x80);
    EXPECT_EQ(ulaw_encode_sample(-32768), 0x00);
    // decode(encode(x)) keeps the sign and stays within one step.
    for (int x = -32768; x <= 32767; x += 7) {
        int y = ulaw_decode_byte(ulaw_encode_sample(int16_t(x)));
        EXPECT_TRUE((x >= 0) == (y >= 0) || std::abs(x) < 140) << x << " " << y;
        EXPECT_LE(std::abs(y - x), std::max(140, std::abs(x) / 14)) << x;
    }
    // Every code decodes and encodes back to itself (the two zeros aside).
    for (int b = 0; b < 256; b++) {
        if (b == 0x7F)
            continue;
        EXPECT_EQ(ulaw_encode_sample(ulaw_decode_byte(uint8_t(b))), b) << b;
    }
    EXPECT_TRUE(linear_to_ulaw(str()).is_empty());
    EXPECT_TRUE(ulaw_to_linear(str()).is_empty());
}

TEST(g711, alaw_through_ulaw)
{
    // Idle codes: A-law 0xD5 and µ-law 0xFF both mean (about) zero.
    EXPECT_EQ(ulaw_decode_byte(alaw_to_ulaw_byte(0xD5)), 8);
    EXPECT_EQ(ulaw_to_alaw_byte(0xFF), 0xD5);
    EXPECT_EQ(alaw_decode_byte(0xD5), 8);
    // Loud codes map to loud codes of the same sign.
    for (int b = 0; b < 256; b++) {
        int a = alaw_decode_byte(uint8_t(b));
        int u = ulaw_decode_byte(alaw_to_ulaw_byte(uint8_t(b)));
        EXPECT_LE(std::abs(a - u), std::max(64, std::abs(a) / 8)) << b;
    }
}

TEST(codec_dispatch, l16_and_g711_edge_cases)
{
    init_codec_table();
    codec_context c;
    str in = bytes_of({0x34, 0x12});
    EXPECT_EQ(vector_of(decode_audio(c, codec_l16l, in, false))[0], 0x1234);
    EXPECT_EQ(vector_of(decode_audio(c, codec_l16, in, false))[0], 0x3412);
    EXPECT_EQ(vector_of(decode_audio(c, codec_l16b, in, false))[0], 0x3412);
    EXPECT_EQ(encode_audio(c, codec_l16, samples_of({0x1234})), bytes_of({0x12, 0x34}));
    EXPECT_EQ(encode_audio(c, codec_l16l, samples_of({0x1234})), bytes_of({0x34, 0x12}));
    EXPECT_TRUE(decode_audio(c, codec_l16, str(), false).is_empty());

    std::vector<int16_t> pcmu = vector_of(decode_audio(c, codec_pcmu, bytes_of({0xFF, 0x7F, 0x00, 0x80}), false));
    EXPECT_EQ(pcmu, (std::vector<int16_t>{0, 0, -32124, 32124}));
    EXPECT_EQ(encode_audio(c, codec_pcmu, samples_of({0, 3, -3, 32767})), bytes_of({0xFF, 0xFF, 0xFF, 0x80}));

    str block = samples_of(tone(160, 1000, 8000));
    str alaw = encode_audio(c, codec_pcma, block);
    EXPECT_EQ(alaw.length(), 160);
    EXPECT_EQ(decode_audio(c, codec_pcma, alaw, false).length(), 320);
    // CN is silent both ways; an unknown (video) codec is heard as µ-law.
    EXPECT_TRUE(decode_audio(c, codec_cn, alaw, false).is_empty());
    EXPECT_TRUE(encode_audio(c, codec_cn, block).is_empty());
    int video = get_codec_id(str("H264/90000"));
    EXPECT_EQ(decode_audio(c, video, alaw, false), ulaw_to_linear(alaw));
    EXPECT_EQ(decode_audio(c, codec_internal, block, false), block);
}

TEST(codec_dispatch, gsm_frames_wav49_blocks_and_pending_samples)
{
    codec_context c;
    str one = encode_audio(c, codec_gsm, samples_of(tone(160, 440, 6000)));
    ASSERT_EQ(one.length(), 33);
    EXPECT_EQ(decode_audio(c, codec_gsm, one, false).length(), 160);
    EXPECT_EQ(decode_audio(c, codec_gsm, str(), false).length(), 160);
    EXPECT_TRUE(decode_audio(c, codec_gsm, str(), false).is_empty());
    EXPECT_EQ(decode_audio(c, codec_gsm, one, true).length(), 320);

    str block65 = str('\0', 65);
    EXPECT_EQ(decode_audio(c, codec_gsm, block65, true).length(), 640);
    EXPECT_EQ(decode_audio(c, codec_gsm, one + one, true).length(), 640);
    EXPECT_EQ(decode_audio(c, codec_gsm, str('\0', 70), true).length(), 640);

    codec_context d;
    EXPECT_TRUE(encode_audio(d, codec_gsm, samples_of(tone(100, 440, 6000))).is_empty());
    EXPECT_EQ(encode_audio(d, codec_gsm, samples_of(tone(60, 440, 6000))).length(), 33);
    EXPECT_TRUE(encode_audio(d, codec_gsm, samples_of(tone(100, 440, 6000))).is_empty());
    encode_audio(d, codec_pcmu, samples_of(tone(80, 440, 6000)));  // drops the 100 pending
    EXPECT_TRUE(encode_audio(d, codec_gsm, samples_of(tone(100, 440, 6000))).is_empty());
    EXPECT_EQ(d.gsm_pending.length(), 200);
}

// The kept silence of the two laws is what encode_audio makes of zeros, and
// it leaves the context as encode_audio does (pending GSM samples dropped);
// other codecs and other lengths are encoded as they always were.
TEST(codec_dispatch, silence_is_the_encoding_of_zeros)
{
    struct silence_case {
        int codec;
        int samples;
    };
    const silence_case cases[] = {{codec_pcmu, 80}, {codec_pcma, 80}, {codec_pcmu, 160}, {codec_pcma, 40},
                                  {codec_l16, 80},  {codec_g722, 80}, {codec_gsm, 80},   {codec_telephone_event, 80}};
    for (const silence_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "codec " << c.codec << ", " << c.samples << " samples");
        const str zeros('\0', 2 * c.samples);
        codec_context encoded;
        codec_context kept;
        for (codec_context* context : {&encoded, &kept})
            encode_audio(*context, codec_gsm, samples_of(tone(100, 440, 6000)));
        // Twice: the second answer comes from the kept payload.
        for (int round = 0; round < 2; round++) {
            const str want = encode_audio(encoded, c.codec, zeros);
            const str got = encode_silence(kept, c.codec, zeros);
            EXPECT_TRUE(got == want) << round;
            EXPECT_EQ(kept.gsm_pending.length(), encoded.gsm_pending.length()) << round;
        }
    }
}

TEST(codec_dispatch, opus_frames_and_fec_flag)
{
    codec_context c;
    EXPECT_TRUE(encode_audio(c, codec_opus, samples_of(tone(100, 440, 6000))).is_empty());
    str packet = encode_audio(c, codec_opus, samples_of(tone(60, 440, 6000)));
    EXPECT_FALSE(packet.is_empty());
    EXPECT_EQ(c.opus_samples(packet), 160);
    EXPECT_FALSE(encode_audio(c, codec_opus, samples_of(tone(480, 440, 6000))).is_empty());
    EXPECT_TRUE(c.opus_fec_pending());
    // The first decode asks for forward error correction, which fills the
    // whole room of 320 samples; the next ones give the packet's 160.
    EXPECT_EQ(decode_audio(c, codec_opus, packet, false).length(), 640);
    EXPECT_FALSE(c.opus_fec_pending());
    EXPECT_EQ(decode_audio(c, codec_opus, packet, false).length(), 320);
    c.reset_encoder(codec_opus);
    EXPECT_TRUE(c.opus_fec_pending());
    EXPECT_EQ(c.opus_samples(str()), 0);
    c.reset();
    codec_context copy(c);
    EXPECT_TRUE(copy.opus_fec_pending());
}

TEST(codec_dispatch, g726_packings_and_g722_lengths)
{
    codec_context c, d;
    str block = samples_of(tone(160, 700, 9000));
    str rfc = encode_audio(c, codec_g726_32, block);
    str aal2 = encode_audio(d, codec_aal2_g726_32, block);
    ASSERT_EQ(rfc.length(), 80);
    ASSERT_EQ(aal2.length(), 80);
    // Same code words, nibbles swapped.
    for (int i = 0; i < 80; i++)
        EXPECT_EQ(rfc.at(i), uint8_t((aal2.at(i) >> 4) | (aal2.at(i) << 4))) << i;
    EXPECT_EQ(decode_audio(c, codec_g726_32, rfc, false).length(), 320);

    // 0x12 in the AAL2 order decodes code word 1, then 2.
    codec_context e;
    g726_state s;
    g726_init(s);
    std::vector<int16_t> expect = {g726_decode(s, 1), g726_decode(s, 2)};
    EXPECT_EQ(vector_of(decode_audio(e, codec_aal2_g726_32, bytes_of({0x12}), false)), expect);

    codec_context g;
    str g722 = encode_audio(g, codec_g722, block);
    EXPECT_EQ(g722.length(), 160);
    EXPECT_EQ(decode_audio(g, codec_g722, g722, false).length(), 320);
}
