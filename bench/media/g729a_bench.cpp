// G.729A frames per second, encoder and decoder, beside bcg729 on the same
// speech (the ITU SPEECH vector, 3750 frames). Time per frame is the
// inverse; one transcoded G.711 to G.729A channel needs one encode and one
// decode every 10 ms.
#include <benchmark/benchmark.h>

extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "media/g729a/g729a.h"

namespace {

const std::vector<int16_t>& speech()
{
    static std::vector<int16_t> samples = [] {
        std::ifstream in(PBX_G729A_SPEECH, std::ios::binary);
        std::vector<char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<int16_t> v(b.size() / 2 / 80 * 80);
        for (size_t i = 0; i < v.size(); i++)
            v[i] = int16_t(uint16_t(uint8_t(b[2 * i]) | uint8_t(b[2 * i + 1]) << 8));
        if (v.empty())
            v.assign(8000, 0);
        return v;
    }();
    return samples;
}

const std::vector<uint8_t>& frames()
{
    static std::vector<uint8_t> bits = [] {
        const std::vector<int16_t>& pcm = speech();
        auto s = std::make_unique<g729a_state>();
        g729a_init_state(*s);
        std::vector<uint8_t> b(pcm.size() / 8);
        for (size_t f = 0; f < pcm.size() / 80; f++)
            g729a_encode_frame(*s, &pcm[f * 80], &b[f * 10]);
        return b;
    }();
    return bits;
}

void encode_g729a_ours(benchmark::State& state)
{
    const std::vector<int16_t>& pcm = speech();
    auto s = std::make_unique<g729a_state>();
    g729a_init_state(*s);
    size_t f = 0, n = pcm.size() / 80;
    uint8_t out[10];
    for (auto _ : state) {
        g729a_encode_frame(*s, &pcm[f * 80], out);
        benchmark::DoNotOptimize(out);
        f = f + 1 == n ? 0 : f + 1;
    }
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(encode_g729a_ours);

void encode_g729a_bcg729(benchmark::State& state)
{
    const std::vector<int16_t>& pcm = speech();
    bcg729EncoderChannelContextStruct* e = initBcg729EncoderChannel(0);
    size_t f = 0, n = pcm.size() / 80;
    uint8_t out[10], length;
    for (auto _ : state) {
        bcg729Encoder(e, &pcm[f * 80], out, &length);
        benchmark::DoNotOptimize(out);
        f = f + 1 == n ? 0 : f + 1;
    }
    closeBcg729EncoderChannel(e);
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(encode_g729a_bcg729);

void decode_g729a_ours(benchmark::State& state)
{
    const std::vector<uint8_t>& bits = frames();
    auto s = std::make_unique<g729a_state>();
    g729a_init_state(*s);
    size_t f = 0, n = bits.size() / 10;
    int16_t out[80];
    for (auto _ : state) {
        g729a_decode_frame(*s, &bits[f * 10], out);
        benchmark::DoNotOptimize(out);
        f = f + 1 == n ? 0 : f + 1;
    }
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(decode_g729a_ours);

void decode_g729a_bcg729(benchmark::State& state)
{
    const std::vector<uint8_t>& bits = frames();
    bcg729DecoderChannelContextStruct* d = initBcg729DecoderChannel();
    size_t f = 0, n = bits.size() / 10;
    int16_t out[80];
    for (auto _ : state) {
        bcg729Decoder(d, &bits[f * 10], 10, 0, 0, 0, out);
        benchmark::DoNotOptimize(out);
        f = f + 1 == n ? 0 : f + 1;
    }
    closeBcg729DecoderChannel(d);
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(decode_g729a_bcg729);

}  // namespace
