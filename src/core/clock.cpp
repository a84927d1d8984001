#include "core/clock.h"

#include <ctime>

#include <sys/time.h>
#include <time.h>

int monotonic_clock_id = CLOCK_MONOTONIC;
int64_t media_tick_ns = 0;
int scheduler_precision_us = 0;

time_ns time_ns::now()
{
    timespec ts;
    clock_gettime(monotonic_clock_id, &ts);
    return time_ns(int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec);
}

time_ns monotonic_now()
{
    return time_ns::now();
}

int64_t wall_clock_ns()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

clock_pair read_clock_pair()
{
    // A pair whose monotonic readings lie this close is kept at once.
    constexpr int64_t close_enough_ns = 20000;
    clock_pair best;
    int64_t best_span = INT64_MAX;
    for (int round = 0; round < 3 && best_span > close_enough_ns; round++) {
        const int64_t before = time_ns::now().value;
        const int64_t wall = wall_clock_ns();
        const int64_t after = time_ns::now().value;
        if (after - before < best_span) {
            best_span = after - before;
            best = {wall, before + (after - before) / 2};
        }
    }
    return best;
}

time_ms time_ms::now()
{
    timeval tv;
    gettimeofday(&tv, nullptr);
    return time_ms(uint64_t(tv.tv_sec) * 1000 + uint64_t(tv.tv_usec) / 1000);
}

void init_clock()
{
    timespec resolution{};
    if (clock_getres(monotonic_clock_id, &resolution) != 0) {
        monotonic_clock_id = CLOCK_REALTIME;
        clock_getres(monotonic_clock_id, &resolution);
    }
    media_tick_ns = ms_to_ns(10);
    scheduler_precision_us = int(resolution.tv_nsec / 1000);
}

int32_t time_seconds()
{
    return static_cast<int32_t>(std::time(nullptr));
}
