// Timers armed and fired per second, 100000 timers at a time, in one queue.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/callback.h"
#include "core/clock.h"
#include "core/random.h"
#include "core/timer.h"

namespace {

int fired = 0;

void count_fired(int)
{
    fired++;
}

void BM_timers_arm_and_fire(benchmark::State& state)
{
    const int n = int(state.range(0));
    timer_queue q;
    std::vector<timeout> timers(static_cast<size_t>(n));
    std::vector<int64_t> offsets(static_cast<size_t>(n));
    for (int64_t& o : offsets)
        o = int64_t(random_below(1000000));
    for (auto _ : state) {
        fired = 0;
        // Due times spread over a millisecond in the past: all due, in a
        // random order of arming.
        time_ns base = time_ns::now();
        base += -2000000;
        for (int i = 0; i < n; i++)
            timers[size_t(i)].callback_at(q, time_ns(base.value + offsets[size_t(i)]), callback_argument(count_fired, i));
        while (q.wait_id() != 0)
            q.next();
        if (fired != n)
            state.SkipWithError("not every timer fired");
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["timers/s"] = benchmark::Counter(double(state.iterations()) * n, benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_timers_arm_and_fire)->Arg(100000)->Unit(benchmark::kMillisecond);
