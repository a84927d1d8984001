#pragma once
#include <cstdint>

// word_lock: a plain lock of one futex word, neither recursive nor traced,
// for the many small locks that guard the rings of str values (one per
// stripe of blocks) and the pool's shared free lists. Its paths are those of
// the untraced debug_mutex: one compare-and-swap to lock, one exchange to
// unlock, a short bounded spin and then a sleep on the word when contended.
// It ignores locking_disabled: it is cheap, and always taking it keeps code
// that runs threads before the thread start correct.
class word_lock {
public:
    constexpr word_lock() {}
    word_lock(const word_lock&) = delete;
    word_lock& operator=(const word_lock&) = delete;

    void lock()
    {
        uint32_t expected = 0;
        if (!__atomic_compare_exchange_n(&word, &expected, 1u, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
            lock_contended();
    }
    // Never waits: true when the lock was free and is now held.
    bool try_lock()
    {
        uint32_t expected = 0;
        return __atomic_compare_exchange_n(&word, &expected, 1u, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
    }
    void unlock()
    {
        if (__atomic_exchange_n(&word, 0u, __ATOMIC_RELEASE) == 2)
            wake_one();
    }

private:
    void lock_contended();
    void wake_one();

    uint32_t word = 0;  // 0 free, 1 held, 2 held and maybe slept on
};
