// Conference mixing: one 20 ms tick (two 10 ms steps) of a conference of 3,
// 10 and 50 members, each member queuing two frames of speech-level audio
// per tick and taking its two mixed frames out of its relay slot, as the
// port's send path does. Reported as ticks per second and the time of one
// tick; the budget is 20 ms of one core for every conference on the host.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "media/call_port.h"
#include "media/codec_table.h"
#include "media/conference_mixer.h"
#include "media/port_audio_source.h"
#include "media/rtp_destinations.h"
#include "server/settings.h"
#include "system/settings_table.h"
#include "system/threads.h"

namespace {

str tone_frame(double freq, int index)
{
    str out;
    unsigned char* p = out.writable(frame_bytes);
    for (int i = 0; i < frame_samples; i++) {
        const int16_t v = int16_t(6000 * std::sin(2 * M_PI * freq * (index * frame_samples + i) / 8000));
        std::memcpy(p + 2 * i, &v, 2);
    }
    return out;
}

void drop_events()
{
    event_queue.mutex.lock("drop_events", 1);
    event_queue.events.clear();
    event_queue.mutex.unlock("drop_events", 2);
}

void conference_tick(benchmark::State& state)
{
    const int members = int(state.range(0));
    create_call_ports();
    for (int i = 0; i < registry_setting_count; i++)
        srv_store_setting(i, str(setting_slot(i).default_value));
    srv_run_mutex.lock("conference_tick", 1);
    const uint32_t number = 77;
    for (int i = 0; i < members; i++) {
        call_port& p = *get_call_port(i);
        p.index = i;
        setup_call_port(p, str("conf-bench-") + str(int64_t(i), 1));
        set_conference(p, number);
    }
    conference_mixer& mixer = *find_conference(number);
    mixer.tick.clear();   // the benchmark drives the ticks itself
    std::vector<std::vector<str>> input{size_t(members)};
    for (int i = 0; i < members; i++)
        for (int f = 0; f < 2; f++)
            input[size_t(i)].push_back(tone_frame(200 + 15 * i, f));
    for (auto _ : state) {
        for (int i = 0; i < members; i++) {
            mixer.add_input(i, input[size_t(i)][0]);
            mixer.add_input(i, input[size_t(i)][1]);
        }
        mixer.mix_10ms();
        mixer.mix_10ms();
        for (int i = 0; i < members; i++) {
            call_port& p = *get_call_port(i);
            benchmark::DoNotOptimize(get_10ms(p, codec_internal).bytes());
            benchmark::DoNotOptimize(get_10ms(p, codec_internal).bytes());
        }
    }
    state.counters["ticks/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["members"] = members;
    for (int i = 0; i < members; i++)
        erase_call_port(i);
    clear_conference_rooms();
    srv_run_mutex.unlock("conference_tick", 2);
    drop_events();
}
BENCHMARK(conference_tick)->Arg(3)->Arg(10)->Arg(50)->Unit(benchmark::kMicrosecond);

}  // namespace
