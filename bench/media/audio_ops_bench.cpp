// Mixing throughput in 10 ms frames: the saturating add of a relay slot, the
// music-on-hold mix with and without a gain ramp, and the stereo interleave
// of a recording. Reported as frames per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "media/audio_ops.h"
#include "system/threads.h"

namespace {

str loud_frame(double freq)
{
    std::vector<int16_t> v(frame_samples);
    for (int i = 0; i < frame_samples; i++)
        v[size_t(i)] = int16_t(28000 * std::sin(2 * M_PI * freq * i / 8000));
    return str(reinterpret_cast<const unsigned char*>(v.data()), frame_bytes);
}

void frames_per_second(benchmark::State& state)
{
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void mix_add_signal(benchmark::State& state)
{
    str destination = loud_frame(400);
    str source = loud_frame(1000);
    for (auto _ : state) {
        add_signal(destination, source);
        benchmark::DoNotOptimize(destination.bytes());
    }
    frames_per_second(state);
}
BENCHMARK(mix_add_signal);

void mix_moh_fixed_gain(benchmark::State& state)
{
    srv_run_mutex.lock("mix_moh_fixed_gain", 1);
    str destination = loud_frame(400);
    str music = loud_frame(1000);
    for (auto _ : state) {
        int32_t gain = 32768, step = 0;
        mix_moh(destination, music, gain, step, 0);
        benchmark::DoNotOptimize(destination.bytes());
    }
    srv_run_mutex.unlock("mix_moh_fixed_gain", 2);
    frames_per_second(state);
}
BENCHMARK(mix_moh_fixed_gain);

void mix_moh_ramp(benchmark::State& state)
{
    srv_run_mutex.lock("mix_moh_ramp", 1);
    str destination = loud_frame(400);
    str music = loud_frame(1000);
    for (auto _ : state) {
        // A ramp that lasts the whole frame, the slowest branch.
        int32_t gain = 0, step = 64;
        mix_moh(destination, music, gain, step, 65536);
        benchmark::DoNotOptimize(destination.bytes());
    }
    srv_run_mutex.unlock("mix_moh_ramp", 2);
    frames_per_second(state);
}
BENCHMARK(mix_moh_ramp);

void mix_stereo_signal(benchmark::State& state)
{
    str left = loud_frame(400);
    str right = loud_frame(1000);
    for (auto _ : state)
        benchmark::DoNotOptimize(stereo_signal(left, right));
    frames_per_second(state);
}
BENCHMARK(mix_stereo_signal);

}  // namespace
