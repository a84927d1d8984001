#pragma once
// Time values. Two plain types carry every time in the system:
//   time_ns  monotonic time in nanoseconds (signed 64-bit): timers, hold
//            times, pacing, retransmissions, durations;
//   time_ms  wall-clock milliseconds since 1970 (unsigned 64-bit): log
//            stamps, records, files, anything shown to people.
// Zero means "unset" for both; test is_zero() before taking a span from one.
// All divisions truncate toward zero, so the *_rounded helpers round to the
// nearest unit for non-negative spans only.
#include <compare>
#include <cstdint>

class time_ns {
public:
    int64_t value = 0;

    time_ns() = default;
    explicit time_ns(int64_t ns) : value(ns) {}

    static time_ns now();
    bool is_zero() const { return value == 0; }
    void reset() { value = 0; }
    time_ns& operator+=(int64_t span_ns)
    {
        value += span_ns;
        return *this;
    }
    auto operator<=>(const time_ns&) const = default;
};

class time_ms {
public:
    uint64_t value = 0;

    time_ms() = default;
    explicit time_ms(uint64_t ms) : value(ms) {}

    static time_ms now();
    bool is_zero() const { return value == 0; }
    void reset() { value = 0; }
    // Whole seconds since 1970, truncated.
    uint64_t seconds() const { return value / 1000; }
    auto operator<=>(const time_ms&) const = default;
};

// The clock read by time_ns::now: CLOCK_MONOTONIC unless init_clock found
// that the system gives it no resolution (then CLOCK_REALTIME).
extern int monotonic_clock_id;
// 10 ms in nanoseconds: the step of the media engine's packet batches.
extern int64_t media_tick_ns;
// Resolution of the chosen clock in microseconds; set by init_clock.
extern int scheduler_precision_us;

// Once, early in start-up, before any thread starts.
void init_clock();

// Same as time_ns::now(), the form most callers use.
time_ns monotonic_now();
// The wall-clock time in whole seconds since 1970, as 32 bits.
int32_t time_seconds();
// The wall clock (CLOCK_REALTIME) in nanoseconds since 1970: the scale of
// the kernel's receive stamps.
int64_t wall_clock_ns();
// The wall clock and the monotonic clock (time_ns's scale) as of one
// instant, to carry a wall-clock stamp over to the monotonic scale. The
// monotonic clock is read before and after the wall clock, and a pair
// that a preemption pulled apart is read again, so the two err by
// microseconds, not by the time the thread was away.
struct clock_pair {
    int64_t wall_ns = 0;
    int64_t monotonic_ns = 0;
};
clock_pair read_clock_pair();

inline int64_t ns_to_ms_rounded(int64_t ns) { return (ns + 500000) / 1000000; }
inline int64_t ns_to_seconds_rounded(int64_t ns) { return (ns + 500000000) / 1000000000; }
inline int64_t ns_to_us_rounded(int64_t ns) { return (ns + 500) / 1000; }
// Number of 8000 Hz sample periods in the span.
inline int64_t ns_to_8khz_ticks(int64_t ns) { return ns / 125000; }
inline int64_t ms_to_ns(int32_t ms) { return int64_t(ms) * 1000000; }
inline int64_t seconds_to_ns(int32_t seconds) { return int64_t(seconds) * 1000000000; }

inline int64_t ns_diff(time_ns a, time_ns b) { return a.value - b.value; }
inline int64_t ns_diff_ms(time_ns a, time_ns b) { return ns_to_ms_rounded(a.value - b.value); }
inline int64_t ns_diff_seconds(time_ns a, time_ns b) { return ns_to_seconds_rounded(a.value - b.value); }

inline time_ms seconds_to_ms(uint32_t seconds) { return time_ms(uint64_t(seconds) * 1000); }
inline void ms_add_seconds(time_ms& t, int32_t seconds) { t.value += uint64_t(int64_t(seconds) * 1000); }
inline void ms_add(time_ms& t, int32_t ms) { t.value += uint64_t(int64_t(ms)); }
// Low 32 bits of a minus low 32 bits of b; wraps.
inline int32_t ms_diff(time_ms a, time_ms b) { return int32_t(uint32_t(a.value) - uint32_t(b.value)); }
// Unsigned: pass the later time first, else the result is huge.
inline uint64_t ms_diff_seconds(time_ms a, time_ms b) { return (a.value - b.value) / 1000; }
