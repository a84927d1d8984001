// The traffic counters on the packet path: one rate event (advance to the
// bucket of now, count it pending), beside a plain running sum, which is
// what counting costs at the least.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "core/clock.h"
#include "system/statistics_series.h"
#include "system/threads.h"

namespace {

void bm_rate_event(benchmark::State& state)
{
    ctrl_run_mutex.lock("statistics_bench", 1);
    const time_ns now = monotonic_now();
    for (auto _ : state) {
        stat_sip_udp.add(1, now);
        benchmark::ClobberMemory();
    }
    ctrl_run_mutex.unlock("statistics_bench", 2);
}
BENCHMARK(bm_rate_event);

void bm_plain_sum(benchmark::State& state)
{
    int64_t sum = 0;
    for (auto _ : state) {
        sum += 1;
        benchmark::DoNotOptimize(sum);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(bm_plain_sum);

// A level recorded as the call core does when a leg comes or goes.
void bm_level_record(benchmark::State& state)
{
    ctrl_run_mutex.lock("statistics_bench", 3);
    const time_ns now = monotonic_now();
    int calls = 0;
    for (auto _ : state) {
        find_stats_counter(str("calls_global")).mark_level().set_max(++calls & 1023, now);
        benchmark::ClobberMemory();
    }
    ctrl_run_mutex.unlock("statistics_bench", 4);
}
BENCHMARK(bm_level_record);

}  // namespace
