// The road between the halves with its real threads: a SIP timer thread
// running the server half's passes and a job thread running the control
// half's job queue. Measured: commands posted and handled per second, the
// same for events, and the time from a command's post to its handler
// (median and 99th percentile) with the server half idle and busy (a job of
// about 50 us always due on the SIP timer queue, and events flowing back).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "app/thread_start.h"
#include "core/callback.h"
#include "core/clock.h"
#include "core/mutex.h"
#include "core/timer.h"
#include "core/tlv_message.h"
#include "server/srv_bridge.h"
#include "system/bridge/srv_catalogue.h"
#include "server/srv_dispatch.h"
#include "server/srv_threads.h"
#include "system/threads.h"

namespace {

std::atomic<int64_t> commands_handled{0};
std::atomic<int64_t> events_handled{0};
std::atomic<int64_t> last_latency_ns{0};

void on_command(const str& value)
{
    str rest = value;
    int tag = 0;
    str element;
    int64_t posted = 0;
    while (tlv_decode_next(rest, tag, element))
        if (tag == 64)
            posted = element.to_int64();
    if (posted != 0)
        last_latency_ns.store(time_ns::now().value - posted, std::memory_order_relaxed);
    commands_handled.fetch_add(1, std::memory_order_release);
}

void on_event(const str&)
{
    events_handled.fetch_add(1, std::memory_order_release);
}

void nothing() {}

// The load of a busy server half: SIP work that keeps the timer queue busy.
std::atomic<bool> busy{false};
timeout busy_job;
void busy_work()
{
    const int64_t until = time_ns::now().value + 50000;
    while (time_ns::now().value < until) {
    }
    out_post(tlv_encode(evt_hold, str("busy")));
    if (busy.load())
        busy_job.callback(sip_timer_queue, 0, callback_argument(busy_work));
}

class halves {
public:
    halves()
    {
        locking_disabled = false;
        set_command_handler(cmd_send_info, on_command);
        set_event_handler(evt_hold, on_event);
        sip_timer = std::thread([this] {
            condition wakeup;
            srv_run_mutex.lock("run_nastel_sip_timer", 1);
            while (!stop)
                sip_timer_pass(wakeup);
            srv_run_mutex.unlock("run_nastel_sip_timer", 4);
        });
        job = std::thread([this] {
            condition wakeup;
            ctrl_run_mutex.lock("cthread_func", 1);
            while (!stop) {
                nastel_flush();
                job_queue.run_due(wakeup, &ctrl_run_mutex, "cthread_func");
            }
            ctrl_run_mutex.unlock("cthread_func", 4);
        });
    }
    ~halves()
    {
        stop = true;
        timeout a, b;
        a.callback(sip_timer_queue, 0, callback_argument(nothing));
        b.callback(job_queue, 0, callback_argument(nothing));
        sip_timer.join();
        job.join();
    }

private:
    std::atomic<bool> stop{false};
    std::thread sip_timer;
    std::thread job;
};

halves& running_halves()
{
    static halves h;
    return h;
}

str command(int64_t stamp)
{
    return tlv_encode(cmd_send_info, tlv_encode_int(tlv_port_number, 1) + tlv_encode_int(64, stamp));
}

// The control half posting as its main loop does: a batch under the run
// lock, then the flush at the top of the next pass.
void bm_commands_across(benchmark::State& state)
{
    running_halves();
    const int batch = int(state.range(0));
    for (auto _ : state) {
        const int64_t target = commands_handled.load() + batch;
        ctrl_run_mutex.lock("bench", 1);
        for (int i = 0; i < batch; i++)
            nastel_post(command(0));
        nastel_flush();
        ctrl_run_mutex.unlock("bench", 2);
        while (commands_handled.load(std::memory_order_acquire) < target)
            std::this_thread::yield();
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(bm_commands_across)->Arg(1)->Arg(64)->Arg(1024)->UseRealTime();

void bm_events_across(benchmark::State& state)
{
    running_halves();
    const int batch = int(state.range(0));
    for (auto _ : state) {
        const int64_t target = events_handled.load() + batch;
        srv_run_mutex.lock("bench", 1);
        for (int i = 0; i < batch; i++)
            out_post(tlv_encode(evt_hold, str("event")));
        srv_run_mutex.unlock("bench", 2);
        while (events_handled.load(std::memory_order_acquire) < target)
            std::this_thread::yield();
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(bm_events_across)->Arg(1)->Arg(64)->Arg(1024)->UseRealTime();

// One command at a time, each handled before the next is posted.
void bm_post_to_handle_latency(benchmark::State& state)
{
    running_halves();
    const bool loaded = state.range(0) != 0;
    if (loaded) {
        busy = true;
        busy_job.callback(sip_timer_queue, 0, callback_argument(busy_work));
    }
    std::vector<int64_t> samples;
    for (auto _ : state) {
        const int64_t target = commands_handled.load() + 1;
        ctrl_run_mutex.lock("bench", 1);
        nastel_post(command(time_ns::now().value));
        nastel_flush();
        ctrl_run_mutex.unlock("bench", 2);
        while (commands_handled.load(std::memory_order_acquire) < target)
            std::this_thread::yield();
        samples.push_back(last_latency_ns.load(std::memory_order_relaxed));
    }
    busy = false;
    std::sort(samples.begin(), samples.end());
    if (!samples.empty()) {
        state.counters["median_us"] = double(samples[samples.size() / 2]) / 1000.0;
        state.counters["p99_us"] = double(samples[std::min(samples.size() - 1, samples.size() * 99 / 100)]) / 1000.0;
    }
    state.SetLabel(loaded ? "busy server half" : "idle server half");
}
BENCHMARK(bm_post_to_handle_latency)->Arg(0)->Arg(1)->UseRealTime();

}  // namespace
