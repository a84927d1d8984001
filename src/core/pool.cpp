#include "core/pool.h"

#include <malloc.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/mutex.h"
#include "core/word_lock.h"

// The class table, pool_lock and the thread caches are constant-initialised,
// so allocations made by static initialisers of any file find them ready.
//
// A block's usable size is 16 or 32 bytes for the two smallest classes,
// then four steps per doubling: 2^e + q * 2^(e-2) - 32, q = 1..4, for e
// from 6. Every size is a multiple of 16, and so is the header and a slab's
// own header, so every block's bytes keep the alignment operator new
// promises. A request wastes at most a fifth of its block, where whole
// doublings wasted up to half; the many short values get a 16-byte class of
// their own. The "- 32" keeps the sizes of the times when the header was 32
// bytes: the classes were tuned to the values that fill them.
using pool_detail::cache;
using pool_detail::cache_limits;
using pool_detail::cached_class_count;
using pool_detail::class_size_offset;
using pool_detail::class_usable;
using pool_detail::size_class;

static constexpr int32_t class_span(int k)
{
    return class_usable(k) + pool_header_size;
}

// A slab is about 8 KiB: as many blocks as fit, at least one.
constexpr int32_t slab_target = 8192;

static constexpr memory_pool make_class(int k)
{
    int32_t span = class_span(k);
    int32_t per_slab = span >= slab_target ? 1 : slab_target / span;
    return memory_pool{class_usable(k), per_slab, nullptr, nullptr, 0};
}

#define POOL_CLASS_ROW(k)                                                                                   \
    make_class(k), make_class(k + 1), make_class(k + 2), make_class(k + 3), make_class(k + 4), make_class(k + 5), \
        make_class(k + 6), make_class(k + 7)
constinit memory_pool size_class_table[pool_class_count] = {
    POOL_CLASS_ROW(0),  POOL_CLASS_ROW(8),  POOL_CLASS_ROW(16), POOL_CLASS_ROW(24), POOL_CLASS_ROW(32),
    POOL_CLASS_ROW(40), POOL_CLASS_ROW(48), POOL_CLASS_ROW(56), POOL_CLASS_ROW(64), POOL_CLASS_ROW(72),
    make_class(80),     make_class(81),
};
#undef POOL_CLASS_ROW
static_assert(class_usable(pool_class_count - 1) == pool_largest_block_size,
              "the last class is the largest pooled block");

std::atomic<int32_t> pool_usable_bytes{0};
std::atomic<int32_t> large_block_count{0};
std::atomic<int64_t> system_bytes_allocated{0};
std::atomic<int64_t> system_bytes_freed{0};

int pool_size_class(int64_t n)
{
    return size_class(n);
}

[[noreturn]] static void out_of_memory(uint64_t size)
{
    char line[96];
    int len = snprintf(line, sizeof line, "Out of memory: the system could not supply %llu bytes\n",
                       (unsigned long long)size);
    if (len > 0 && write(2, line, size_t(len)) < 0) {
        // Nothing more can be done about a failing standard error.
    }
    abort();
}

// glibc raises its mmap threshold to the size of each mmapped block that is
// freed (up to 32 MiB), after which large blocks come from the heap, whose
// free middle it keeps: a fixed threshold keeps every block above it
// mmapped, so that a large request's memory goes back to the system as soon
// as it is freed.
static void fix_mmap_threshold()
{
    static const bool fixed = [] { return mallopt(M_MMAP_THRESHOLD, 256 * 1024) == 1; }();
    (void)fixed;
}

static void* system_alloc(uint64_t size)
{
    fix_mmap_threshold();
    void* p = malloc(size);
    if (!p)
        out_of_memory(size);
    system_bytes_allocated.fetch_add(int64_t(size), std::memory_order_relaxed);
    return p;
}

static word_lock pool_lock;

void pool_lock_shared()
{
    pool_lock.lock();
}

void pool_unlock_shared()
{
    pool_lock.unlock();
}

#ifndef PBX_SYSTEM_ALLOC
// Under pool_lock.
static void refill(memory_pool& pool)
{
    int32_t stride = pool.block_size + pool_header_size;
    pool.blocks_made += pool.blocks_per_slab;
    pool_usable_bytes.fetch_add(pool.blocks_per_slab * pool.block_size, std::memory_order_relaxed);
    auto* slab = static_cast<pool_slab*>(
        system_alloc(sizeof(pool_slab) + uint64_t(pool.blocks_per_slab) * uint64_t(stride)));
    slab->next_slab = pool.slabs;
    slab->prev_link = &pool.slabs;
    if (pool.slabs)
        pool.slabs->prev_link = &slab->next_slab;
    pool.slabs = slab;
    for (int32_t i = 0; i < pool.blocks_per_slab; i++) {
        pool_block* block = slab->block(i, stride);
        block->capacity = pool.block_size;
        block->flags = 0;
        block->size_class = uint8_t(&pool - size_class_table);
        block->spare = 0;
        block->owner = nullptr;
        block->set_next_free(pool.free_list);
        pool.free_list = block;
    }
}

// The thread caches. Classes up to 8160 bytes are cached, about 16 KiB of
// blocks per class (at least 4, at most 64 blocks). A cache is a chain
// through next_free in the order of the shared list, so a batch moves as one
// piece and blocks still come out last in, first out. The cache is trivially
// destructible (plain thread-local storage, no guard on each use); a second
// thread-local object, made on first use, gives the cache back when the
// thread ends and marks it retired, after which the thread uses the shared
// lists directly.
// (The class limits and the cache itself are declared in pool.h.)
static inline int32_t cache_limit(int k)
{
    return cache_limits.limit[k];
}

// The blocks of class k in the thread's cache: none unless it is in use.
static inline int32_t cached_count(int k)
{
    return pool_detail::cache.state == 1 ? cache_limit(k) - pool_detail::cache.room[k] : 0;
}

constinit thread_local pool_detail::thread_cache pool_detail::cache = {};

namespace {

// Moves the first n blocks of the chain at from (which holds at least n)
// to the front of the chain at to.
void move_front(pool_block*& from, pool_block*& to, int32_t n)
{
    if (n <= 0)
        return;
    pool_block* first = from;
    pool_block* last = first;
    for (int32_t i = 1; i < n; i++)
        last = last->next_free();
    from = last->next_free();
    last->set_next_free(to);
    to = first;
}

// The thread's cache of class k, whole, back to the shared list. Its blocks
// go in front, the cache's own order kept; a cache in use stays in use,
// empty.
void give_back_class(int k)
{
    const int32_t count = cached_count(k);
    if (count == 0)
        return;
    pool_lock.lock();
    move_front(cache.head[k], size_class_table[k].free_list, count);
    pool_lock.unlock();
    cache.room[k] = cache_limit(k);
}

void give_back_cache()
{
    for (int k = 0; k < cached_class_count; k++)
        give_back_class(k);
}

struct cache_keeper {
    ~cache_keeper()
    {
        give_back_cache();
        for (int k = 0; k < cached_class_count; k++)
            cache.room[k] = 0;
        cache.state = 2;
    }
};

// True when the calling thread may use its cache; makes its keeper on the
// first call.
inline bool cache_usable()
{
    if (__builtin_expect(cache.state == 1, 1))
        return true;
    if (cache.state == 2)
        return false;
    cache.state = 1;
    for (int k = 0; k < cached_class_count; k++)
        cache.room[k] = cache_limit(k);
    static thread_local cache_keeper keeper;
    (void)&keeper;
    return cache.state == 1;
}

// A block of class k off the shared list (refilled when empty).
pool_block* take_shared(int k)
{
    memory_pool& pool = size_class_table[k];
    pool_lock.lock();
    if (!pool.free_list)
        refill(pool);
    pool_block* block = pool.free_list;
    pool.free_list = block->next_free();
    pool_lock.unlock();
    return block;
}

// Under pool_lock: takes the slab out of its class's chain.
void unlink_slab(pool_slab* slab)
{
    *slab->prev_link = slab->next_slab;
    if (slab->next_slab)
        slab->next_slab->prev_link = slab->prev_link;
}

// A block of a class past the caches is alone in its slab (8 KiB and more):
// the slab goes straight back to the system allocator instead of waiting
// on the class's free list, where only a block of the same class could
// reuse it. A container that grows through these classes by doubling would
// otherwise leave each smaller buffer standing idle, and the system
// allocator hands the memory to the next slab of any class.
void return_single_slab(pool_block* block, int k)
{
    memory_pool& pool = size_class_table[k];
    const int64_t slab_bytes = int64_t(sizeof(pool_slab)) + pool.block_size + pool_header_size;
    auto* slab = reinterpret_cast<pool_slab*>(reinterpret_cast<unsigned char*>(block) - sizeof(pool_slab));
    pool_lock.lock();
    // Not a block of this class's slabs: left alone, never freed under a
    // wrong size.
    const bool ours = slab->prev_link && *slab->prev_link == slab;
    if (ours) {
        unlink_slab(slab);
        pool.blocks_made--;
    }
    pool_lock.unlock();
    if (!ours)
        return;
    system_bytes_freed.fetch_add(slab_bytes, std::memory_order_relaxed);
    free(slab);
}

void give_shared(pool_block* block, int k)
{
    memory_pool& pool = size_class_table[k];
    if (k >= cached_class_count && pool.blocks_per_slab == 1) {
        return_single_slab(block, k);
        return;
    }
    pool_lock.lock();
    block->set_next_free(pool.free_list);
    pool.free_list = block;
    pool_lock.unlock();
}

// A free block of class k: from the cache, which takes half its limit from
// the shared list (a slab made first when that is empty) when it ran out.
pool_block* take_pooled(int k)
{
    if (k >= cached_class_count || !cache_usable())
        return take_shared(k);
    if (!cache.head[k]) {
        memory_pool& pool = size_class_table[k];
        pool_lock.lock();
        if (!pool.free_list)
            refill(pool);
        int32_t n = 0;
        for (pool_block* b = pool.free_list; b && n < cache_limit(k) / 2; b = b->next_free())
            n++;
        move_front(pool.free_list, cache.head[k], n);
        pool_lock.unlock();
        cache.room[k] -= n;
    }
    pool_block* block = cache.head[k];
    cache.head[k] = block->next_free();
    cache.room[k]++;
    return block;
}

// Back to the cache; a full cache keeps its newest half and gives the older
// half to the shared list.
void give_pooled(pool_block* block, int k)
{
    if (k >= cached_class_count || !cache_usable()) {
        give_shared(block, k);
        return;
    }
    block->set_next_free(cache.head[k]);
    cache.head[k] = block;
    if (cache.room[k]-- > 0)
        return;
    const int32_t count = cache_limit(k) + 1;
    int32_t keep = count / 2;
    pool_block* last_kept = cache.head[k];
    for (int32_t i = 1; i < keep; i++)
        last_kept = last_kept->next_free();
    pool_lock.lock();
    pool_block* older = last_kept->next_free();
    move_front(older, size_class_table[k].free_list, count - keep);
    last_kept->set_next_free(older);
    pool_lock.unlock();
    cache.room[k] = cache_limit(k) - keep;
}
}  // namespace
#endif

int pool_thread_cached_blocks(int k)
{
#ifndef PBX_SYSTEM_ALLOC
    return k >= 0 && k < cached_class_count ? cached_count(k) : 0;
#else
    (void)k;
    return 0;
#endif
}

// A block of at least n bytes with its header set for owner; raw marks
// memory for pool_malloc.
[[gnu::noinline]] static pool_block* take_block_general(int32_t n, str* owner, int16_t flags)
{
    int k = pool_size_class(n);
    pool_block* block;
    if (k >= 0) {
        memory_pool& pool = size_class_table[k];
#ifdef PBX_SYSTEM_ALLOC
        block = static_cast<pool_block*>(system_alloc(uint64_t(pool.block_size) + pool_header_size));
        block->size_class = uint8_t(k);
        block->spare = 0;
#else
        block = take_pooled(k);
#endif
        block->capacity = pool.block_size;
    } else {
        large_block_count.fetch_add(1, std::memory_order_relaxed);
        int64_t rounded = (int64_t(n) + pool_large_rounding - 1) / pool_large_rounding * pool_large_rounding;
        if (rounded > INT32_MAX)
            out_of_memory(uint64_t(rounded));
        pool_usable_bytes.fetch_add(int32_t(rounded), std::memory_order_relaxed);
        block = static_cast<pool_block*>(system_alloc(uint64_t(rounded) + pool_header_size));
        block->capacity = int32_t(rounded);
        block->size_class = pool_no_class;
        block->spare = 0;
    }
    // The dumps read flags and owner of blocks in use while holding every
    // lock but none of the taker's.
    __atomic_store_n(&block->flags, flags, __ATOMIC_RELAXED);
    __atomic_store_n(&block->owner, owner, __ATOMIC_RELAXED);
    return block;
}

[[gnu::noinline]] static void give_block_general(pool_block* block)
{
    int k = pool_size_class(block->capacity);
    if (k < 0) {
        system_bytes_freed.fetch_add(int64_t(block->capacity) + pool_header_size, std::memory_order_relaxed);
        large_block_count.fetch_sub(1, std::memory_order_relaxed);
        free(block);
        return;
    }
#ifdef PBX_SYSTEM_ALLOC
    system_bytes_freed.fetch_add(int64_t(size_class_table[k].block_size) + pool_header_size,
                                 std::memory_order_relaxed);
    free(block);
#else
    __atomic_store_n(&block->owner, static_cast<str*>(nullptr), __ATOMIC_RELAXED);
    give_pooled(block, k);
#endif
}

// The common case of both, inline: a small class whose thread cache has a
// block to give (or room for one more), as take_pooled and give_pooled do it.
static inline pool_block* take_block(int32_t n, str* owner, int16_t flags)
{
    if (pool_block* block = pool_detail::cache_take(n, owner, flags))
        return block;
    return take_block_general(n, owner, flags);
}

static inline void give_block(pool_block* block)
{
    if (!pool_detail::cache_give(block))
        give_block_general(block);
}

pool_block* get_cstring_static(int32_t n, str* owner)
{
    string_mutex.must_own("get_cstring_static", 1);
    return take_block(n, owner, 0);
}

void release_cstring(pool_block* block)
{
    string_mutex.must_own("release_cstring", 1);
    give_block(block);
}

static pool_block* header_of(const void* pointer)
{
    return reinterpret_cast<pool_block*>(const_cast<unsigned char*>(static_cast<const unsigned char*>(pointer)) -
                                         pool_header_size);
}

// Untraced, the raw interface takes no lock but the pool's own (and that
// rarely, see the caches). Traced, it takes the string_mutex around the
// same work so that the trace shows every site.
// Both inline into operator new and delete too, which are most of their
// calls.
[[gnu::noinline]] static void* malloc_traced(uint64_t size)
{
    string_mutex.lock("malloc", 1);
    pool_block* block = get_cstring_static(int32_t(size), nullptr);
    block->flags = pool_flag_pinned | pool_flag_raw;
    string_mutex.unlock("malloc", 2);
    return block->bytes();
}

[[gnu::always_inline]] static inline void* malloc_inline(uint64_t size)
{
    if (size == 0 || size > uint64_t(INT32_MAX) - pool_large_rounding)
        return nullptr;
    if (__builtin_expect(string_trace_off(), 1))
        return take_block(int32_t(size), nullptr, pool_flag_pinned | pool_flag_raw)->bytes();
    return malloc_traced(size);
}

[[gnu::noinline]] static void free_traced(void* pointer)
{
    string_mutex.lock("free", 1);
    release_cstring(header_of(pointer));
    string_mutex.unlock("free", 2);
}

[[gnu::always_inline]] static inline void free_inline(void* pointer)
{
    if (!pointer)
        return;
    if (__builtin_expect(string_trace_off(), 1)) {
        give_block(header_of(pointer));
        return;
    }
    free_traced(pointer);
}

void* pool_malloc(uint64_t size)
{
    return malloc_inline(size);
}

void pool_free(void* pointer)
{
    free_inline(pointer);
}

void* pool_realloc(void* pointer, uint64_t size)
{
    if (!pointer)
        return pool_malloc(size);
    if (size == 0) {
        pool_free(pointer);
        return nullptr;
    }
    // The caller owns the block, so its header is read and written without
    // the lock.
    pool_block* block = header_of(pointer);
    int k = pool_size_class(block->capacity);
    if (k >= 0 && size <= uint64_t(pool_largest_block_size) && pool_size_class(int64_t(size)) == k) {
        block->capacity = int32_t(size);
        return pointer;
    }
    void* moved = pool_malloc(size);
    if (!moved)
        return nullptr;
    uint64_t keep = block->capacity > 0 ? uint64_t(block->capacity) : 0;
    if (size < keep)
        keep = size;
    if (keep > 0)
        memcpy(moved, pointer, keep);
    pool_free(pointer);
    return moved;
}

unsigned pool_size(const void* pointer)
{
    if (!pointer)
        return 0;
    return unsigned(header_of(pointer)->capacity);
}

#ifndef PBX_SYSTEM_ALLOC
// Free blocks are marked first (only they can be: a block on the shared
// free list is the pool's alone while pool_lock is held), a slab whose
// blocks are all marked is taken out of the free list and the chain and
// given back, and the marks of the rest are cleared again.
static int64_t return_class_slabs(memory_pool& pool)
{
    constexpr int16_t slab_going = 16;
    for (pool_block* b = pool.free_list; b; b = b->next_free())
        b->flags |= pool_flag_marked;
    const int32_t per_slab = pool.blocks_per_slab;
    const int32_t stride = pool.block_size + pool_header_size;
    // Slabs to give back, chained through their next_slab.
    pool_slab* doomed = nullptr;
    pool_slab** link = &pool.slabs;
    while (*link) {
        pool_slab* slab = *link;
        bool all_free = true;
        for (int32_t i = 0; i < per_slab && all_free; i++) {
            // An allocated block's flags may be written by its owner without
            // the mutex; the mark is never set on one, so any value read
            // here that lacks it is the right answer.
            if (!(__atomic_load_n(&slab->block(i, stride)->flags, __ATOMIC_RELAXED) & pool_flag_marked))
                all_free = false;
        }
        if (!all_free) {
            link = &slab->next_slab;
            continue;
        }
        // Its blocks are tagged for the free list rebuild below.
        for (int32_t i = 0; i < per_slab; i++)
            slab->block(i, stride)->flags = slab_going;
        unlink_slab(slab);
        slab->next_slab = doomed;
        doomed = slab;
    }
    pool_block* kept = nullptr;
    pool_block* kept_last = nullptr;
    for (pool_block* f = pool.free_list; f;) {
        pool_block* next = f->next_free();
        if (f->flags != slab_going) {
            f->flags &= ~pool_flag_marked;
            if (kept_last)
                kept_last->set_next_free(f);
            else
                kept = f;
            kept_last = f;
        }
        f = next;
    }
    if (kept_last)
        kept_last->set_next_free(nullptr);
    pool.free_list = kept;
    int64_t bytes = 0;
    const int64_t slab_bytes = int64_t(sizeof(pool_slab)) + int64_t(per_slab) * int64_t(stride);
    while (doomed) {
        pool_slab* next = doomed->next_slab;
        free(doomed);
        bytes += slab_bytes;
        pool.blocks_made -= per_slab;
        doomed = next;
    }
    return bytes;
}
#endif

int64_t pool_return_free_slabs()
{
    int64_t bytes = 0;
#ifndef PBX_SYSTEM_ALLOC
    string_mutex.lock("pool_return_free_slabs", 1);
    give_back_cache();
    pool_lock.lock();
    for (memory_pool& pool : size_class_table)
        bytes += return_class_slabs(pool);
    pool_lock.unlock();
    string_mutex.unlock("pool_return_free_slabs", 2);
    system_bytes_freed.fetch_add(bytes, std::memory_order_relaxed);
#endif
    malloc_trim(0);
    return bytes;
}

void set_string_mutex_debug_level(unsigned level)
{
    string_mutex.set_debug_level(level);
}

// Every allocation of the process goes to the pools, except in sanitizer
// builds, where the system allocator (and the sanitizer's own operator new)
// must see each one. A request of 0 bytes still gets a block of its own:
// operator new must return a unique, non-null pointer.
#ifndef PBX_SYSTEM_ALLOC
[[gnu::noinline]] static void* pool_new_general(size_t size)
{
    void* p = malloc_inline(size ? size : 1);
    if (!p)
        out_of_memory(size);
    return p;
}

// The common case, untraced and in range, keeps nothing across a call, so
// that it saves no register; the rest goes the general way.
[[gnu::always_inline]] static inline void* pool_new(size_t size)
{
    const uint64_t n = size ? size : 1;
    if (n <= uint64_t(INT32_MAX) - pool_large_rounding && __builtin_expect(string_trace_off(), 1))
        return take_block(int32_t(n), nullptr, pool_flag_pinned | pool_flag_raw)->bytes();
    return pool_new_general(size);
}

void* operator new(size_t size)
{
    return pool_new(size);
}

void* operator new[](size_t size)
{
    return pool_new(size);
}

void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    return pool_malloc(size ? size : 1);
}

void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    return pool_malloc(size ? size : 1);
}

void operator delete(void* pointer) noexcept
{
    free_inline(pointer);
}

void operator delete[](void* pointer) noexcept
{
    free_inline(pointer);
}

void operator delete(void* pointer, size_t) noexcept
{
    free_inline(pointer);
}

void operator delete[](void* pointer, size_t) noexcept
{
    free_inline(pointer);
}

void operator delete(void* pointer, const std::nothrow_t&) noexcept
{
    free_inline(pointer);
}

void operator delete[](void* pointer, const std::nothrow_t&) noexcept
{
    free_inline(pointer);
}
#endif
