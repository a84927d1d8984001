#include "core/pool.h"

#include <malloc.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/mutex.h"

// The class table is constant-initialised, so allocations made by static
// initialisers of any file find it ready. Locking is disabled until the
// thread start, so those allocations need the string_mutex to exist neither.
static constexpr memory_pool make_class(int k)
{
    int32_t span = int32_t(1) << (6 + k);
    int32_t per_slab = span >= 8192 ? 1 : 8192 / span;
    return memory_pool{span - pool_header_size, per_slab, nullptr, nullptr, 0};
}

constinit memory_pool size_class_table[pool_class_count] = {
    make_class(0),  make_class(1),  make_class(2),  make_class(3),  make_class(4),  make_class(5),
    make_class(6),  make_class(7),  make_class(8),  make_class(9),  make_class(10), make_class(11),
    make_class(12), make_class(13), make_class(14), make_class(15), make_class(16), make_class(17),
    make_class(18), make_class(19), make_class(20),
};

std::atomic<int32_t> pool_usable_bytes{0};
std::atomic<int32_t> large_block_count{0};
std::atomic<int64_t> system_bytes_allocated{0};
std::atomic<int64_t> system_bytes_freed{0};

int pool_size_class(int64_t n)
{
    if (n <= 32)
        return 0;
    if (n > pool_largest_block_size)
        return -1;
    // block_size(k) = 2^(6+k) - 32, so the class is ceil(log2(n + 32)) - 6.
    uint64_t span = uint64_t(n) + pool_header_size;
    return 64 - __builtin_clzll(span - 1) - 6;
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

static void* system_alloc(uint64_t size)
{
    void* p = malloc(size);
    if (!p)
        out_of_memory(size);
    system_bytes_allocated.fetch_add(int64_t(size), std::memory_order_relaxed);
    return p;
}

#ifndef PBX_SYSTEM_ALLOC
static void refill(memory_pool& pool)
{
    int32_t stride = pool.block_size + pool_header_size;
    pool.blocks_made += pool.blocks_per_slab;
    pool_usable_bytes.fetch_add(pool.blocks_per_slab * pool.block_size, std::memory_order_relaxed);
    auto* slab = static_cast<unsigned char*>(system_alloc(uint64_t(pool.blocks_per_slab) * uint64_t(stride)));
    for (int32_t i = 0; i < pool.blocks_per_slab; i++) {
        auto* block = reinterpret_cast<pool_block*>(slab + size_t(i) * size_t(stride));
        block->capacity = pool.block_size;
        block->flags = 0;
        block->owner = nullptr;
        block->next_made = pool.all_blocks;
        pool.all_blocks = block;
        block->next_free = pool.free_list;
        pool.free_list = block;
    }
}
#endif

pool_block* get_cstring_static(int32_t n, str* owner)
{
    string_mutex.must_own("get_cstring_static", 1);
    int k = pool_size_class(n);
    pool_block* block;
    if (k >= 0) {
        memory_pool& pool = size_class_table[k];
#ifdef PBX_SYSTEM_ALLOC
        block = static_cast<pool_block*>(system_alloc(uint64_t(pool.block_size) + pool_header_size));
        block->next_made = nullptr;
#else
        if (!pool.free_list)
            refill(pool);
        block = pool.free_list;
        pool.free_list = block->next_free;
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
        block->next_made = nullptr;
    }
    block->next_free = nullptr;
    block->flags = 0;
    block->owner = owner;
    return block;
}

void release_cstring(pool_block* block)
{
    string_mutex.must_own("release_cstring", 1);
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
    memory_pool& pool = size_class_table[k];
    block->owner = nullptr;
    block->next_free = pool.free_list;
    pool.free_list = block;
#endif
}

static pool_block* header_of(const void* pointer)
{
    return reinterpret_cast<pool_block*>(const_cast<unsigned char*>(static_cast<const unsigned char*>(pointer)) -
                                         pool_header_size);
}

// With tracing off the assertion inside get_cstring_static and
// release_cstring checks nothing, so the raw interface does the pooled case
// itself: the class is found and the header written outside the lock, and
// the lock covers only the list push or pop. Traced, the full path runs so
// that every assertion the trace shows stays where it was.
void* pool_malloc(uint64_t size)
{
    if (size == 0 || size > uint64_t(INT32_MAX) - pool_large_rounding)
        return nullptr;
#ifndef PBX_SYSTEM_ALLOC
    if (size <= uint64_t(pool_largest_block_size) && string_mutex.level() == 0) {
        memory_pool& pool = size_class_table[pool_size_class(int64_t(size))];
        string_mutex.lock("malloc", 1);
        if (!pool.free_list)
            refill(pool);
        pool_block* block = pool.free_list;
        pool.free_list = block->next_free;
        string_mutex.unlock("malloc", 2);
        // Off the free list the block is ours alone.
        block->capacity = pool.block_size;
        block->next_free = nullptr;
        block->owner = nullptr;
        block->flags = pool_flag_pinned | pool_flag_raw;
        return block->bytes();
    }
#endif
    string_mutex.lock("malloc", 1);
    pool_block* block = get_cstring_static(int32_t(size), nullptr);
    block->flags = pool_flag_pinned | pool_flag_raw;
    string_mutex.unlock("malloc", 2);
    return block->bytes();
}

void pool_free(void* pointer)
{
    if (!pointer)
        return;
#ifndef PBX_SYSTEM_ALLOC
    pool_block* block = header_of(pointer);
    int k = pool_size_class(block->capacity);
    if (k >= 0 && string_mutex.level() == 0) {
        memory_pool& pool = size_class_table[k];
        block->owner = nullptr;
        string_mutex.lock("free", 1);
        block->next_free = pool.free_list;
        pool.free_list = block;
        string_mutex.unlock("free", 2);
        return;
    }
#endif
    string_mutex.lock("free", 1);
    release_cstring(header_of(pointer));
    string_mutex.unlock("free", 2);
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
// A refill links its slab's blocks to the head of all_blocks in address
// order, so the chain holds each slab as blocks_per_slab neighbours, the
// last of them the slab's start; nothing else reorders the chain. Free
// blocks are marked first (only they can be: a free block is the pool's
// alone while the string mutex is held), a slab whose blocks are all marked
// is taken out of the free list and the chain and given back, and the marks
// of the rest are cleared again.
static int64_t return_class_slabs(memory_pool& pool)
{
    constexpr int32_t slab_going = 16;
    for (pool_block* b = pool.free_list; b; b = b->next_free)
        b->flags |= pool_flag_marked;
    const int32_t per_slab = pool.blocks_per_slab;
    // Slabs to give back, chained through the next_made of their start.
    pool_block* doomed = nullptr;
    pool_block** link = &pool.all_blocks;
    while (*link) {
        pool_block* first = *link;
        pool_block* b = first;
        pool_block* start = first;
        bool all_free = true;
        int32_t n = 0;
        for (; n < per_slab && b; n++) {
            // An allocated block's flags may be written by its owner without
            // the mutex; the mark is never set on one, so any value read
            // here that lacks it is the right answer.
            if (!(__atomic_load_n(&b->flags, __ATOMIC_RELAXED) & pool_flag_marked))
                all_free = false;
            start = b;
            b = b->next_made;
        }
        if (n < per_slab || !all_free) {
            link = &start->next_made;
            continue;
        }
        // Its blocks are tagged for the free list rebuild below.
        for (pool_block* x = first; x != b; x = x->next_made)
            x->flags = slab_going;
        *link = b;
        start->next_made = doomed;
        doomed = start;
    }
    pool_block** free_link = &pool.free_list;
    while (*free_link) {
        pool_block* f = *free_link;
        if (f->flags == slab_going) {
            *free_link = f->next_free;
            continue;
        }
        f->flags &= ~pool_flag_marked;
        free_link = &f->next_free;
    }
    int64_t bytes = 0;
    const int64_t slab_bytes = int64_t(per_slab) * int64_t(pool.block_size + pool_header_size);
    while (doomed) {
        pool_block* next = doomed->next_made;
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
    for (memory_pool& pool : size_class_table)
        bytes += return_class_slabs(pool);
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
static void* pool_new(size_t size)
{
    void* p = pool_malloc(size ? size : 1);
    if (!p)
        out_of_memory(size);
    return p;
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
    pool_free(pointer);
}

void operator delete[](void* pointer) noexcept
{
    pool_free(pointer);
}

void operator delete(void* pointer, size_t) noexcept
{
    pool_free(pointer);
}

void operator delete[](void* pointer, size_t) noexcept
{
    pool_free(pointer);
}

void operator delete(void* pointer, const std::nothrow_t&) noexcept
{
    pool_free(pointer);
}

void operator delete[](void* pointer, const std::nothrow_t&) noexcept
{
    pool_free(pointer);
}
#endif
