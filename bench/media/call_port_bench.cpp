// Taking and releasing call ports: all 1024 ports allocated under distinct
// Call-IDs, then all erased, per iteration (items = allocations plus
// erasures); the allocations alone (the erasures untimed); and the whole
// cycle with the set-up of each port for its leg. Releasing costs most: it
// starts the two codec contexts of the port over (Opus included).
#include <benchmark/benchmark.h>

#include <vector>

#include "media/call_port.h"
#include "media/call_port_alloc.h"
#include "server/settings.h"
#include "system/settings_table.h"
#include "system/threads.h"

namespace {

const std::vector<str>& call_ids()
{
    static const std::vector<str> ids = [] {
        std::vector<str> v;
        for (int i = 0; i < call_port_count; i++)
            v.push_back(str("bench-") + str(int64_t(i), 6) + "@10.0.0.1");
        return v;
    }();
    return ids;
}

// Nobody handles the events in a benchmark: drop them so the queue stays
// small.
void drop_events()
{
    event_queue.mutex.lock("drop_events", 1);
    event_queue.events.clear();
    event_queue.mutex.unlock("drop_events", 2);
}

void prepare()
{
    create_call_ports();
    for (int i = 0; i < registry_setting_count; i++)
        srv_store_setting(i, str(setting_slot(i).default_value));
}

bool allocate_all(bool with_setup)
{
    const std::vector<str>& ids = call_ids();
    const str tag("1234567");
    for (int i = 0; i < call_port_count; i++) {
        const int n = allocate_call_port(ids[size_t(i)], tag);
        if (n < 0)
            return false;
        if (with_setup)
            setup_call_port(*get_call_port(n), ids[size_t(i)]);
    }
    return true;
}

bool erase_all()
{
    for (int i = 0; i < call_port_count; i++)
        erase_call_port(i);
    drop_events();
    return call_port_map_size() == 0;
}

bool cycle(bool with_setup)
{
    return allocate_all(with_setup) && erase_all();
}

void port_allocate_erase(benchmark::State& state)
{
    prepare();
    for (auto _ : state) {
        if (!cycle(false)) {
            state.SkipWithError("a port could not be taken or released");
            break;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 2 * call_port_count);
}
BENCHMARK(port_allocate_erase)->Unit(benchmark::kMicrosecond);

void port_allocate_only(benchmark::State& state)
{
    prepare();
    for (auto _ : state) {
        const bool taken = allocate_all(false);
        state.PauseTiming();
        const bool released = erase_all();
        state.ResumeTiming();
        if (!taken || !released) {
            state.SkipWithError("a port could not be taken or released");
            break;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * call_port_count);
}
BENCHMARK(port_allocate_only)->Unit(benchmark::kMicrosecond);

void port_allocate_setup_erase(benchmark::State& state)
{
    prepare();
    for (auto _ : state) {
        if (!cycle(true)) {
            state.SkipWithError("a port could not be taken or released");
            break;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 2 * call_port_count);
}
BENCHMARK(port_allocate_setup_erase)->Unit(benchmark::kMicrosecond);

}  // namespace
