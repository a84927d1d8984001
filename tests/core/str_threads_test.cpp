#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/mutex.h"
#include "core/pool.h"
#include "core/str.h"
#include "core/str_internal.h"

using I = str_internal;

namespace {

std::string text(const str& s)
{
    return std::string(reinterpret_cast<const char*>(I::bytes_of(s)), size_t(s.length()));
}

// Eight threads copy values that all of them share, take substrings, assign,
// append, destroy, and call the raw pool, while every result is checked.
// Run under ThreadSanitizer (cmake -DPBX_TSAN=ON) it proves the string lock
// covers every ring change and every pool operation.
void run_threads(unsigned level)
{
    bool saved = locking_disabled;
    locking_disabled = false;
    set_string_mutex_debug_level(level);

    // Shared values each view their whole block, so a leaving member never
    // moves a ring that another thread reads from.
    std::vector<std::string> originals = {std::string(20, 'a'), std::string(50, 'b'), std::string(150, 'c'),
                                          std::string(3000, 'd')};
    for (std::string& o : originals)
        for (size_t i = 0; i < o.size(); i += 7)
            o[i] = char('0' + i % 10);
    std::vector<str> shared;
    for (const std::string& o : originals)
        shared.emplace_back(o.data(), int(o.size()));

    std::atomic<int> failures{0};
    constexpr int thread_count = 8;
    constexpr int rounds = 3000;
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; t++) {
        threads.emplace_back([&, t] {
            std::vector<str> mine;
            std::vector<void*> raw;
            for (int r = 0; r < rounds; r++) {
                size_t k = size_t(r + t) % shared.size();
                const std::string& o = originals[k];
                str copy(shared[k]);
                str piece = copy.substr(r % 10, 5);
                str assigned;
                assigned = shared[(k + 1) % shared.size()];
                assigned = piece;
                if (text(piece) != o.substr(size_t(r % 10), 5) || text(assigned) != text(piece))
                    failures++;
                str grown(copy);
                grown.append_char(char('A' + t));
                grown.append(piece);
                if (text(grown) != o + char('A' + t) + o.substr(size_t(r % 10), 5) || text(copy) != o)
                    failures++;
                // A private large text whose substring outlives it: the
                // substring moves to a small block in this thread.
                str big('z', 3000);
                str tail = big.substr(2990, 10);
                big.clear();
                if (text(tail) != std::string(10, 'z'))
                    failures++;
                mine.push_back(r % 2 ? copy : tail);
                if (mine.size() > 64)
                    mine.erase(mine.begin(), mine.begin() + 32);
                str moved(std::move(grown));
                if (moved.length() != int(o.size()) + 6)
                    failures++;

                void* p = pool_malloc(uint64_t(1 + (r * 37 + t) % 5000));
                static_cast<unsigned char*>(p)[0] = static_cast<unsigned char>(t);
                raw.push_back(p);
                if (raw.size() > 16) {
                    void* q = pool_realloc(raw.front(), 100);
                    pool_free(q);
                    raw.erase(raw.begin());
                }
                std::vector<int> through_new(size_t(r % 50 + 1), t);
                if (through_new.back() != t)
                    failures++;
            }
            for (void* p : raw)
                pool_free(p);
        });
    }
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    for (size_t k = 0; k < shared.size(); k++) {
        EXPECT_EQ(text(shared[k]), originals[k]);
        int lo, hi;
        string_mutex.lock("run_threads", 1);
        EXPECT_EQ(str::count_references_nolock(shared[k], lo, hi), 1);  // every copy left
        string_mutex.unlock("run_threads", 2);
    }
    set_string_mutex_debug_level(0);
    locking_disabled = saved;
}

}  // namespace

// The byte at position i of the large text numbered seed.
unsigned char pattern(int seed, int i)
{
    return static_cast<unsigned char>('a' + (seed * 7 + i * 13) % 26);
}

str large_text(int seed)
{
    str s;
    unsigned char* p = s.writable(3000);
    for (int i = 0; i < 3000; i++)
        p[i] = pattern(seed, i);
    return s;
}

// Rings move to smaller blocks while other threads join and leave them.
// Threads put ten-byte slices of large texts of their own into shared slots
// (each guarded by its own mutex: one str object is never written by two
// threads), drop the large texts, so that every member of the slice's ring
// moves to a small block, and copy slot values into lists of their own,
// which they trim again, so copies leave rings that others are joining.
// Bytes are read only once all threads are done: a value is not read while
// another thread moves its ring. With one slot and no copies (write_every
// 1) each thread assigns the slot anew right after another has put its
// slice there, while that thread's drop moves the ring the slot leaves.
void run_moving_rings(unsigned level, int slot_count = 16, int write_every = 3, int rounds = 1500)
{
    bool saved = locking_disabled;
    locking_disabled = false;
    set_string_mutex_debug_level(level);

    struct slot {
        std::mutex guard;
        str value;
        int seed = -1;
        int offset = 0;
    };
    struct kept {
        str value;
        int seed;
        int offset;
    };
    constexpr int thread_count = 8;
    std::vector<slot> slots(static_cast<size_t>(slot_count));
    std::vector<std::vector<kept>> results(thread_count);
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; t++) {
        threads.emplace_back([&, t] {
            std::vector<kept>& mine = results[size_t(t)];
            for (int r = 0; r < rounds; r++) {
                slot& s = slots[size_t((r * 7 + t * 3) % slot_count)];
                if (r % write_every == 0) {
                    int seed = t * 100000 + r;
                    int offset = (seed * 31) % 2990;
                    str big = large_text(seed);
                    str slice = big.substr(offset, 10);
                    {
                        std::lock_guard<std::mutex> hold(s.guard);
                        s.value = slice;
                        s.seed = seed;
                        s.offset = offset;
                    }
                    big.clear();
                } else {
                    kept k{str(), -1, 0};
                    {
                        std::lock_guard<std::mutex> hold(s.guard);
                        k.value = s.value;
                        k.seed = s.seed;
                        k.offset = s.offset;
                    }
                    mine.push_back(std::move(k));
                    if (mine.size() > 40)
                        mine.erase(mine.begin(), mine.begin() + 20);
                }
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    int wrong = 0;
    auto check = [&](const str& value, int seed, int offset) {
        if (seed < 0) {
            if (!value.is_empty())
                wrong++;
            return;
        }
        if (value.length() != 10) {
            wrong++;
            return;
        }
        for (int i = 0; i < 10; i++)
            if (value.at(i) != pattern(seed, offset + i))
                wrong++;
    };
    for (const std::vector<kept>& list : results)
        for (const kept& k : list)
            check(k.value, k.seed, k.offset);
    for (slot& s : slots)
        check(s.value, s.seed, s.offset);
    EXPECT_EQ(wrong, 0);
    set_string_mutex_debug_level(0);
    locking_disabled = saved;
}

TEST(str_threads, eight_threads_share_copy_and_destroy)
{
    run_threads(0);
}

TEST(str_threads, eight_threads_with_a_traced_string_lock)
{
    run_threads(1);
}

TEST(str_threads, rings_move_while_other_threads_join_them)
{
    run_moving_rings(0);
}

TEST(str_threads, rings_move_under_a_traced_string_lock)
{
    run_moving_rings(1);
}

TEST(str_threads, a_value_assigned_in_turn_leaves_rings_that_move)
{
    run_moving_rings(0, 1, 1, 10000);
}
