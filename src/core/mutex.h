#pragma once
// The lock type of the system and the counted wake-up event.
//
// debug_mutex is a recursive mutex with tracing. Every lock, unlock and
// ownership assertion passes a trace name (the calling function's name, a
// constant C string that is kept, not copied) and a small step number (1 at
// the lock, 2 at the unlock, 3... at further sites). At debug level 0 it is a
// plain recursive mutex. At level 1 and above it records the owner, keeps the
// last 128 events, times out a lock after lock_timeout_ms (then waits on) and
// appends alerts with that history to "mutex.txt" in the working directory;
// at level 2 and above it also reports holds of more than 500 ms.
// Only the thread holding the mutex writes its history, owner and hold start.
//
// The lock itself is a futex word, not a pthread mutex: every allocation and
// every str copy takes the string mutex, so its uncontended path is inline
// and costs one compare-and-swap to lock and one exchange to unlock. The
// word is 0 free, 1 held, 2 held with possible sleepers (the classic
// three-state futex lock). A contended lock looks a few times over about a
// microsecond (holds are short) and then sleeps on the word: a waiter that
// spun for longer would burn a core whenever the holder was descheduled.
// The unlock wakes one sleeper only when it took the word from 2. The
// recursion owner (holder) is kept at every level; owner_thread is the
// traced owner the reports show, kept at level 1 and above only.
//
// While locking_disabled is set (from load until the thread start clears it,
// just before the first thread is created) every operation returns at once.
//
// condition: a signal sent while nobody waits is counted and consumed by the
// next wait. All conditions live in one table guarded by one plain mutex,
// which finds them by id; the wait itself sleeps on a futex word of its
// entry, without that mutex. A condition is destroyed only by its owner and
// never while a wait on it runs.
// Timed waits and the timed lock measure against the monotonic clock, so a
// step of the wall clock does not change them.
#include <pthread.h>
#include <cstdint>

#include "core/clock.h"

// True from load until the thread start clears it; nothing sets it again.
extern bool locking_disabled;
// How long a traced lock waits before it raises its alert (15000).
extern int lock_timeout_ms;

// The absolute monotonic-clock time ms milliseconds from now; ms is taken as
// an unsigned 32-bit count, so -1 means about 49.7 days.
timespec deadline_after_ms(int ms);

class debug_mutex {
public:
    static constexpr int history_size = 128;

    struct trace_entry {
        const char* trace_name;
        uint32_t step;
        int32_t depth;  // recursion depth after the event
        uint8_t kind;   // 0 lock or unlock, 1 successful must_own
        time_ns time;   // kind 1 at level 2 and above only
    };

    // Constant-initialised, so a static mutex is ready before any dynamic
    // initialiser of any file runs.
    constexpr debug_mutex() {}
    ~debug_mutex();
    debug_mutex(const debug_mutex&) = delete;
    debug_mutex& operator=(const debug_mutex&) = delete;

    void lock(const char* trace_name, int step)
    {
        if (locking_disabled)
            return;
        if (level_is_zero()) {
            raw_lock();
            return;
        }
        lock_traced(trace_name, step);
    }

    // Locks only when that needs no wait (free, or already held by the
    // calling thread); true when the calling thread now holds it. A failed
    // try leaves no trace.
    bool try_lock(const char* trace_name, int step)
    {
        if (locking_disabled)
            return true;
        if (!raw_try_lock())
            return false;
        if (level() != 0)
            note_locked(trace_name, step);
        return true;
    }

    void unlock(const char* trace_name, int step)
    {
        if (locking_disabled)
            return;
        if (level_is_zero()) {
            raw_unlock();
            return;
        }
        unlock_traced(trace_name, step);
    }

    // Asserts that the calling thread holds the mutex; at level 0 it checks
    // nothing. A failed check appends the alert "Must own" and goes on.
    void must_own(const char* trace_name, int step)
    {
        if (locking_disabled || level_is_zero())
            return;
        must_own_traced(trace_name, step);
    }

    void must_not_own(const char* trace_name, int step)
    {
        if (locking_disabled || level_is_zero())
            return;
        must_not_own_traced(trace_name, step);
    }

    void set_debug_level(unsigned level);
    unsigned level() const { return __atomic_load_n(&debug_level, __ATOMIC_RELAXED); }
    // level() == 0, for the sites that ask on every call (the str and pool
    // fast paths, every lock and unlock). On x86-64 it is one compare of
    // the word where it lies: the compiler loads an atomic into a register
    // before it tests it, one instruction more at each of those thousands
    // of sites. An aligned word is read whole either way, as the relaxed
    // load reads it.
    bool level_is_zero() const
    {
#if defined(__x86_64__)
        bool zero;
        asm("cmpl $0, %1" : "=@ccz"(zero) : "m"(debug_level));
        return zero;
#else
        return level() == 0;
#endif
    }
    void set_name(const char* name);

    // Appends an alert with the history to "mutex.txt"; trace_name may be
    // null. A file that cannot be opened loses the alert silently.
    void alert(int step, const char* message, const char* trace_name);

    // For reports and tests: the owner (0 when free or at level 0), and the
    // history newest first (i from 0 to history_length() - 1).
    uint64_t owner() const { return __atomic_load_n(&owner_thread, __ATOMIC_RELAXED); }
    uint32_t history_length() const { return history_count; }
    const trace_entry& history_entry(uint32_t i) const
    {
        return history[(history_next + history_size - 1 - i) % history_size];
    }

private:
    static uintptr_t self()
    {
#if defined(__x86_64__) || defined(__aarch64__)
        return uintptr_t(__builtin_thread_pointer());
#else
        return uintptr_t(pthread_self());
#endif
    }

    void raw_lock()
    {
        uintptr_t me = self();
        if (__atomic_load_n(&holder, __ATOMIC_RELAXED) == me) {
            holder_depth++;
            return;
        }
        uint32_t expected = 0;
        if (!__atomic_compare_exchange_n(&word, &expected, 1u, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
            raw_lock_contended(nullptr);
        __atomic_store_n(&holder, me, __ATOMIC_RELAXED);
        holder_depth = 1;
    }

    bool raw_try_lock()
    {
        uintptr_t me = self();
        if (__atomic_load_n(&holder, __ATOMIC_RELAXED) == me) {
            holder_depth++;
            return true;
        }
        uint32_t expected = 0;
        if (!__atomic_compare_exchange_n(&word, &expected, 1u, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
            return false;
        __atomic_store_n(&holder, me, __ATOMIC_RELAXED);
        holder_depth = 1;
        return true;
    }

    // False, touching nothing, when the calling thread does not hold it.
    bool raw_unlock()
    {
        if (__atomic_load_n(&holder, __ATOMIC_RELAXED) != self())
            return false;
        if (--holder_depth > 0)
            return true;
        __atomic_store_n(&holder, uintptr_t(0), __ATOMIC_RELAXED);
        if (__atomic_exchange_n(&word, 0u, __ATOMIC_RELEASE) == 2)
            wake_one();
        return true;
    }

    // Waits for the word; with a deadline (monotonic clock) it gives up at
    // that time and returns false.
    bool raw_lock_contended(const timespec* deadline);
    // As raw_lock, giving up at the deadline.
    bool raw_lock_until(const timespec& deadline);
    void wake_one();

    void lock_traced(const char* trace_name, int step);
    // The owner, history and hold start of a traced lock just taken.
    void note_locked(const char* trace_name, int step);
    void unlock_traced(const char* trace_name, int step);
    void must_own_traced(const char* trace_name, int step);
    void must_not_own_traced(const char* trace_name, int step);
    void add_entry(const char* trace_name, int step, int32_t depth, uint8_t kind, time_ns time);
    int32_t last_depth() const;

    uint32_t word = 0;  // 0 free, 1 held, 2 held and maybe slept on
    uintptr_t holder = 0;
    uint32_t holder_depth = 0;  // written by the holder only
    uint64_t owner_thread = 0;
    time_ns hold_start;
    const char* name = nullptr;
    trace_entry history[history_size] = {};
    uint32_t history_count = 0;
    uint32_t history_next = 0;
    uint32_t debug_level = 0;
};

class condition {
public:
    // 0 until first used; then the key of this condition's table entry.
    int32_t id = 0;

    condition() = default;
    ~condition();
    condition(const condition&) = delete;
    condition& operator=(const condition&) = delete;

    // Gives the condition its id and table entry when it has none; the
    // _nolock form expects the caller to hold the table's mutex.
    void ensure_created();
    void ensure_created_nolock();

    // 2 when a signal was consumed, 1 when the time ran out, 0 on any other
    // wait error. Callers treat anything but 2 as "no signal".
    int wait_ms(int ms);
    // Without a time limit: 2 when a signal was consumed, 0 on a wait error.
    int wait();
    // Counts one pending signal and wakes one waiter.
    void signal();

    // As signal and wait_ms for the condition of that id, only when it
    // exists (no creation); a wait on an unknown id returns 0 at once.
    static void signal_id(int32_t id);
    static int wait_ms_id(int32_t id, int ms);
};
