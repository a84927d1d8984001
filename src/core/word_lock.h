#pragma once
#include <cstdint>

// word_lock: a plain lock of one word, neither recursive nor traced, for
// the many small locks that guard the rings of str values (one per stripe
// of blocks) and the pool's shared free lists. They are held for a few dozen
// instructions and rarely wanted by two threads at once, so the lock is one
// atomic bit-test-and-set and the unlock one plain store (no system call is
// ever needed to wake anybody). A thread that finds it held spins a microsecond
// or two, then gives its processor away and finally sleeps in short steps:
// a holder that is not done by then has been descheduled.
// It ignores locking_disabled: it is cheap, and always taking it keeps code
// that runs threads before the thread start correct.
class word_lock {
public:
    constexpr word_lock() {}
    word_lock(const word_lock&) = delete;
    word_lock& operator=(const word_lock&) = delete;

    void lock()
    {
        if (!try_lock())
            lock_contended();
    }
    // Never waits: true when the lock was free and is now held. Setting the
    // bit of a held word leaves it held, so the old bit alone tells: one
    // locked bit-test-and-set, where a compare-and-swap also needs its two
    // operands loaded first (every ring change takes one of these locks).
    bool try_lock() { return !(__atomic_fetch_or(&word, 1u, __ATOMIC_ACQUIRE) & 1u); }
    void unlock() { __atomic_store_n(&word, 0u, __ATOMIC_RELEASE); }

private:
    void lock_contended();

    uint32_t word = 0;  // 0 free, 1 held
};
