// Media coding in one run: encode and decode of 20 ms frames per codec
// (G.722 and G.726 beside spandsp's), SRTP protect and unprotect beside
// libsrtp2, and DTMF detection per 20 ms frame. spandsp and libsrtp2 are
// linked into this benchmark only, never into the system.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

extern "C" {
#include <spandsp/telephony.h>
#include <spandsp/bitstream.h>
#include <spandsp/g722.h>
#include <spandsp/g726.h>
}
#include <srtp2/srtp.h>

#include "media/codec_table.h"
#include "media/codecs/codec_context.h"
#include "media/quality/dtmf.h"
#include "media/security/srtp.h"

namespace {

std::vector<int16_t> speechlike(int n)
{
    std::vector<int16_t> v(static_cast<size_t>(n));
    uint32_t noise = 12345;
    for (int i = 0; i < n; i++) {
        noise = noise * 1103515245u + 12345u;
        double x = 6000 * std::sin(i * 0.09) + 3000 * std::sin(i * 0.61) + double(int(noise >> 20) - 2048);
        v[size_t(i)] = int16_t(x);
    }
    return v;
}

str frame_20ms()
{
    std::vector<int16_t> v = speechlike(160);
    return str(reinterpret_cast<const unsigned char*>(v.data()), 320);
}

void encode_ours(benchmark::State& state, int codec)
{
    init_codec_table();
    codec_context c;
    str frame = frame_20ms();
    for (auto _ : state)
        benchmark::DoNotOptimize(encode_audio(c, codec, frame));
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void decode_ours(benchmark::State& state, int codec)
{
    init_codec_table();
    codec_context c;
    str payload;
    while (payload.is_empty())
        payload = encode_audio(c, codec, frame_20ms());
    for (auto _ : state)
        benchmark::DoNotOptimize(decode_audio(c, codec, payload, true));
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

#define CODEC_BENCH(name, id)                                                      \
    void encode_##name(benchmark::State& s) { encode_ours(s, id); }                \
    void decode_##name(benchmark::State& s) { decode_ours(s, id); }                \
    BENCHMARK(encode_##name);                                                      \
    BENCHMARK(decode_##name);

CODEC_BENCH(pcmu, codec_pcmu)
CODEC_BENCH(pcma, codec_pcma)
CODEC_BENCH(l16, codec_l16)
CODEC_BENCH(gsm, codec_gsm)
CODEC_BENCH(opus, codec_opus)
CODEC_BENCH(g722, codec_g722)
CODEC_BENCH(g726, codec_g726_32)

void encode_g722_spandsp(benchmark::State& state)
{
    g722_encode_state_t* s = g722_encode_init(nullptr, 64000, G722_SAMPLE_RATE_8000);
    std::vector<int16_t> in = speechlike(160);
    uint8_t out[160];
    for (auto _ : state)
        benchmark::DoNotOptimize(g722_encode(s, out, in.data(), 160));
    g722_encode_free(s);
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(encode_g722_spandsp);

void decode_g722_spandsp(benchmark::State& state)
{
    g722_encode_state_t* e = g722_encode_init(nullptr, 64000, G722_SAMPLE_RATE_8000);
    g722_decode_state_t* d = g722_decode_init(nullptr, 64000, G722_SAMPLE_RATE_8000);
    std::vector<int16_t> in = speechlike(160);
    uint8_t code[160];
    int16_t out[320];
    g722_encode(e, code, in.data(), 160);
    for (auto _ : state)
        benchmark::DoNotOptimize(g722_decode(d, out, code, 160));
    g722_encode_free(e);
    g722_decode_free(d);
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(decode_g722_spandsp);

void encode_g726_spandsp(benchmark::State& state)
{
    g726_state_t* s = g726_init(nullptr, 32000, G726_ENCODING_LINEAR, G726_PACKING_LEFT);
    std::vector<int16_t> in = speechlike(160);
    uint8_t out[80];
    for (auto _ : state)
        benchmark::DoNotOptimize(g726_encode(s, out, in.data(), 160));
    g726_free(s);
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(encode_g726_spandsp);

void decode_g726_spandsp(benchmark::State& state)
{
    g726_state_t* e = g726_init(nullptr, 32000, G726_ENCODING_LINEAR, G726_PACKING_LEFT);
    g726_state_t* d = g726_init(nullptr, 32000, G726_ENCODING_LINEAR, G726_PACKING_LEFT);
    std::vector<int16_t> in = speechlike(160);
    uint8_t code[80];
    int16_t out[160];
    g726_encode(e, code, in.data(), 160);
    for (auto _ : state)
        benchmark::DoNotOptimize(g726_decode(d, out, code, 80));
    g726_free(e);
    g726_free(d);
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(decode_g726_spandsp);

// SRTP on packets of a 160-byte payload (20 ms of G.711), suite _80.
const unsigned char key30[30] = {0xE1, 0xF9, 0x7A, 0x0D, 0x3E, 0x01, 0x8B, 0xE0, 0xD6, 0x4F,
                                 0xA3, 0x2C, 0x06, 0xDE, 0x41, 0x39, 0x0E, 0xC6, 0x75, 0xAD,
                                 0x49, 0x8A, 0xFE, 0xEB, 0xB6, 0x96, 0x0B, 0x3A, 0xAB, 0xE6};

str rtp_packet(uint16_t sequence)
{
    str p('\0', 172);
    unsigned char* b = p.writable_data();
    b[0] = 0x80;
    b[2] = uint8_t(sequence >> 8);
    b[3] = uint8_t(sequence);
    b[8] = 0x12;
    b[11] = 0x34;
    for (int i = 12; i < 172; i++)
        b[i] = uint8_t(i);
    return p;
}

void keyed(srtp_context& c, bool send)
{
    c.tag_length = 10;
    str material(key30, 30);
    c.set_key(material.left(16), material.substr(16, 14), send ? str("\x12\x00\x00\x34", 4) : str('\0', 4));
}

void srtp_protect_ours(benchmark::State& state)
{
    srtp_context c;
    keyed(c, true);
    str packet = rtp_packet(1);
    uint32_t index = 1;
    for (auto _ : state)
        benchmark::DoNotOptimize(protect_rtp(c, packet, index++ & 0xFFFF));
    state.counters["packets/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(srtp_protect_ours);

void srtp_unprotect_ours(benchmark::State& state)
{
    srtp_context send, receive;
    keyed(send, true);
    keyed(receive, false);
    std::vector<str> wire;
    for (uint32_t i = 1; i <= 4096; i++)
        wire.push_back(protect_rtp(send, rtp_packet(uint16_t(i)), i));
    size_t n = 0;
    for (auto _ : state) {
        str p = wire[n % wire.size()];
        if (n % wire.size() == 0)
            receive.replay_rtp.clear();  // the loop replays the same packets
        benchmark::DoNotOptimize(unprotect_rtp(receive, p, false));
        n++;
    }
    state.counters["packets/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(srtp_unprotect_ours);

srtp_t libsrtp_session(bool inbound)
{
    srtp_init();
    srtp_policy_t policy;
    std::memset(&policy, 0, sizeof policy);
    srtp_crypto_policy_set_rtp_default(&policy.rtp);
    srtp_crypto_policy_set_rtcp_default(&policy.rtcp);
    policy.ssrc.type = inbound ? ssrc_any_inbound : ssrc_any_outbound;
    static unsigned char key[30];
    std::memcpy(key, key30, 30);
    policy.key = key;
    policy.window_size = 1024;
    policy.allow_repeat_tx = 1;
    srtp_t session = nullptr;
    srtp_create(&session, &policy);
    return session;
}

void srtp_protect_libsrtp2(benchmark::State& state)
{
    srtp_t s = libsrtp_session(false);
    unsigned char buf[256];
    uint16_t sequence = 1;
    for (auto _ : state) {
        str p = rtp_packet(sequence++);
        std::memcpy(buf, p.bytes(), 172);
        int len = 172;
        benchmark::DoNotOptimize(srtp_protect(s, buf, &len));
    }
    srtp_dealloc(s);
    state.counters["packets/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(srtp_protect_libsrtp2);

void srtp_unprotect_libsrtp2(benchmark::State& state)
{
    srtp_context send;
    keyed(send, true);
    std::vector<str> wire;
    for (uint32_t i = 1; i <= 4096; i++)
        wire.push_back(protect_rtp(send, rtp_packet(uint16_t(i)), i));
    srtp_t s = nullptr;
    size_t n = 0;
    unsigned char buf[256];
    for (auto _ : state) {
        if (n % wire.size() == 0) {
            state.PauseTiming();
            if (s)
                srtp_dealloc(s);
            s = libsrtp_session(true);
            state.ResumeTiming();
        }
        const str& p = wire[n % wire.size()];
        std::memcpy(buf, p.bytes(), size_t(p.length()));
        int len = p.length();
        benchmark::DoNotOptimize(srtp_unprotect(s, buf, &len));
        n++;
    }
    if (s)
        srtp_dealloc(s);
    state.counters["packets/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(srtp_unprotect_libsrtp2);

void dtmf_detect_20ms(benchmark::State& state)
{
    dtmf_detector d;
    str frame = frame_20ms();
    for (auto _ : state) {
        d.feed(frame);
        benchmark::DoNotOptimize(d.take_digits());
    }
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(dtmf_detect_20ms);

void dtmf_generate_10ms(benchmark::State& state)
{
    dtmf_generator g;
    g.reset();
    for (auto _ : state)
        benchmark::DoNotOptimize(g.next_10ms(5));
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(dtmf_generate_10ms);

}  // namespace
