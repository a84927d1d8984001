// The G.729A codec against an independent implementation (bcg729, linked
// into this test only) and ffmpeg's decoder, on espeak-ng speech.
#include <gtest/gtest.h>

extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "media/g729a/g729a.h"
#include "media_tools.h"
#include "support/missing_tool.h"

namespace {

// Speech at 8000 Hz from espeak-ng, cut to whole frames.
std::vector<int16_t> espeak_speech()
{
    std::string wav = temp_file("g729_speech.wav"), raw = temp_file("g729_speech.raw");
    int status = 0;
    run_command("espeak-ng -v en -s 150 -w " + wav +
                    " 'Please hold the line; your call is important to us. Seven, eight, nine.' 2>&1",
                status);
    EXPECT_EQ(0, status);
    run_command("ffmpeg -hide_banner -loglevel error -y -i " + wav + " -ar 8000 -ac 1 -f s16le " + raw + " 2>&1",
                status);
    EXPECT_EQ(0, status);
    std::vector<int16_t> v = read_raw(raw);
    v.resize(v.size() / 80 * 80);
    return v;
}

// Mean of the per-frame SNR over frames with signal, each clamped to
// -10..35 dB as is usual for segmental SNR.
double segmental_snr(const std::vector<int16_t>& ref_in, const std::vector<int16_t>& out_in, int delay = 0)
{
    std::vector<int16_t> ref(ref_in.begin(), ref_in.end() - std::min<size_t>(ref_in.size(), size_t(delay)));
    std::vector<int16_t> out(out_in.begin() + std::min<size_t>(out_in.size(), size_t(delay)), out_in.end());
    double total = 0;
    int count = 0;
    for (size_t f = 0; f + 80 <= ref.size() && f + 80 <= out.size(); f += 80) {
        double s = 0, n = 0;
        for (size_t i = f; i < f + 80; i++) {
            s += double(ref[i]) * ref[i];
            n += (double(ref[i]) - out[i]) * (double(ref[i]) - out[i]);
        }
        if (s < 80.0 * 100 * 100)
            continue;  // silence
        double snr = 10 * std::log10(s / (n + 1));
        total += std::fmin(35, std::fmax(-10, snr));
        count++;
    }
    return count ? total / count : -100;
}

// The coder delay (its 5 ms look-ahead, 40 samples) found as the shift that
// best aligns a decoded signal with the input.
int best_delay(const std::vector<int16_t>& ref, const std::vector<int16_t>& out)
{
    int best = 0;
    double best_snr = -1000;
    for (int d = 0; d < 80; d++) {
        double snr = segmental_snr(ref, out, d);
        if (snr > best_snr) {
            best_snr = snr;
            best = d;
        }
    }
    return best;
}

std::vector<uint8_t> encode_ours(const std::vector<int16_t>& pcm)
{
    auto s = std::make_unique<g729a_state>();
    g729a_init_state(*s);
    std::vector<uint8_t> bits(pcm.size() / 8);
    for (size_t f = 0; f < pcm.size() / 80; f++)
        EXPECT_TRUE(g729a_encode_frame(*s, &pcm[f * 80], &bits[f * 10]));
    return bits;
}

std::vector<int16_t> decode_ours(const std::vector<uint8_t>& bits)
{
    auto s = std::make_unique<g729a_state>();
    g729a_init_state(*s);
    std::vector<int16_t> pcm(bits.size() * 8);
    for (size_t f = 0; f < bits.size() / 10; f++)
        g729a_decode_frame(*s, &bits[f * 10], &pcm[f * 80]);
    return pcm;
}

std::vector<uint8_t> encode_bcg(const std::vector<int16_t>& pcm)
{
    bcg729EncoderChannelContextStruct* e = initBcg729EncoderChannel(0);
    std::vector<uint8_t> bits(pcm.size() / 8);
    for (size_t f = 0; f < pcm.size() / 80; f++) {
        uint8_t length = 0;
        bcg729Encoder(e, &pcm[f * 80], &bits[f * 10], &length);
        EXPECT_EQ(10, length);
    }
    closeBcg729EncoderChannel(e);
    return bits;
}

std::vector<int16_t> decode_bcg(const std::vector<uint8_t>& bits)
{
    bcg729DecoderChannelContextStruct* d = initBcg729DecoderChannel();
    std::vector<int16_t> pcm(bits.size() * 8);
    for (size_t f = 0; f < bits.size() / 10; f++)
        bcg729Decoder(d, &bits[f * 10], 10, 0, 0, 0, &pcm[f * 80]);
    closeBcg729DecoderChannel(d);
    return pcm;
}

}  // namespace

TEST(g729a_peer, cross_decoding_with_bcg729_keeps_its_quality)
{
    if (!have_tool("espeak-ng") || !have_tool("ffmpeg"))
        SKIP_FOR_MISSING_TOOL() << "espeak-ng or ffmpeg is not installed (make setup)";
    std::vector<int16_t> speech = espeak_speech();
    ASSERT_GT(speech.size(), 8000u);

    std::vector<uint8_t> ours = encode_ours(speech), theirs = encode_bcg(speech);
    std::vector<int16_t> reference = decode_bcg(theirs);
    int delay = best_delay(speech, reference);
    EXPECT_EQ(40, delay);
    double bcg_round_trip = segmental_snr(speech, reference, delay);
    double ours_in_bcg = segmental_snr(speech, decode_bcg(ours), delay);
    double bcg_in_ours = segmental_snr(speech, decode_ours(theirs), delay);
    double ours_round_trip = segmental_snr(speech, decode_ours(ours), delay);
    RecordProperty("bcg729_round_trip_db", std::to_string(bcg_round_trip));
    RecordProperty("ours_round_trip_db", std::to_string(ours_round_trip));
    EXPECT_GT(bcg_round_trip, 2.0);
    EXPECT_GT(ours_in_bcg, bcg_round_trip - 1.0) << "bcg729 round trip " << bcg_round_trip;
    EXPECT_GT(bcg_in_ours, bcg_round_trip - 1.0) << "bcg729 round trip " << bcg_round_trip;
    EXPECT_GT(ours_round_trip, bcg_round_trip - 1.0) << "bcg729 round trip " << bcg_round_trip;
}

TEST(g729a_peer, ffmpeg_decodes_our_frames)
{
    if (!have_tool("espeak-ng") || !have_tool("ffmpeg"))
        SKIP_FOR_MISSING_TOOL() << "espeak-ng or ffmpeg is not installed (make setup)";
    std::vector<int16_t> speech = espeak_speech();
    std::vector<uint8_t> ours = encode_ours(speech);
    std::string bits = temp_file("ours.g729"), out = temp_file("ours_ffmpeg.raw");
    write_bytes(bits, std::string(ours.begin(), ours.end()));
    int status = 0;
    std::string log = run_command("ffmpeg -hide_banner -loglevel error -y -f g729 -i " + bits +
                                      " -f s16le -ar 8000 -ac 1 " + out + " 2>&1",
                                  status);
    ASSERT_EQ(0, status) << log;
    std::vector<int16_t> decoded = read_raw(out);
    EXPECT_EQ(speech.size(), decoded.size());
    std::vector<int16_t> reference = decode_bcg(ours);
    int delay = best_delay(speech, reference);
    double ffmpeg_snr = segmental_snr(speech, decoded, delay);
    double bcg_snr = segmental_snr(speech, reference, delay);
    EXPECT_GT(bcg_snr, 2.0);
    EXPECT_GT(ffmpeg_snr, bcg_snr - 1.0) << "bcg729 decoding of the same frames " << bcg_snr;
}
