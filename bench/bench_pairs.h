#pragma once
// Pairs of benchmarks printed side by side after a run: this system's code
// and a reference peer doing the same work. Each pair prints both times per
// iteration (processor time, or wall time for benchmarks registered with
// UseRealTime) and the speed ratio ours/peer (above 1: ours is faster); when both
// runs set the counter "bytes_out", the size ratio ours/peer is printed too.
//
// A benchmark whose result check fails calls state.SkipWithError; the run
// then ends with a non-zero status, so `make bench` stops on a wrong answer.

struct bench_pair_registrar {
    // Names as google benchmark prints them ("own_compress/0",
    // "str_copy_destroy/real_time/threads:4").
    bench_pair_registrar(const char* label, const char* ours, const char* peer);
};

#define BENCH_PAIR_CAT2(a, b) a##b
#define BENCH_PAIR_CAT(a, b) BENCH_PAIR_CAT2(a, b)
#define BENCH_PAIR(label, ours, peer) \
    static bench_pair_registrar BENCH_PAIR_CAT(bench_pair_, __LINE__)(label, ours, peer)
