// Everything here is process-wide. The names are written only by
// registration (server threads under srv_run_mutex) and read by
// profiling_stats; the flag, the stack, its depth and the counts are
// atomics, because the signal handler reads them in whatever thread the
// signal interrupts, without a lock.
#include "system/profiler.h"

#include <atomic>
#include <csignal>
#include <map>
#include <vector>
#include <pthread.h>
#include <sys/time.h>

#include "core/format.h"
#include "core/log.h"
#include "core/never_destroyed.h"

namespace {

constexpr int sample_interval_us = 10000;
constexpr int stats_lines = 10;

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<uint32_t>::is_always_lock_free,
              "the signal handler needs lock-free atomics");

std::atomic<bool> profiling_enabled{false};
std::atomic<int> depth{0};
std::atomic<int> stack[probe_stack_size];
std::atomic<int> registered{0};
std::atomic<uint32_t> counts[max_probes];

never_destroyed<std::vector<str>> names_storage;
std::vector<str>& names = names_storage.value;

int add_probe(const str& name)
{
    const int id = registered.load(std::memory_order_relaxed);
    if (id >= max_probes)
        return -1;
    names.push_back(name);
    counts[id].store(0, std::memory_order_relaxed);
    // Published after its count is set: the handler never sees a stale slot.
    registered.store(id + 1, std::memory_order_release);
    return id;
}

}  // namespace

void register_probe(int* id, const char* name)
{
    *id = add_probe(str(name));
}

void register_probe_detail(int* id, const char* name, const char* detail)
{
    *id = add_probe(format("%s %s", format_arg_cstr(name), format_arg_cstr(detail)));
}

int register_probe_id(const char* name)
{
    return add_probe(str(name));
}

profiler_scope::profiler_scope(const int* probe) : probe(probe)
{
    if (!profiling_enabled.load(std::memory_order_relaxed))
        return;
    const int d = depth.load(std::memory_order_relaxed);
    if (d < 0 || d >= probe_stack_size)
        return;
    stack[d].store(*probe, std::memory_order_relaxed);
    depth.store(d + 1, std::memory_order_release);
}

profiler_scope::~profiler_scope()
{
    if (!profiling_enabled.load(std::memory_order_relaxed))
        return;
    const int d = depth.load(std::memory_order_relaxed);
    if (d > 0)
        depth.store(d - 1, std::memory_order_release);
}

void profiling_signal_handler(int)
{
    const int d = depth.load(std::memory_order_acquire);
    const int n = registered.load(std::memory_order_acquire);
    for (int i = 0; i < d && i < probe_stack_size; i++) {
        const int id = stack[i].load(std::memory_order_relaxed);
        if (id >= 0 && id < n)
            counts[id].fetch_add(1, std::memory_order_relaxed);
    }
}

void start_profiling()
{
    if (profiling_enabled.exchange(true))
        return;
    PBX_LOG(fac_general, 1, "Start profiling");
    const int n = registered.load(std::memory_order_acquire);
    for (int i = 0; i < n; i++)
        counts[i].store(0, std::memory_order_relaxed);
    struct sigaction action = {};
    action.sa_handler = profiling_signal_handler;
    sigemptyset(&action.sa_mask);
    // Restarted, not failed: the signal lands in any thread that does not
    // block it, in the middle of whatever call that thread waits in.
    action.sa_flags = SA_RESTART;
    sigaction(SIGPROF, &action, nullptr);
    itimerval timer = {};
    timer.it_value.tv_usec = sample_interval_us;
    timer.it_interval.tv_usec = sample_interval_us;
    setitimer(ITIMER_PROF, &timer, nullptr);
}

void profiling_stats()
{
    if (!profiling_enabled.exchange(false))
        return;
    struct sigaction action = {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGPROF, &action, nullptr);
    itimerval timer = {};
    setitimer(ITIMER_PROF, &timer, nullptr);

    std::map<int, int64_t> remaining;
    const int n = registered.load(std::memory_order_acquire);
    for (int i = 0; i < n; i++)
        remaining[i] = counts[i].load(std::memory_order_relaxed);
    str lines;
    for (int made = 0; made < stats_lines && !remaining.empty(); made++) {
        auto best = remaining.end();
        int64_t most = -1;
        for (auto it = remaining.begin(); it != remaining.end(); ++it)
            if (it->second > most) {
                most = it->second;
                best = it;
            }
        if (made > 0)
            lines.append_char('\n');
        lines.append(format("%5d: %s", format_arg_int(int(best->second)), format_arg_str(names[size_t(best->first)])));
        remaining.erase(best);
    }
    if (is_log_enabled(fac_general, 1))
        log_add_message_global(fac_general, 1, 0, str("Profiling stats"), lines);
}

bool is_profiling()
{
    return profiling_enabled.load(std::memory_order_relaxed);
}

void profiling_signal_blocked(bool blocked)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPROF);
    pthread_sigmask(blocked ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

uint32_t probe_samples(int id)
{
    return id >= 0 && id < registered.load(std::memory_order_acquire) ? counts[id].load(std::memory_order_relaxed) : 0;
}

int probe_depth()
{
    return depth.load(std::memory_order_relaxed);
}

int probe_count()
{
    return registered.load(std::memory_order_acquire);
}

str probe_name(int id)
{
    return id >= 0 && id < registered.load(std::memory_order_acquire) ? names[size_t(id)] : str();
}
