// Jitter-buffer throughput: 20 ms packets through the reorder buffer and the
// decoder, in order and with every other pair swapped, and the buffer alone
// (comfort-noise packets, which decode to nothing). Reported as 10 ms frames
// of played audio per second.
#include <benchmark/benchmark.h>

#include "media/codec_table.h"
#include "media/codecs/codec_context.h"
#include "media/jitter_buffer.h"
#include "system/threads.h"

namespace {

void run(benchmark::State& state, int codec, const str& payload, bool swap)
{
    init_codec_table();
    srv_run_mutex.lock("jitter_buffer_bench", 1);
    codec_context decoder;
    jitter_buffer jb;
    int32_t seq = 0;
    int64_t bytes = 0;
    for (auto _ : state) {
        // In pairs: n+1 before n when swapping.
        int32_t first = swap ? seq + 1 : seq;
        int32_t second = swap ? seq : seq + 1;
        str audio;
        bool gap = false;
        jb.run_through_jitter_buffer(decoder, 101, first, codec, payload, uint32_t(first) * 160, false, audio, gap);
        jb.run_through_jitter_buffer(decoder, 101, second, codec, payload, uint32_t(second) * 160, false, audio, gap);
        bytes += audio.length();
        seq += 2;
    }
    srv_run_mutex.unlock("jitter_buffer_bench", 2);
    if (codec != codec_cn && bytes != int64_t(seq - 1) * 320 && bytes != int64_t(seq - 2) * 320 &&
        bytes != int64_t(seq) * 320)
        state.SkipWithError("played audio does not match the packets");
    // Two 20 ms packets per iteration, four 10 ms frames.
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()) * 4, benchmark::Counter::kIsRate);
}

void jitter_pcmu_in_order(benchmark::State& state) { run(state, codec_pcmu, str(char(0x55), 160), false); }
BENCHMARK(jitter_pcmu_in_order);

void jitter_pcmu_swapped(benchmark::State& state) { run(state, codec_pcmu, str(char(0x55), 160), true); }
BENCHMARK(jitter_pcmu_swapped);

void jitter_buffer_only(benchmark::State& state) { run(state, codec_cn, str(char(40), 1), true); }
BENCHMARK(jitter_buffer_only);

}  // namespace
