// The system's DEFLATE codec beside zlib on one mixed corpus: text, JSON
// and 16-bit PCM audio. Throughput is reported per input (compression) or
// per output (decompression) byte; "ratio" is compressed / plain size.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "net/deflate.h"
#include "net/inflate.h"

namespace {

constexpr size_t corpus_size = 1 << 20;

// A fixed xorshift sequence: the corpus is the same in every run.
struct sequence
{
    uint32_t x = 2463534242u;
    uint32_t next()
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    }
};

const char* const words[] = {
    "the", "of", "and", "to", "a", "in", "is", "that", "for", "it", "as", "was", "with", "be", "by",
    "on", "not", "he", "this", "are", "or", "his", "from", "at", "which", "but", "have", "an", "had",
    "they", "you", "were", "their", "one", "all", "we", "can", "her", "has", "there", "been", "if",
    "more", "when", "will", "would", "who", "so", "no", "call", "caller", "answered", "operator",
    "transferred", "queue", "agent", "music", "hold", "registration", "expired", "trunk", "failover",
    "voicemail", "greeting", "conference", "bridge", "extension", "domain", "mailbox", "message",
    "recording", "number", "dial", "plan", "route", "gateway", "provider", "account", "password",
    "settings", "phone", "provisioning", "address", "server", "certificate", "connection", "timeout",
    "request", "response", "header", "session", "media", "codec", "packet", "jitter", "latency",
    "holiday", "schedule", "office", "hours", "night", "service", "billing", "rate", "minute",
    "customer", "support", "sales", "department", "manager", "receptionist", "attendant", "menu",
    "option", "press", "digit", "pound", "star", "transfer", "park", "pickup", "group", "hunt",
};
constexpr int word_count = sizeof words / sizeof words[0];

// Words drawn with a roughly Zipf-like skew, sentences of 5 to 20 words,
// now and then a number.
std::string make_text(sequence& seq)
{
    std::string out;
    int in_sentence = 0;
    while (out.size() < corpus_size) {
        uint32_t r = seq.next();
        uint32_t a = r % word_count, b = (r >> 8) % word_count;
        std::string w = words[a < b ? a : b];
        if (in_sentence == 0)
            w[0] = static_cast<char>(w[0] - 'a' + 'A');
        if ((r >> 16) % 29 == 0)
            w = std::to_string((r >> 4) % 10000);
        out += w;
        if (++in_sentence > 4 && (r >> 24) % 8 == 0) {
            out += (r >> 27) % 5 == 0 ? ".\n" : ". ";
            in_sentence = 0;
        } else {
            out += (r >> 28) % 9 == 0 ? ", " : " ";
        }
    }
    out.resize(corpus_size);
    return out;
}

std::string make_json(sequence& seq)
{
    std::string out = "[";
    while (out.size() < corpus_size) {
        uint32_t r = seq.next();
        out += "{\"id\":" + std::to_string(r % 100000) + ",\"name\":\"" + words[r % word_count] +
               "\",\"extension\":\"" + std::to_string(100 + (r >> 8) % 900) + "\",\"enabled\":" +
               ((r >> 20) & 1 ? "true" : "false") + ",\"score\":0." + std::to_string((r >> 4) % 10000) +
               "},\n";
    }
    out.resize(corpus_size);
    return out;
}

// A WAV-like buffer: a 44-byte RIFF header, then 8 kHz 16-bit mono PCM of
// two tones with a little noise, the kind of audio a PBX records.
std::string make_pcm(sequence& seq)
{
    std::string out = "RIFF";
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; i++)
            out += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    auto u16 = [&](uint16_t v) {
        out += static_cast<char>(v & 0xFF);
        out += static_cast<char>(v >> 8);
    };
    uint32_t data_bytes = static_cast<uint32_t>(corpus_size - 44);
    u32(36 + data_bytes);
    out += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(1);
    u32(8000);
    u32(16000);
    u16(2);
    u16(16);
    out += "data";
    u32(data_bytes);
    for (size_t i = 0; out.size() < corpus_size; i++) {
        double t = static_cast<double>(i) / 8000.0;
        double v = 6000 * std::sin(2 * M_PI * 440 * t) + 3000 * std::sin(2 * M_PI * 697 * t) +
                   static_cast<double>(static_cast<int>(seq.next() % 401) - 200);
        u16(static_cast<uint16_t>(static_cast<int16_t>(v)));
    }
    out.resize(corpus_size);
    return out;
}

const std::vector<std::string>& corpus()
{
    static const std::vector<std::string> all = [] {
        sequence seq;
        return std::vector<std::string>{make_text(seq), make_json(seq), make_pcm(seq)};
    }();
    return all;
}

const char* const corpus_names[] = {"text", "json", "pcm"};

str as_str(const std::string& s)
{
    return str(reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
}

std::string zlib_compress(const std::string& in, int level)
{
    uLongf size = compressBound(in.size());
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(in.data()), in.size(),
              level);
    out.resize(size);
    return out;
}

void set_ratio(benchmark::State& state, size_t compressed, size_t plain)
{
    state.counters["ratio"] = static_cast<double>(compressed) / static_cast<double>(plain);
}

void own_compress(benchmark::State& state)
{
    const std::string& in = corpus()[static_cast<size_t>(state.range(0))];
    str text = as_str(in);
    size_t out_size = 0;
    for (auto _ : state) {
        str out = deflate_sync_flush(text);
        out_size = static_cast<size_t>(out.length());
        benchmark::DoNotOptimize(out_size);
    }
    state.SetLabel(corpus_names[state.range(0)]);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
    set_ratio(state, out_size, in.size());
}

void own_decompress(benchmark::State& state, const str& compressed, size_t plain_size)
{
    auto decoder = std::make_unique<inflate_stream>();
    for (auto _ : state) {
        decoder->reset();
        str out = decoder->inflate(compressed);
        if (static_cast<size_t>(out.length()) != plain_size)
            state.SkipWithError("decoded size differs");
    }
    state.SetLabel(corpus_names[state.range(0)]);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * plain_size));
    set_ratio(state, static_cast<size_t>(compressed.length()), plain_size);
}

// Our decoder on our own output (fixed codes only).
void own_decompress_own(benchmark::State& state)
{
    const std::string& in = corpus()[static_cast<size_t>(state.range(0))];
    own_decompress(state, deflate_complete(as_str(in)), in.size());
}

// Our decoder on zlib level 6 output (dynamic codes).
void own_decompress_zlib6(benchmark::State& state)
{
    const std::string& in = corpus()[static_cast<size_t>(state.range(0))];
    own_decompress(state, as_str(zlib_compress(in, 6)), in.size());
}

void zlib_compress_level(benchmark::State& state, int level)
{
    const std::string& in = corpus()[static_cast<size_t>(state.range(0))];
    size_t out_size = 0;
    for (auto _ : state) {
        out_size = zlib_compress(in, level).size();
        benchmark::DoNotOptimize(out_size);
    }
    state.SetLabel(corpus_names[state.range(0)]);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
    set_ratio(state, out_size, in.size());
}

void zlib_decompress_level(benchmark::State& state, int level)
{
    const std::string& in = corpus()[static_cast<size_t>(state.range(0))];
    std::string compressed = zlib_compress(in, level);
    std::string out(in.size(), '\0');
    for (auto _ : state) {
        uLongf size = out.size();
        if (uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                       reinterpret_cast<const Bytef*>(compressed.data()), compressed.size()) != Z_OK)
            state.SkipWithError("zlib uncompress failed");
    }
    state.SetLabel(corpus_names[state.range(0)]);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
    set_ratio(state, compressed.size(), in.size());
}

void zlib1_compress(benchmark::State& state) { zlib_compress_level(state, 1); }
void zlib6_compress(benchmark::State& state) { zlib_compress_level(state, 6); }
void zlib1_decompress(benchmark::State& state) { zlib_decompress_level(state, 1); }
void zlib6_decompress(benchmark::State& state) { zlib_decompress_level(state, 6); }

} // namespace

BENCHMARK(own_compress)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(zlib1_compress)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(zlib6_compress)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(own_decompress_own)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(own_decompress_zlib6)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(zlib1_decompress)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(zlib6_decompress)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
