#pragma once
// Pooled memory. Every allocation of the process comes from here: the global
// operator new and delete, the blocks of every str, and the raw interface
// (pool_malloc, pool_realloc, pool_free, pool_size).
//
// 82 size classes of usable size 16, 32, then 2^e + q * 2^(e-2) - 32 bytes
// for e from 6 and q = 1..4 (48, 64, 80, 96, 128, 160, ... 67108832), each
// block behind a 16-byte pool_block header; a class with no free block
// takes a slab from the system allocator. A free block keeps its link to
// the next free block in its first usable bytes (every class has at least
// 16), and the blocks of a class are found through its chain of slabs. Pooled blocks stay in their class
// until pool_return_free_slabs gives the slabs whose blocks are all free back
// to the system (after a flood, say); a block of a class past the thread
// caches (above 8160 bytes, one block per slab) leaves its chain and goes
// back to the system as soon as it is freed. Larger requests get a block of their own rounded up to a multiple of
// 32768 bytes, which goes back to the system when released.
//
// Locking: each thread keeps a small cache of free blocks per small class
// (a few kilobytes each), so most allocations and releases take no lock at
// all; the cache is refilled from and spills half of itself to the class's
// shared free list in batches, under pool_lock. pool_lock also guards the
// classes' chains and counts and is taken last: nothing is locked while it is
// held. A thread's cache goes back to the shared lists when the thread ends.
// The rings of str values have locks of their own (core/str_internal.h).
// At string_mutex debug level 1 and above the pool sites also take or assert
// the string_mutex, so that its trace shows them. The counters are written
// under pool_lock or atomically and read without it, as approximate figures.
//
// With PBX_SYSTEM_ALLOC defined (sanitizer builds) every block is a malloc of
// its own, so the sanitizers see each one; classes, capacities and pool_size
// stay the same, but no slabs are made and blocks go back to the system.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/mutex.h"
#include "core/str.h"

constexpr int pool_header_size = 16;
constexpr int pool_class_count = 82;
constexpr int32_t pool_largest_block_size = 67108832;
constexpr int32_t pool_large_rounding = 32768;

// pool_block flags
constexpr int16_t pool_flag_pinned = 1;  // a raw pointer was handed out
constexpr int16_t pool_flag_raw = 4;     // raw memory from pool_malloc
constexpr int16_t pool_flag_marked = 8;  // free, seen by pool_return_free_slabs

// The class byte of a large block, which has no class.
constexpr uint8_t pool_no_class = 0xFF;

struct pool_block {
    str* owner;        // one member of the ring using it; null when free or raw
    int32_t capacity;  // usable bytes behind the header
    int16_t flags;
    // The block's size class, written once when the block is made (carved
    // from its slab, or a large block taken) and kept for its life: a
    // release finds the class of its block, and so the thread cache that
    // takes it, by this one byte (capacity also changes within the class,
    // by pool_realloc). pool_no_class for a large block.
    uint8_t size_class;
    uint8_t spare;

    unsigned char* bytes() { return reinterpret_cast<unsigned char*>(this) + pool_header_size; }
    // The class's free list runs through the first bytes of its free
    // blocks; meaningful only while the block is free.
    pool_block* next_free() const
    {
        pool_block* next;
        memcpy(&next, reinterpret_cast<const unsigned char*>(this) + pool_header_size, sizeof next);
        return next;
    }
    void set_next_free(pool_block* next) { memcpy(bytes(), &next, sizeof next); }
};
static_assert(sizeof(pool_block) == pool_header_size, "the header is 16 bytes");
static_assert(str_block_header_size == pool_header_size, "str finds its bytes behind the header");
static_assert(offsetof(pool_block, flags) == str_block_flags_offset, "str reads the flags in place");
static_assert(str_block_pinned_flag == pool_flag_pinned, "str pins blocks with the pool's flag");
static_assert(sizeof(pool_block::flags) == 2, "str reads 16 bits of flags in place");

// A system allocation carved into the blocks of one class: this header,
// then blocks_per_slab blocks in address order. It keeps the blocks'
// alignment (a multiple of 16).
struct pool_slab {
    pool_slab* next_slab;   // the class's chain of slabs, newest first
    pool_slab** prev_link;  // the link of the chain that points here

    pool_block* block(int32_t i, int32_t stride)
    {
        return reinterpret_cast<pool_block*>(reinterpret_cast<unsigned char*>(this) + sizeof(pool_slab) +
                                             size_t(i) * size_t(stride));
    }
};
static_assert(sizeof(pool_slab) == 16, "a slab's header keeps its blocks aligned");

struct memory_pool {
    int32_t block_size;
    int32_t blocks_per_slab;
    pool_block* free_list;  // last in, first out
    pool_slab* slabs;       // every slab of the class, newest first
    int32_t blocks_made;
};

extern memory_pool size_class_table[pool_class_count];

extern std::atomic<int32_t> pool_usable_bytes;       // never decreases
extern std::atomic<int32_t> large_block_count;       // large blocks held now
extern std::atomic<int64_t> system_bytes_allocated;  // headers included
extern std::atomic<int64_t> system_bytes_freed;      // large blocks given back

// Built by the string module's static initialisation and never destroyed,
// so values destroyed at process exit still find it. At debug level 0 only
// the memory report and the dumps take it (to stop the world with
// string_lock_everything); at level 1 and above every str and pool site
// also takes or asserts it, for the trace.
extern debug_mutex& string_mutex;

// Its storage: a union, so that it is constant-initialised and never
// destroyed. The str and pool sites look at its level on every call, and
// read it here directly; through the reference above that costs one more
// load in every file but the one that defines it.
union string_mutex_holder {
    debug_mutex mutex;
    constexpr string_mutex_holder() : mutex() {}
    ~string_mutex_holder() {}
};
extern string_mutex_holder string_mutex_storage;

// True while the str and pool sites take no trace step: debug level 0 (as
// in production, answered by the first test), or locking disabled.
inline bool string_trace_off()
{
    return string_mutex_storage.mutex.level_is_zero() || locking_disabled;
}

// Stops every change to str rings and to the pool's shared lists: takes the
// string_mutex (trace name and step given), every ring lock and pool_lock.
// For the dumps, which walk every block; string_unlock_everything undoes it
// (the string_mutex with the next step).
void string_lock_everything(const char* trace_name, int step);
void string_unlock_everything(const char* trace_name, int step);
// The lock of the shared free lists, the slab chains and blocks_made (see above).
void pool_lock_shared();
void pool_unlock_shared();

// The class whose block_size is the first at least n (n <= 16 is class 0),
// or -1 when n is above the largest class.
int pool_size_class(int64_t n);

// A block of at least n usable bytes owned by owner (may be null). Needs no
// lock (at debug level 1 and above the caller holds the string_mutex).
// Never fails (the process stops with a message when the system has no
// memory left).
pool_block* get_cstring_static(int32_t n, str* owner);
// Gives a block back; as get_cstring_static for locks.
void release_cstring(pool_block* block);

// For tests: the free blocks of class k in the calling thread's cache.
int pool_thread_cached_blocks(int k);

// The common cases of the two above, inline at the str sites that take and
// give most blocks: a small class whose thread cache has a block to give (or
// room for one more). Only for callers that found the trace off
// (string_trace::off), since they assert nothing; anything else goes to the
// functions above.
namespace pool_detail {
// The usable size of class k: 16, 32, then 2^e + q * 2^(e-2) - 32 for e from
// 6 and q = 1..4 (see pool.cpp).
constexpr int32_t class_size_offset = 32;
constexpr int32_t class_usable(int k)
{
    if (k < 2)
        return k == 0 ? 16 : 32;
    int e = 6 + (k - 2) / 4;
    int q = (k - 2) % 4 + 1;
    return (int32_t(1) << e) + (int32_t(q) << (e - 2)) - class_size_offset;
}

// Every class size is a multiple of 16, so up to the largest cached class
// (8160 bytes) the class of n is the class of n rounded up to 16, read from
// a table of 511 bytes: a take or give of any block a thread caches finds
// its class by one load, packets and the commands that carry them included.
constexpr int small_class_limit = 8160;
struct small_class_table {
    // Unsigned, so that the compiler knows a class read here is never -1.
    uint8_t cls[small_class_limit / 16 + 1];
    constexpr small_class_table() : cls()
    {
        int k = 0;
        for (int i = 0; i <= small_class_limit / 16; i++) {
            while (class_usable(k) < i * 16)
                k++;
            cls[i] = uint8_t(k);
        }
    }
};
inline constexpr small_class_table small_classes;

// The class whose block_size is the first at least n (n <= 16 is class 0),
// or -1 when n is above the largest class.
inline int size_class(int64_t n)
{
    if (n <= 16)
        return 0;
    if (n <= small_class_limit)
        return small_classes.cls[(n + 15) >> 4];
    if (n > pool_largest_block_size)
        return -1;
    // With s = n + 32 - 1 and e = floor(log2 s), the class is the first
    // whose 2^e + q * 2^(e-2) is not below n + 32; the two bits below the
    // top one of s give q - 1.
    uint64_t s = uint64_t(n) + class_size_offset - 1;
    int e = 63 - __builtin_clzll(s);
    int q = int(s >> (e - 2)) & 3;
    return 2 + (e - 6) * 4 + q;
}

// The thread caches: classes up to 8160 bytes, about 16 KiB of blocks per
// class (at least 4, at most 64 blocks), a chain through next_free each.
constexpr int cached_class_count = 30;
static_assert(class_usable(cached_class_count - 1) == small_class_limit, "the caches end at 8160 usable bytes");

// A table, so that no release pays for a division.
struct cache_limit_table {
    int32_t limit[cached_class_count];
    constexpr cache_limit_table() : limit()
    {
        for (int k = 0; k < cached_class_count; k++) {
            int32_t n = 16384 / (class_usable(k) + class_size_offset);
            limit[k] = n > 64 ? 64 : n < 4 ? 4 : n;
        }
    }
};
inline constexpr cache_limit_table cache_limits;

// The class of n when it is one of the cached classes, else -1 (n < 0
// included).
inline int cached_class(int64_t n)
{
    return uint64_t(n) <= uint64_t(small_class_limit) ? small_classes.cls[(n + 15) >> 4] : -1;
}

// The usable size of each cached class, kept beside the thread's chains: a
// take gives its block the class's full capacity by one load from the
// cache it already reads, without the class table's row.
struct cached_sizes {
    int32_t of[cached_class_count];
    constexpr cached_sizes() : of()
    {
        for (int k = 0; k < cached_class_count; k++)
            of[k] = class_usable(k);
    }
};

struct thread_cache {
    // Null-terminated chains: a class's cache is empty exactly when its head
    // is null.
    pool_block* head[cached_class_count];
    // How many more blocks of the class the cache takes before it spills:
    // its limit less the blocks it holds while the cache is in use, and 0
    // before the thread's first use and after its end, so that a release
    // looks at this one count alone. One count for every class a block can
    // name (pool_no_class included): those past the cached classes stay 0,
    // so a release finds a class the cache does not take by the same look.
    int32_t room[256];
    cached_sizes block_size;
    // 0 before the thread's first use, 1 in use, 2 given back at its end.
    int8_t state;
};
static_assert(sizeof(pool_block::size_class) == 1, "a block's class indexes the 256 counts");
// Plain thread-local storage, constant-initialised and trivially
// destructible: no guard on any use.
extern constinit thread_local thread_cache cache;
}  // namespace pool_detail

namespace pool_detail {
// The thread cache's side of a take and a give, inline at every site: a
// block of n's class from the cache (null when it has none), and a block
// put into the cache (false when it takes no more of its class). A block in
// the cache or room for one means the cache is in use (state 1): both are
// none before the first use and again once the cache is given back.
inline pool_block* cache_take(int32_t n, str* owner, int16_t flags)
{
#ifndef PBX_SYSTEM_ALLOC
    int k = cached_class(n);
    pool_block* block;
    if (k >= 0 && (block = cache.head[k]) != nullptr) {
        cache.head[k] = block->next_free();
        cache.room[k]++;
        block->capacity = cache.block_size.of[k];
        __atomic_store_n(&block->flags, flags, __ATOMIC_RELAXED);
        __atomic_store_n(&block->owner, owner, __ATOMIC_RELAXED);
        return block;
    }
#else
    (void)n, (void)owner, (void)flags;
#endif
    return nullptr;
}

// The give in two steps, for a caller that must know whether the cache
// takes the block before it lets the block go: the class whose cache has
// room for it (-1 when none), then the block put there.
inline int cache_room_class(const pool_block* block)
{
#ifndef PBX_SYSTEM_ALLOC
    const int k = block->size_class;
    return cache.room[k] > 0 ? k : -1;
#else
    (void)block;
    return -1;
#endif
}

// The block's owner already null (a value alone in its ring cleared it as
// it let the block go).
inline void cache_put_unowned(pool_block* block, int k)
{
#ifndef PBX_SYSTEM_ALLOC
    block->set_next_free(cache.head[k]);
    cache.head[k] = block;
    cache.room[k]--;
#else
    (void)block, (void)k;
#endif
}

inline void cache_put(pool_block* block, int k)
{
#ifndef PBX_SYSTEM_ALLOC
    __atomic_store_n(&block->owner, static_cast<str*>(nullptr), __ATOMIC_RELAXED);
#endif
    cache_put_unowned(block, k);
}

inline bool cache_give(pool_block* block)
{
    int k = cache_room_class(block);
    if (k < 0)
        return false;
    cache_put(block, k);
    return true;
}
}  // namespace pool_detail

inline pool_block* pool_take_untraced(int32_t n, str* owner)
{
    if (pool_block* block = pool_detail::cache_take(n, owner, 0))
        return block;
    return get_cstring_static(n, owner);
}

inline void pool_give_untraced(pool_block* block)
{
    if (!pool_detail::cache_give(block))
        release_cstring(block);
}

// Raw memory of at least size bytes; null for 0 and for sizes of 2 GiB or
// more, which lie outside the allocator's range.
void* pool_malloc(uint64_t size);
// Null is ignored.
void pool_free(void* pointer);
// Null acts as pool_malloc, size 0 as pool_free (gives null). Within the
// block's class the block stays and its capacity becomes size.
void* pool_realloc(void* pointer, uint64_t size);
// The capacity of the block behind the pointer; 0 for null.
unsigned pool_size(const void* pointer);

// Gives every slab whose blocks are all free back to the system allocator,
// and the system allocator's free memory back to the system (malloc_trim).
// The calling thread's cache goes back to the shared lists first; blocks in
// other threads' caches keep their slabs. The bytes of the slabs given back.
// Walks every block of every class under pool_lock, so it is for rare calls
// (a minute after a flood), not a loop.
int64_t pool_return_free_slabs();

void set_string_mutex_debug_level(unsigned level);
