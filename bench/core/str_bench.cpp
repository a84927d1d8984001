// The hot path of the whole system: copying and destroying str values and
// taking and giving back pooled memory, beside the same work done with
// std::string and glibc malloc, at 1 and 4 threads.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "bench_pairs.h"
#include "core/mutex.h"
#include "core/pool.h"
#include "core/str.h"

namespace {

// Benchmarks run threads: locking is on, as after the thread start.
const bool locking_on = [] {
    locking_disabled = false;
    return true;
}();

template <class T>
struct malloc_allocator {
    using value_type = T;
    malloc_allocator() = default;
    template <class U>
    malloc_allocator(const malloc_allocator<U>&)
    {
    }
    T* allocate(size_t n) { return static_cast<T*>(malloc(n * sizeof(T))); }
    void deallocate(T* p, size_t) { free(p); }
    bool operator==(const malloc_allocator&) const { return true; }
};
using malloc_string = std::basic_string<char, std::char_traits<char>, malloc_allocator<char>>;

constexpr const char* sample = "sip:alice@example.com;transport=tcp;lr=on";  // 41 bytes

void str_copy_destroy(benchmark::State& state)
{
    str source(sample);
    if (!str(source).equals(sample))
        state.SkipWithError("the copy differs");
    for (auto _ : state) {
        str copy(source);
        benchmark::DoNotOptimize(copy);
    }
    state.SetItemsProcessed(state.iterations());
}

void std_string_copy_destroy(benchmark::State& state)
{
    malloc_string source(sample);
    if (malloc_string(source) != sample)
        state.SkipWithError("the copy differs");
    for (auto _ : state) {
        malloc_string copy(source);
        benchmark::DoNotOptimize(copy);
    }
    state.SetItemsProcessed(state.iterations());
}

// std::string whose memory comes from the replaced global operator new,
// that is from the pools (the system allocator in sanitizer builds).
void std_string_pooled_copy_destroy(benchmark::State& state)
{
    std::string source(sample);
    if (std::string(source) != sample)
        state.SkipWithError("the copy differs");
    for (auto _ : state) {
        std::string copy(source);
        benchmark::DoNotOptimize(copy);
    }
    state.SetItemsProcessed(state.iterations());
}

void pool_malloc_free(benchmark::State& state)
{
    void* probe = pool_malloc(64);
    if (!probe || pool_size(probe) < 64)
        state.SkipWithError("pool_malloc gave no block of 64 bytes");
    pool_free(probe);
    for (auto _ : state) {
        void* p = pool_malloc(64);
        benchmark::DoNotOptimize(p);
        pool_free(p);
    }
    state.SetItemsProcessed(state.iterations());
}

void glibc_malloc_free(benchmark::State& state)
{
    void* probe = malloc(64);
    if (!probe)
        state.SkipWithError("malloc failed");
    free(probe);
    for (auto _ : state) {
        void* p = malloc(64);
        benchmark::DoNotOptimize(p);
        free(p);
    }
    state.SetItemsProcessed(state.iterations());
}

// A substring view and its release: one ring insertion and removal.
void str_substring(benchmark::State& state)
{
    str source(sample);
    if (!source.substr(4, 5).equals("alice"))
        state.SkipWithError("the substring differs");
    for (auto _ : state) {
        str part = source.substr(4, 5);
        benchmark::DoNotOptimize(part);
    }
    state.SetItemsProcessed(state.iterations());
}

// A value that stays in its thread: built, appended to and dropped.
void str_build_append_destroy(benchmark::State& state)
{
    str tail(";tag=1928301774");
    for (auto _ : state) {
        str value(sample);
        value.append(tail);
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(state.iterations());
}

// Every thread copies one value (its ring and its ring's lock are shared).
const str shared_source(sample);

void str_shared_copy_destroy(benchmark::State& state)
{
    for (auto _ : state) {
        str copy(shared_source);
        benchmark::DoNotOptimize(copy);
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

// One thread is timed by the processor clock, which a loaded machine
// disturbs less; four threads by the wall clock, as their rate is the point.
#define ONE_AND_FOUR_THREADS(name) \
    BENCHMARK(name);               \
    BENCHMARK(name)->Threads(4)->UseRealTime()
ONE_AND_FOUR_THREADS(str_copy_destroy);
ONE_AND_FOUR_THREADS(std_string_copy_destroy);
ONE_AND_FOUR_THREADS(std_string_pooled_copy_destroy);
ONE_AND_FOUR_THREADS(pool_malloc_free);
ONE_AND_FOUR_THREADS(glibc_malloc_free);
ONE_AND_FOUR_THREADS(str_substring);
ONE_AND_FOUR_THREADS(str_build_append_destroy);
ONE_AND_FOUR_THREADS(str_shared_copy_destroy);

BENCH_PAIR("str copy+destroy vs std::string, 1 thread", "str_copy_destroy", "std_string_copy_destroy");
BENCH_PAIR("str copy+destroy vs std::string, 4 threads", "str_copy_destroy/real_time/threads:4",
           "std_string_copy_destroy/real_time/threads:4");
BENCH_PAIR("pool malloc/free vs glibc, 1 thread", "pool_malloc_free", "glibc_malloc_free");
BENCH_PAIR("pool malloc/free vs glibc, 4 threads", "pool_malloc_free/real_time/threads:4",
           "glibc_malloc_free/real_time/threads:4");
