// The system's DEFLATE codec beside zlib on one mixed corpus: text, JSON
// and 16-bit PCM audio. Throughput is reported per plain byte; "ratio" is
// compressed / plain size and "bytes_out" the compressed size. Each timed
// loop's result is checked once before the timing: our compressed output
// must decode with zlib, and both decoders must restore the input.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_pairs.h"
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

// Raw DEFLATE data (no zlib header, no Adler-32) at a zlib level: what both
// decoders are given in the inflate pair, so that neither computes a checksum.
std::string zlib_raw_compress(const std::string& in, int level)
{
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, in.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// zlib's raw inflate (negative window bits: no header, no checksum) into a
// buffer of the plain size; the decoded size, or 0 on an error.
size_t zlib_raw_inflate(z_stream& z, const std::string& compressed, std::string& out)
{
    inflateReset(&z);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    z.avail_in = static_cast<uInt>(compressed.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int rc = inflate(&z, Z_FINISH);
    return rc == Z_STREAM_END ? z.total_out : 0;
}

// Decodes a zlib stream with zlib, for checking our compressor's output; the
// stream need not end with a final block (a sync-flushed one does not).
std::string zlib_decode(const str& stream, size_t plain_size)
{
    z_stream z{};
    inflateInit(&z);
    std::string out(plain_size + 1, '\0');
    z.next_in = const_cast<Bytef*>(stream.bytes());
    z.avail_in = static_cast<uInt>(stream.length());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int rc = inflate(&z, Z_SYNC_FLUSH);
    out.resize(rc == Z_OK || rc == Z_STREAM_END || rc == Z_BUF_ERROR ? z.total_out : 0);
    inflateEnd(&z);
    return out;
}

void set_sizes(benchmark::State& state, size_t compressed, size_t plain)
{
    state.counters["ratio"] = static_cast<double>(compressed) / static_cast<double>(plain);
    state.counters["bytes_out"] = static_cast<double>(compressed);
}

// ---- deflate: ours beside zlib levels 1 and 6 ----

void own_compress(benchmark::State& state)
{
    const std::string& in = corpus()[static_cast<size_t>(state.range(0))];
    str text = as_str(in);
    str checked = deflate_sync_flush(text);
    if (zlib_decode(checked, in.size()) != in)
        state.SkipWithError("zlib does not restore our output");
    for (auto _ : state) {
        str out = deflate_sync_flush(text);
        benchmark::DoNotOptimize(out);
    }
    state.SetLabel(corpus_names[state.range(0)]);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
    set_sizes(state, static_cast<size_t>(checked.length()), in.size());
}

void zlib_compress_level(benchmark::State& state, int level)
{
    const std::string& in = corpus()[static_cast<size_t>(state.range(0))];
    std::string checked = zlib_compress(in, level);
    if (zlib_decode(as_str(checked), in.size()) != in)
        state.SkipWithError("zlib does not restore its own output");
    for (auto _ : state) {
        std::string out = zlib_compress(in, level);
        benchmark::DoNotOptimize(out);
    }
    state.SetLabel(corpus_names[state.range(0)]);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
    set_sizes(state, checked.size(), in.size());
}

void zlib1_compress(benchmark::State& state) { zlib_compress_level(state, 1); }
void zlib6_compress(benchmark::State& state) { zlib_compress_level(state, 6); }

// ---- inflate: ours beside zlib's raw inflate, both on the same raw data ----

void own_inflate_raw(benchmark::State& state)
{
    const std::string& in = corpus()[static_cast<size_t>(state.range(0))];
    str compressed = as_str(zlib_raw_compress(in, 6));
    auto decoder = std::make_unique<inflate_stream>();
    decoder->begin_raw();
    str first = decoder->inflate(compressed);
    if (first.length() != static_cast<int>(in.size()) || memcmp(first.bytes(), in.data(), in.size()) != 0)
        state.SkipWithError("our inflate does not restore the input");
    for (auto _ : state) {
        decoder->begin_raw();
        str out = decoder->inflate(compressed);
        benchmark::DoNotOptimize(out);
    }
    state.SetLabel(corpus_names[state.range(0)]);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void zlib_inflate_raw(benchmark::State& state)
{
    const std::string& in = corpus()[static_cast<size_t>(state.range(0))];
    std::string compressed = zlib_raw_compress(in, 6);
    z_stream z{};
    inflateInit2(&z, -15);
    std::string out(in.size(), '\0');
    if (zlib_raw_inflate(z, compressed, out) != in.size() || out != in)
        state.SkipWithError("zlib's inflate does not restore the input");
    for (auto _ : state) {
        size_t n = zlib_raw_inflate(z, compressed, out);
        benchmark::DoNotOptimize(n);
    }
    inflateEnd(&z);
    state.SetLabel(corpus_names[state.range(0)]);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

// Our decoder on our own output (the fixed codes), for reference.
void own_inflate_own(benchmark::State& state)
{
    const std::string& in = corpus()[static_cast<size_t>(state.range(0))];
    str compressed = deflate_complete(as_str(in));
    auto decoder = std::make_unique<inflate_stream>();
    str first = decoder->inflate(compressed);
    if (first.length() != static_cast<int>(in.size()) || memcmp(first.bytes(), in.data(), in.size()) != 0)
        state.SkipWithError("our inflate does not restore our output");
    for (auto _ : state) {
        decoder->reset();
        str out = decoder->inflate(compressed);
        benchmark::DoNotOptimize(out);
    }
    state.SetLabel(corpus_names[state.range(0)]);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

} // namespace

BENCHMARK(own_compress)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(zlib1_compress)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(zlib6_compress)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(own_inflate_raw)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(zlib_inflate_raw)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(own_inflate_own)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

BENCH_PAIR("deflate text vs zlib 1", "own_compress/0", "zlib1_compress/0");
BENCH_PAIR("deflate text vs zlib 6", "own_compress/0", "zlib6_compress/0");
BENCH_PAIR("deflate json vs zlib 1", "own_compress/1", "zlib1_compress/1");
BENCH_PAIR("deflate json vs zlib 6", "own_compress/1", "zlib6_compress/1");
BENCH_PAIR("deflate pcm vs zlib 1", "own_compress/2", "zlib1_compress/2");
BENCH_PAIR("deflate pcm vs zlib 6", "own_compress/2", "zlib6_compress/2");
BENCH_PAIR("inflate text vs zlib raw inflate", "own_inflate_raw/0", "zlib_inflate_raw/0");
BENCH_PAIR("inflate json vs zlib raw inflate", "own_inflate_raw/1", "zlib_inflate_raw/1");
BENCH_PAIR("inflate pcm vs zlib raw inflate", "own_inflate_raw/2", "zlib_inflate_raw/2");
