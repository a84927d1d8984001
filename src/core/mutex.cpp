#include "core/mutex.h"
#include "core/word_lock.h"

#include <fcntl.h>
#include <sched.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <map>
#include <vector>

// Start-up runs single-threaded: the thread start clears this just before it
// creates the first thread.
bool locking_disabled = true;
int lock_timeout_ms = 15000;

static timespec deadline_on(clockid_t clock, int ms)
{
    uint32_t span = uint32_t(ms);
    timespec ts;
    clock_gettime(clock, &ts);
    ts.tv_sec += span / 1000;
    ts.tv_nsec += long(span % 1000) * 1000000;
    if (ts.tv_nsec > 999999999) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000;
    }
    return ts;
}

timespec deadline_after_ms(int ms)
{
    return deadline_on(CLOCK_MONOTONIC, ms);
}

static uint64_t this_thread()
{
    return uint64_t(pthread_self());
}

debug_mutex::~debug_mutex()
{
    if (level() >= 1 && history_count > 0 && last_depth() > 0)
        alert(0, "Destructor called when mutex still locked", nullptr);
}

// Spinning first pays because the string mutex is held for a few dozen
// instructions; sleeping at once would cost two system calls per hand-over.
// The spin is short and bounded (four looks, 30 pauses in all: one to two
// microseconds): a holder that is not done by then has most likely been
// descheduled, and a waiter that spun on would burn its core for nothing.
static constexpr int spin_rounds = 4;
static constexpr int first_pause = 2;

static inline void cpu_relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

static bool try_take(uint32_t& word)
{
    uint32_t expected = 0;
    return __atomic_load_n(&word, __ATOMIC_RELAXED) == 0 &&
           __atomic_compare_exchange_n(&word, &expected, 1u, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}

static bool before(const timespec& a, const timespec& b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// The contended path of every futex-word lock (debug_mutex and word_lock):
// a short spin, then sleeps on the word; with a deadline (monotonic clock)
// it gives up at that time and returns false.
static bool futex_word_lock_contended(uint32_t& word, const timespec* deadline)
{
    // Backing off between looks keeps the spinners from pulling the lock's
    // cache line away from the holder on every pause.
    int pause = first_pause;
    for (int i = 0; i < spin_rounds; i++) {
        for (int j = 0; j < pause; j++)
            cpu_relax();
        if (try_take(word))
            return true;
        pause *= 2;
    }
    // Marking the word 2 makes the holder's unlock wake a sleeper. A thread
    // that takes the lock this way keeps the 2, so its own unlock wakes the
    // next sleeper, if any (at worst one wake-up too many).
    while (__atomic_exchange_n(&word, 2u, __ATOMIC_ACQUIRE) != 0) {
        // FUTEX_WAIT_BITSET takes an absolute time on the monotonic clock;
        // it returns at once when the word is no longer 2.
        syscall(SYS_futex, &word, FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, 2u, deadline, nullptr,
                FUTEX_BITSET_MATCH_ANY);
        if (deadline) {
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            if (!before(now, *deadline))
                return __atomic_exchange_n(&word, 2u, __ATOMIC_ACQUIRE) == 0;
        }
    }
    return true;
}

static void futex_word_wake_one(uint32_t& word)
{
    syscall(SYS_futex, &word, FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1, nullptr, nullptr, 0);
}

bool debug_mutex::raw_lock_contended(const timespec* deadline)
{
    return futex_word_lock_contended(word, deadline);
}

// Spins as a contended debug_mutex does, then yields the processor a few
// times and then sleeps 2 and later 50 microseconds between looks.
void word_lock::lock_contended()
{
    int pause = first_pause;
    for (int i = 0; i < spin_rounds; i++) {
        for (int j = 0; j < pause; j++)
            cpu_relax();
        if (try_take(word))
            return;
        pause *= 2;
    }
    for (int round = 0;; round++) {
        if (round < 8) {
            sched_yield();
        } else {
            timespec step{0, round < 16 ? 2000 : 50000};
            nanosleep(&step, nullptr);
        }
        if (try_take(word))
            return;
    }
}

bool debug_mutex::raw_lock_until(const timespec& deadline)
{
    uintptr_t me = self();
    if (__atomic_load_n(&holder, __ATOMIC_RELAXED) == me) {
        holder_depth++;
        return true;
    }
    uint32_t expected = 0;
    if (!__atomic_compare_exchange_n(&word, &expected, 1u, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED) &&
        !raw_lock_contended(&deadline))
        return false;
    __atomic_store_n(&holder, me, __ATOMIC_RELAXED);
    holder_depth = 1;
    return true;
}

void debug_mutex::wake_one()
{
    futex_word_wake_one(word);
}

void debug_mutex::set_debug_level(unsigned level)
{
    __atomic_store_n(&debug_level, level, __ATOMIC_RELAXED);
}

void debug_mutex::set_name(const char* mutex_name)
{
    name = mutex_name;
}

int32_t debug_mutex::last_depth() const
{
    if (history_count == 0)
        return 0;
    return history[(history_next + history_size - 1) % history_size].depth;
}

// Fields are stored one by one with relaxed atomics: an alert raised by a
// thread that waits for the mutex reads the history while the holder writes.
void debug_mutex::add_entry(const char* trace_name, int step, int32_t depth, uint8_t kind, time_ns time)
{
    trace_entry& e = history[history_next];
    __atomic_store_n(&e.trace_name, trace_name, __ATOMIC_RELAXED);
    __atomic_store_n(&e.step, uint32_t(step), __ATOMIC_RELAXED);
    __atomic_store_n(&e.depth, depth, __ATOMIC_RELAXED);
    __atomic_store_n(&e.kind, kind, __ATOMIC_RELAXED);
    __atomic_store_n(&e.time.value, time.value, __ATOMIC_RELAXED);
    if (history_count < history_size)
        __atomic_store_n(&history_count, history_count + 1, __ATOMIC_RELAXED);
    __atomic_store_n(&history_next, (history_next + 1) % history_size, __ATOMIC_RELAXED);
}

void debug_mutex::lock_traced(const char* trace_name, int step)
{
    timespec deadline = deadline_after_ms(lock_timeout_ms);
    if (!raw_lock_until(deadline)) {
        alert(step, "Locking the mutex timed out", trace_name);
        raw_lock();
    }
    note_locked(trace_name, step);
}

void debug_mutex::note_locked(const char* trace_name, int step)
{
    __atomic_store_n(&owner_thread, this_thread(), __ATOMIC_RELAXED);
    int32_t depth = history_count == 0 ? 1 : last_depth() + 1;
    add_entry(trace_name, step, depth, 0, time_ns());
    __atomic_store_n(&hold_start.value, level() >= 2 ? time_ns::now().value : 0, __ATOMIC_RELAXED);
}

void debug_mutex::unlock_traced(const char* trace_name, int step)
{
    unsigned level_now = level();
    if (history_count == 0)
        alert(step, "Unlocking without previous locking", trace_name);
    if (level_now >= 2 && !hold_start.is_zero()) {
        int64_t held = ns_diff_ms(time_ns::now(), hold_start);
        if (held > 500)
            alert(step, "Mutex was locked for more than 500 ms", trace_name);
    }
    int32_t depth = history_count == 0 ? 0 : last_depth() - 1;
    add_entry(trace_name, step, depth, 0, time_ns());
    if (depth == 0) {
        __atomic_store_n(&owner_thread, uint64_t(0), __ATOMIC_RELAXED);
        __atomic_store_n(&hold_start.value, int64_t(0), __ATOMIC_RELAXED);
    }
    if (!raw_unlock())
        alert(step, "Unlocking the mutex failed", trace_name);
}

void debug_mutex::must_own_traced(const char* trace_name, int step)
{
    if (owner() != this_thread()) {
        alert(step, "Must own", trace_name);
        return;
    }
    add_entry(trace_name, step, last_depth(), 1, level() >= 2 ? time_ns::now() : time_ns());
}

void debug_mutex::must_not_own_traced(const char* trace_name, int step)
{
    if (owner() == this_thread())
        alert(step, "Must not own", trace_name);
}

static const char* printable(const char* text)
{
    return text ? text : "(null)";
}

void debug_mutex::alert(int step, const char* message, const char* trace_name)
{
    int fd = open("mutex.txt", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    FILE* out = fdopen(fd, "a");
    if (!out) {
        close(fd);
        return;
    }
    if (message && trace_name)
        fprintf(out, "%s: %s %d\r\n", message, trace_name, step);
    else
        fprintf(out, "Alert: %s %d\r\n", printable(message), step);
    if (name)
        fprintf(out, "Name: %s\r\n", name);
    fprintf(out, "Time: %d\r\n", int(time_ms::now().seconds()));
    fprintf(out, "PID: %d\r\n", int(getpid()));
    uint32_t count = __atomic_load_n(&history_count, __ATOMIC_RELAXED);
    uint32_t newest = __atomic_load_n(&history_next, __ATOMIC_RELAXED) + history_size - 1;
    int64_t held_since = __atomic_load_n(&hold_start.value, __ATOMIC_RELAXED);
    for (uint32_t i = 0; i < count; i++) {
        const trace_entry& e = history[(newest - i) % history_size];
        const char* trace = printable(__atomic_load_n(&e.trace_name, __ATOMIC_RELAXED));
        int entry_step = int(__atomic_load_n(&e.step, __ATOMIC_RELAXED));
        uint8_t kind = __atomic_load_n(&e.kind, __ATOMIC_RELAXED);
        int64_t time = __atomic_load_n(&e.time.value, __ATOMIC_RELAXED);
        if (kind == 1 && time != 0 && held_since != 0)
            fprintf(out, "  [T] %d %s:%d\r\n", int(ns_to_ms_rounded(time - held_since)), trace, entry_step);
        else if (kind == 1)
            fprintf(out, "  [T] %s:%d\r\n", trace, entry_step);
        else
            fprintf(out, "  [%d] %s:%d\r\n", int(__atomic_load_n(&e.depth, __ATOMIC_RELAXED)), trace, entry_step);
    }
    fclose(out);
}

// The table of conditions. condition_mutex is a plain mutex (not traced): it
// guards the table, the id counter and the spare entries, so that a signal
// by id finds a live entry or none. Entries are never moved while they exist
// (map nodes are stable), and only the owner of a condition destroys it,
// never while it waits on it; so a waiter looks its entry up under the mutex
// and waits without it.
//
// A signal counts itself under the mutex but makes the wake-up call after
// letting it go: a sleeper woken while the signaller still held the mutex
// would often block on it at once in its next wait (the call is slow) and
// cost two more switches. The entry of a condition destroyed meanwhile is
// not freed but kept as a spare for the next condition, so that late call
// meets mapped memory; at worst it wakes that condition's sleeper, which
// finds no signal counted and sleeps again.
//
// The wait itself is a futex on the entry's count of pending signals: a
// signal adds one and wakes one sleeper, a wait takes one or sleeps while
// the count is 0. A woken waiter needs no mutex to go on, so it never
// blocks again on the signaller's lock. The sleepers count lets a signal
// skip the wake-up call when nobody sleeps: a waiter counts itself before
// its last look at the count and a signaller adds before it reads the
// sleepers, both with full barriers, so one of them sees the other.
namespace {
struct condition_entry {
    uint32_t pending_signals;  // the futex word
    uint32_t sleepers;
};
}  // namespace

static pthread_mutex_t condition_mutex = PTHREAD_MUTEX_INITIALIZER;
static int32_t next_condition_id = 1;

static std::map<int32_t, condition_entry*>& condition_table()
{
    // Never destroyed: conditions of other static objects may outlive it.
    static auto* table = new std::map<int32_t, condition_entry*>();
    return *table;
}

static std::vector<condition_entry*>& spare_entries()
{
    static auto* spares = new std::vector<condition_entry*>();
    return *spares;
}

static condition_entry* find_condition_nolock(int32_t id)
{
    auto& table = condition_table();
    auto it = table.find(id);
    return it == table.end() ? nullptr : it->second;
}

void condition::ensure_created_nolock()
{
    if (id != 0)
        return;
    id = next_condition_id++;
    auto& spares = spare_entries();
    condition_entry* entry = nullptr;
    if (spares.empty()) {
        entry = new condition_entry;
    } else {
        entry = spares.back();
        spares.pop_back();
    }
    entry->pending_signals = 0;
    entry->sleepers = 0;
    condition_table()[id] = entry;
}

void condition::ensure_created()
{
    pthread_mutex_lock(&condition_mutex);
    ensure_created_nolock();
    pthread_mutex_unlock(&condition_mutex);
}

condition::~condition()
{
    pthread_mutex_lock(&condition_mutex);
    if (id != 0) {
        auto& table = condition_table();
        auto it = table.find(id);
        if (it != table.end()) {
            spare_entries().push_back(it->second);
            table.erase(it);
        }
    }
    pthread_mutex_unlock(&condition_mutex);
}

static bool take_signal(condition_entry& entry)
{
    uint32_t n = __atomic_load_n(&entry.pending_signals, __ATOMIC_SEQ_CST);
    while (n > 0) {
        if (__atomic_compare_exchange_n(&entry.pending_signals, &n, n - 1, false, __ATOMIC_SEQ_CST,
                                        __ATOMIC_SEQ_CST))
            return true;
    }
    return false;
}

// Waits on the entry without condition_mutex; ms < 0 other than the
// unlimited marker is an unsigned span, as deadline_after_ms reads it.
static int wait_entry(condition_entry& entry, int ms, bool timed)
{
    if (take_signal(entry))
        return 2;
    timespec deadline;
    if (timed)
        deadline = deadline_after_ms(ms);
    for (;;) {
        __atomic_fetch_add(&entry.sleepers, 1u, __ATOMIC_SEQ_CST);
        if (take_signal(entry)) {
            __atomic_fetch_sub(&entry.sleepers, 1u, __ATOMIC_SEQ_CST);
            return 2;
        }
        // FUTEX_WAIT_BITSET takes an absolute time on the monotonic clock;
        // it returns at once when the count is no longer 0.
        const long rc = syscall(SYS_futex, &entry.pending_signals, FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, 0u,
                                timed ? &deadline : nullptr, nullptr, FUTEX_BITSET_MATCH_ANY);
        const int error = rc == 0 ? 0 : errno;
        __atomic_fetch_sub(&entry.sleepers, 1u, __ATOMIC_SEQ_CST);
        if (take_signal(entry))
            return 2;
        switch (error) {
        case 0:
        case EAGAIN:
        case EINTR:
            break;  // woken, raced or interrupted: look again
        case ETIMEDOUT:
            return 1;
        default:
            return 0;
        }
        if (timed) {
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            if (!before(now, deadline))
                return 1;
        }
    }
}

static int wait_id(int32_t id, int ms, bool timed, condition* owner)
{
    pthread_mutex_lock(&condition_mutex);
    if (owner)
        owner->ensure_created_nolock();
    condition_entry* entry = find_condition_nolock(id ? id : owner->id);
    pthread_mutex_unlock(&condition_mutex);
    if (!entry)
        return 0;
    return wait_entry(*entry, ms, timed);
}

int condition::wait_ms(int ms)
{
    return wait_id(0, ms, true, this);
}

int condition::wait()
{
    return wait_id(0, 0, false, this);
}

// Counts the signal; answers the futex word to wake once condition_mutex
// is let go, or null when nobody sleeps.
static uint32_t* signal_nolock(condition_entry* entry)
{
    __atomic_fetch_add(&entry->pending_signals, 1u, __ATOMIC_SEQ_CST);
    if (__atomic_load_n(&entry->sleepers, __ATOMIC_SEQ_CST) != 0)
        return &entry->pending_signals;
    return nullptr;
}

static void wake_sleeper(uint32_t* word)
{
    if (word)
        syscall(SYS_futex, word, FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1, nullptr, nullptr, 0);
}

void condition::signal()
{
    pthread_mutex_lock(&condition_mutex);
    ensure_created_nolock();
    uint32_t* word = signal_nolock(find_condition_nolock(id));
    pthread_mutex_unlock(&condition_mutex);
    wake_sleeper(word);
}

void condition::signal_id(int32_t id)
{
    pthread_mutex_lock(&condition_mutex);
    uint32_t* word = nullptr;
    if (condition_entry* entry = find_condition_nolock(id))
        word = signal_nolock(entry);
    pthread_mutex_unlock(&condition_mutex);
    wake_sleeper(word);
}

int condition::wait_ms_id(int32_t id, int ms)
{
    if (id == 0)
        return 0;
    return wait_id(id, ms, true, nullptr);
}
