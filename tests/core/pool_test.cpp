#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "core/mutex.h"
#include "core/pool.h"

TEST(pool, size_classes)
{
    // The first classes, then for every class: the span (header included)
    // a multiple of 16, the usable size plus 32 at most a quarter above
    // that of the class below it (from the third class on), 8192 bytes of
    // slab split into whole blocks, and each class the first whose block
    // holds the request.
    const int32_t first_sizes[] = {16, 32, 48, 64, 80, 96, 128, 160, 192, 224, 288, 352};
    const int32_t first_per_slab[] = {256, 170, 128, 102, 85, 73, 56, 46, 39, 34, 26, 22};
    for (size_t k = 0; k < sizeof first_sizes / sizeof first_sizes[0]; k++) {
        EXPECT_EQ(size_class_table[k].block_size, first_sizes[k]) << k;
        EXPECT_EQ(size_class_table[k].blocks_per_slab, first_per_slab[k]) << k;
    }
    for (int k = 0; k < pool_class_count; k++) {
        const int32_t span = size_class_table[k].block_size + pool_header_size;
        EXPECT_EQ(span % 16, 0) << k;
        if (k >= 2) {
            EXPECT_LE(size_class_table[k].block_size + 32, (size_class_table[k - 1].block_size + 32) * 5 / 4) << k;
        }
        EXPECT_EQ(size_class_table[k].blocks_per_slab, span >= 8192 ? 1 : 8192 / span) << k;
        EXPECT_EQ(pool_size_class(size_class_table[k].block_size), k);
        EXPECT_EQ(pool_size_class(int64_t(size_class_table[k].block_size) + 1), k + 1 < pool_class_count ? k + 1 : -1);
    }
    EXPECT_EQ(size_class_table[pool_class_count - 1].block_size, pool_largest_block_size);
    struct row {
        int64_t n;
        int k;
    } rows[] = {{-5, 0},  {0, 0},  {1, 0},  {16, 0},   {17, 1},   {32, 1},           {33, 2},
                {48, 2},  {49, 3}, {97, 6}, {4064, 25}, {4065, 26}, {67108832, 81}, {67108833, -1}};
    for (const row& r : rows)
        EXPECT_EQ(pool_size_class(r.n), r.k) << r.n;
}

TEST(pool, raw_memory_edges)
{
    EXPECT_EQ(pool_malloc(0), nullptr);
    pool_free(nullptr);
    EXPECT_EQ(pool_size(nullptr), 0u);

    void* p = pool_realloc(nullptr, 10);  // as pool_malloc
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(pool_size(p), 16u);
    EXPECT_EQ(pool_realloc(p, 0), nullptr);  // frees

    struct row {
        uint64_t request;
        unsigned capacity;
    } rows[] = {{1, 16}, {32, 32}, {33, 48}, {40, 48}, {4065, 5088}, {67108832, 67108832}, {67108833, 67108864},
                {67108864 + 32768, 67108864 + 32768}};
    for (const row& r : rows) {
        void* q = pool_malloc(r.request);
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(pool_size(q), r.capacity) << r.request;
        auto* block = reinterpret_cast<pool_block*>(static_cast<unsigned char*>(q) - pool_header_size);
        EXPECT_EQ(block->flags, 5);
        EXPECT_EQ(block->owner, nullptr);
        memset(q, 0xab, r.capacity);
        pool_free(q);
    }
    // Outside the allocator's range.
    EXPECT_EQ(pool_malloc(uint64_t(1) << 31), nullptr);
}

TEST(pool, realloc_in_place_within_the_class)
{
    auto* p = static_cast<unsigned char*>(pool_malloc(70));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(pool_size(p), 80u);
    for (int i = 0; i < 78; i++)
        p[i] = static_cast<unsigned char>(i);
    auto* same = static_cast<unsigned char*>(pool_realloc(p, 78));
    EXPECT_EQ(same, p);
    EXPECT_EQ(pool_size(same), 78u);
    auto* moved = static_cast<unsigned char*>(pool_realloc(same, 81));
    EXPECT_NE(moved, p);
    EXPECT_EQ(pool_size(moved), 96u);
    for (int i = 0; i < 78; i++)
        ASSERT_EQ(moved[i], i);
    // Shrinking into a smaller class moves too, keeping the first bytes.
    auto* small = static_cast<unsigned char*>(pool_realloc(moved, 8));
    EXPECT_EQ(pool_size(small), 16u);
    for (int i = 0; i < 8; i++)
        ASSERT_EQ(small[i], i);
    pool_free(small);

    // A large block always moves.
    auto* big = static_cast<unsigned char*>(pool_malloc(70000000));
    big[69999999] = 7;
    auto* bigger = static_cast<unsigned char*>(pool_realloc(big, 70000001));
    EXPECT_NE(bigger, big);
    EXPECT_EQ(bigger[69999999], 7);
    pool_free(bigger);
}

TEST(pool, large_blocks_go_back_to_the_system)
{
    int32_t usable = pool_usable_bytes.load();
    int32_t count = large_block_count.load();
    int64_t freed = system_bytes_freed.load();
    int64_t allocated = system_bytes_allocated.load();
    void* p = pool_malloc(67108833);
    EXPECT_EQ(large_block_count.load(), count + 1);
    EXPECT_EQ(pool_usable_bytes.load(), usable + 67108864);
    EXPECT_EQ(system_bytes_allocated.load(), allocated + 67108864 + pool_header_size);
    pool_free(p);
    EXPECT_EQ(large_block_count.load(), count);
    EXPECT_EQ(system_bytes_freed.load(), freed + 67108864 + pool_header_size);
    EXPECT_EQ(pool_usable_bytes.load(), usable + 67108864);  // never decreases
}

TEST(pool, empty_class_takes_a_slab)
{
#ifdef PBX_SYSTEM_ALLOC
    GTEST_SKIP() << "sanitizer builds allocate every block from the system";
#else
    // Drain class 0, then watch the next block come from a fresh slab of
    // 256 blocks of 32 bytes behind the slab's 16-byte header (8208 bytes),
    // handed out last-carved first.
    memory_pool& pool = size_class_table[0];
    std::vector<void*> taken;
    // Room for every block up front: a growing vector would hand its small
    // buffers back to this very class while the test counts it.
    taken.reserve(4096);
    while (pool.free_list || pool_thread_cached_blocks(0) > 0)
        taken.push_back(pool_malloc(16));
    int32_t made = pool.blocks_made;
    int32_t usable = pool_usable_bytes.load();
    int64_t allocated = system_bytes_allocated.load();
    auto* first = static_cast<unsigned char*>(pool_malloc(16));
    EXPECT_EQ(pool.blocks_made, made + 256);
    EXPECT_EQ(pool_usable_bytes.load(), usable + 4096);
    EXPECT_EQ(system_bytes_allocated.load(), allocated + 8208);
    auto* second = static_cast<unsigned char*>(pool_malloc(16));
    EXPECT_EQ(first - second, 32);  // carved in address order, popped in reverse
    EXPECT_EQ(reinterpret_cast<pool_block*>(first - pool_header_size), pool.slabs->block(255, 32));
    for (int i = 2; i < 256; i++)
        taken.push_back(pool_malloc(16));
    EXPECT_EQ(pool.free_list, nullptr);
    EXPECT_EQ(pool.blocks_made, made + 256);
    void* next_slab = pool_malloc(16);  // the 257th outstanding block
    EXPECT_EQ(pool.blocks_made, made + 512);
    pool_free(next_slab);
    pool_free(first);
    pool_free(second);
    // Released blocks are reused last in, first out.
    EXPECT_EQ(pool_malloc(1), second);
    pool_free(second);
    for (void* p : taken)
        pool_free(p);
#endif
}

// After a flood the blocks it used are free again: the slabs whose blocks
// are all free go back to the system, the others stay whole, and the
// blocks still in use keep their bytes. A table over several classes (one
// slab holding many blocks, two, and one).
TEST(pool, a_block_past_the_caches_goes_back_to_the_system_when_freed)
{
#ifdef PBX_SYSTEM_ALLOC
    GTEST_SKIP() << "sanitizer builds allocate every block from the system";
#else
    // Classes past the thread caches hold one block per slab: a freed block
    // leaves its class's chain and goes back at once, so no free list of
    // idle large buffers builds up; blocks still in use stay chained.
    for (const int32_t size : {10000, 65536, 1000000, pool_largest_block_size}) {
        const int k = pool_size_class(size);
        ASSERT_GE(k, 0) << size;
        memory_pool& pool = size_class_table[k];
        ASSERT_EQ(pool.blocks_per_slab, 1) << size;
        const int64_t slab_bytes = int64_t(sizeof(pool_slab)) + pool.block_size + pool_header_size;
        const int32_t made = pool.blocks_made;
        auto* kept = static_cast<unsigned char*>(pool_malloc(uint64_t(size)));
        auto* freed = static_cast<unsigned char*>(pool_malloc(uint64_t(size)));
        EXPECT_EQ(pool.blocks_made, made + 2) << size;
        memset(kept, 0x5a, 64);
        const int64_t freed_before = system_bytes_freed.load();
        pool_free(freed);
        EXPECT_EQ(system_bytes_freed.load() - freed_before, slab_bytes) << size;
        EXPECT_EQ(pool.blocks_made, made + 1) << size;
        EXPECT_EQ(pool.free_list, nullptr) << size;
        int chained = 0;
        bool kept_chained = false;
        for (pool_slab* slab = pool.slabs; slab; slab = slab->next_slab) {
            chained++;
            kept_chained = kept_chained || slab->block(0, 0)->bytes() == kept;
        }
        EXPECT_EQ(chained, pool.blocks_made) << size;
        EXPECT_TRUE(kept_chained) << size;
        EXPECT_EQ(kept[63], 0x5a) << size;
        pool_free(kept);
        EXPECT_EQ(pool.blocks_made, made) << size;
    }
#endif
}

TEST(pool, free_slabs_go_back_to_the_system)
{
#ifdef PBX_SYSTEM_ALLOC
    GTEST_SKIP() << "sanitizer builds give every block back at once";
#else
    struct row {
        int32_t size;     // a request of the class
        int slabs;        // slabs the flood takes
    } rows[] = {{16, 40}, {3000, 40}, {8000, 40}};
    for (const row& r : rows) {
        memory_pool& pool = size_class_table[pool_size_class(r.size)];
        const int per_slab = pool.blocks_per_slab;
        // A kept block in every fifth slab of the flood.
        // Reserved first: a vector growing inside the flood would take
        // blocks of the classes under test.
        std::vector<void*> flood;
        std::vector<unsigned char*> kept;
        flood.reserve(size_t(r.slabs * per_slab));
        kept.reserve(200000);
        while (pool.free_list || pool_thread_cached_blocks(pool_size_class(r.size)) > 0)
            kept.push_back(static_cast<unsigned char*>(pool_malloc(uint64_t(r.size))));
        const int32_t made_before = pool.blocks_made;
        for (int i = 0; i < r.slabs * per_slab; i++)
            flood.push_back(pool_malloc(uint64_t(r.size)));
        ASSERT_EQ(pool.blocks_made, made_before + r.slabs * per_slab) << r.size;
        for (size_t i = 0; i < flood.size(); i++) {
            if ((i / size_t(per_slab)) % 5 == 0 && i % size_t(per_slab) == 0) {
                kept.push_back(static_cast<unsigned char*>(flood[i]));
                continue;
            }
            pool_free(flood[i]);
        }
        for (unsigned char* k : kept)
            memset(k, 0x5a, size_t(r.size));
        const int64_t freed_before = system_bytes_freed.load();
        const int64_t returned = pool_return_free_slabs();
        const int flood_slabs_kept = (r.slabs + 4) / 5;
        const int64_t slab_bytes = int64_t(sizeof(pool_slab)) + int64_t(per_slab) * (pool.block_size + pool_header_size);
        EXPECT_GE(returned, int64_t(r.slabs - flood_slabs_kept) * slab_bytes) << r.size;
        EXPECT_EQ(system_bytes_freed.load() - freed_before, returned) << r.size;
        EXPECT_LE(pool.blocks_made, made_before + flood_slabs_kept * per_slab) << r.size;
        // The chain and the free list name only live slabs, and no block of
        // the free list carries a mark.
        int chained = 0;
        for (pool_slab* slab = pool.slabs; slab; slab = slab->next_slab)
            chained += per_slab;
        EXPECT_EQ(chained, pool.blocks_made) << r.size;
        for (pool_block* b = pool.free_list; b; b = b->next_free())
            EXPECT_EQ(b->flags & pool_flag_marked, 0) << r.size;
        for (unsigned char* k : kept)
            for (int i = 0; i < r.size; i += 97)
                ASSERT_EQ(k[i], 0x5a) << r.size;
        // The pool goes on handing out blocks.
        void* again = pool_malloc(uint64_t(r.size));
        memset(again, 1, size_t(r.size));
        pool_free(again);
        for (unsigned char* k : kept)
            pool_free(k);
    }
#endif
}

// A thread keeps the blocks it frees for its next allocations, and gives
// them back to the class's shared list when it ends.
TEST(pool, an_ending_thread_gives_its_cached_blocks_back)
{
#ifdef PBX_SYSTEM_ALLOC
    GTEST_SKIP() << "sanitizer builds keep no pools";
#else
    void* freed = nullptr;
    void* again = nullptr;
    int cached = 0;
    std::thread worker([&] {
        freed = pool_malloc(16);
        pool_free(freed);
        cached = pool_thread_cached_blocks(0);
        again = pool_malloc(16);  // the block just freed, last in, first out
        pool_free(again);
    });
    worker.join();
    EXPECT_GT(cached, 0);
    EXPECT_EQ(again, freed);
    bool on_shared_list = false;
    pool_lock_shared();
    for (pool_block* b = size_class_table[0].free_list; b; b = b->next_free())
        if (b->bytes() == freed)
            on_shared_list = true;
    pool_unlock_shared();
    EXPECT_TRUE(on_shared_list);
#endif
}

// A thread's cache of a class holds up to the class's limit; one block more
// spills the older half to the shared list, taking from an empty cache
// brings half a limit back, and a cache given back early (by
// pool_return_free_slabs) stays in use. Counted in a fresh thread against a
// model of those rules, over a small, a middle and the largest cached class.
TEST(pool, a_thread_cache_fills_to_its_limit_and_spills_half)
{
#ifdef PBX_SYSTEM_ALLOC
    GTEST_SKIP() << "sanitizer builds keep no pools";
#else
    const int32_t sizes[] = {16, 700, 8160};
    for (int32_t size : sizes) {
        const int k = pool_size_class(size);
        const int limit = pool_detail::cache_limits.limit[k];
        int mismatches = 0, spills = 0;
        int after_taking_all = -1, after_refill = -1, after_return = -1, after_next_free = -1;
        std::thread worker([&] {
            std::vector<void*> blocks;
            for (int i = 0; i < 2 * limit; i++)
                blocks.push_back(pool_malloc(uint64_t(size)));
            int expected = pool_thread_cached_blocks(k);
            for (void* b : blocks) {
                pool_free(b);
                if (++expected > limit) {
                    expected /= 2;
                    spills++;
                }
                if (pool_thread_cached_blocks(k) != expected)
                    mismatches++;
            }
            blocks.clear();
            for (int n = pool_thread_cached_blocks(k); n > 0; n--)
                blocks.push_back(pool_malloc(uint64_t(size)));
            after_taking_all = pool_thread_cached_blocks(k);
            blocks.push_back(pool_malloc(uint64_t(size)));
            after_refill = pool_thread_cached_blocks(k);
            pool_return_free_slabs();
            after_return = pool_thread_cached_blocks(k);
            pool_free(blocks.back());
            blocks.pop_back();
            after_next_free = pool_thread_cached_blocks(k);
            for (void* b : blocks)
                pool_free(b);
        });
        worker.join();
        EXPECT_EQ(mismatches, 0) << size;
        EXPECT_GE(spills, 1) << size;
        EXPECT_EQ(after_taking_all, 0) << size;
        EXPECT_EQ(after_refill, limit / 2 - 1) << size;
        EXPECT_EQ(after_return, 0) << size;
        EXPECT_EQ(after_next_free, 1) << size;
    }
#endif
}

// Blocks taken by one thread and given back by another (a message built
// on the SIP thread, dropped on the main thread) flow back through the
// shared lists: the freeing thread's cache stays within its bound, and
// round after round the taking thread finds the same blocks again instead
// of new slabs. A table over a small, a middle and the largest cached class.
TEST(pool, blocks_freed_by_another_thread_come_back_without_growth)
{
#ifdef PBX_SYSTEM_ALLOC
    GTEST_SKIP() << "sanitizer builds keep no pools";
#else
    const int32_t sizes[] = {16, 700, 8160};
    for (int32_t size : sizes) {
        const int k = pool_size_class(size);
        memory_pool& pool = size_class_table[k];
        const int count = 1000;
        std::vector<void*> taken(size_t(count), nullptr);
        int32_t made_after_first = 0;
        for (int round = 0; round < 12; round++) {
            std::thread taker([&] {
                for (int i = 0; i < count; i++) {
                    taken[size_t(i)] = pool_malloc(uint64_t(size));
                    memset(taken[size_t(i)], round, size_t(size));
                }
            });
            taker.join();
            for (int i = 0; i < count; i++) {
                ASSERT_EQ(static_cast<unsigned char*>(taken[size_t(i)])[size - 1], round) << size;
                pool_free(taken[size_t(i)]);
                ASSERT_LE(pool_thread_cached_blocks(k), 64) << size;
            }
            if (round == 0)
                made_after_first = pool.blocks_made;
        }
        // Slack for blocks other threads of the test binary hold in caches.
        EXPECT_LE(pool.blocks_made, made_after_first + 2 * 64 + pool.blocks_per_slab) << size;
    }
#endif
}

TEST(pool, operator_new_uses_the_pool)
{
#ifdef PBX_SYSTEM_ALLOC
    GTEST_SKIP() << "sanitizer builds keep the system operator new";
#else
    auto* v = new std::vector<int>(100);
    EXPECT_EQ(pool_size(v), 32u);
    EXPECT_EQ(pool_size(v->data()), 416u);
    delete v;
    // A request of zero bytes still gets a unique block.
    void* a = ::operator new(0);
    void* b = ::operator new(0);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(a, b);
    ::operator delete(a);
    ::operator delete(b);
#endif
}

TEST(pool, string_mutex_level_traces_pool_sites)
{
    bool saved = locking_disabled;
    locking_disabled = false;
    set_string_mutex_debug_level(1);
    void* p = pool_malloc(8);
    pool_free(p);
    const debug_mutex::trace_entry& last = string_mutex.history_entry(0);
    EXPECT_STREQ(last.trace_name, "free");
    EXPECT_EQ(last.step, 2u);
    EXPECT_STREQ(string_mutex.history_entry(1).trace_name, "release_cstring");
    EXPECT_EQ(string_mutex.history_entry(1).kind, 1);  // the assertion
    EXPECT_STREQ(string_mutex.history_entry(2).trace_name, "free");
    EXPECT_EQ(string_mutex.history_entry(2).step, 1u);
    EXPECT_STREQ(string_mutex.history_entry(3).trace_name, "malloc");
    EXPECT_STREQ(string_mutex.history_entry(4).trace_name, "get_cstring_static");
    set_string_mutex_debug_level(0);
    locking_disabled = saved;
}
