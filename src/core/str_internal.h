#pragma once
// Internals of str shared by the files that implement it; nothing outside
// src/core/str*.cpp includes this but the core builders that write in place
// through writable_in_place (tlv_message.cpp).
#include <cstring>

#include "core/decimal_text.h"
#include "core/mutex.h"
#include "core/word_lock.h"
#include "core/pool.h"
#include "core/str.h"

// The ring locks: a ring belongs to one block, so changes to it need only
// the lock of that block's stripe. Stripes are picked by a hash of the
// block's address; each lock has a cache line of its own.
constexpr int ring_lock_count = 256;

struct alignas(64) ring_lock_slot {
    word_lock lock;
};
extern ring_lock_slot ring_locks[ring_lock_count];

// The string_mutex of the trace: at debug level 1 and above every str site
// also takes (or asserts) it, with its trace name and step, outside the ring
// locks. The level is looked at once per operation, so a lock and its
// unlock agree even when the level changes in between.
struct string_trace {
    // The level first: it is 0 in production, and that answers at once.
    bool on = !string_trace_off();

    // As !on, looked at once by a fast path that takes no trace step at all.
    static bool off() { return string_trace_off(); }

    void lock(const char* trace_name, int step) const
    {
        if (on)
            string_mutex.lock(trace_name, step);
    }
    void unlock(const char* trace_name, int step) const
    {
        if (on)
            string_mutex.unlock(trace_name, step);
    }
    void must_own(const char* trace_name, int step) const
    {
        if (on)
            string_mutex.must_own(trace_name, step);
    }
};

struct str_internal {
    // Target of writes of zero bytes into a value without a block.
    static unsigned char scratch_byte;

    static pool_block* load_block(const str& s) { return __atomic_load_n(&s.block, __ATOMIC_RELAXED); }

    // A block from the pool and back: untraced through the inline common
    // case (the assertion of the string_mutex asserts nothing then).
    static pool_block* new_block(int32_t n, str* owner)
    {
        return string_trace::off() ? pool_take_untraced(n, owner) : get_cstring_static(n, owner);
    }
    static void give_back(pool_block* b)
    {
        if (string_trace::off())
            pool_give_untraced(b);
        else
            release_cstring(b);
    }

    // The general path of str::writable (n not negative): traced, shared,
    // without a block or without room.
    static unsigned char* make_writable(str& s, int n);
    static void store_block(const str& s, pool_block* b) { __atomic_store_n(&s.block, b, __ATOMIC_RELAXED); }

    // The common case of str::writable (n not negative), inline for a
    // builder that keeps its arguments across it: a value alone in its
    // block with room grows in place, untraced. Null otherwise, with the
    // value untouched (str::writable then does the rest).
    static unsigned char* writable_in_place(str& s, int n)
    {
        pool_block* b = load_block(s);
        if (b && string_trace::off() && __atomic_load_n(&s.next, __ATOMIC_ACQUIRE) == &s &&
            int64_t(s.end) + n <= b->capacity) {
            s.end += n;
            return b->bytes() + s.end - n;
        }
        return nullptr;
    }

    // For reports and tests: the block of a value (null when none).
    static pool_block* block_of(const str& s) { return load_block(s); }
    static int start_of(const str& s) { return s.start; }

    // The bytes of the view without pinning the block.
    static const unsigned char* bytes_of(const str& s) { return s.view(); }

    // The 8 bits of the block's address just above its 16-byte alignment
    // pick the stripe, shifted straight to the byte offset of its slot: two
    // instructions on every ring change. Blocks lie side by side in their
    // slabs, so neighbours (the blocks one thread takes one after another)
    // get different stripes, and only blocks a multiple of 4 KiB apart
    // share one.
    static word_lock* lock_of(const pool_block* b)
    {
        static_assert(sizeof(ring_lock_slot) == 64 && ring_lock_count == 256, "the offset is 8 bits times 64");
        auto* slots = reinterpret_cast<unsigned char*>(ring_locks);
        return &reinterpret_cast<ring_lock_slot*>(slots + ((reinterpret_cast<uintptr_t>(b) << 2) & 0x3FC0u))->lock;
    }

    // Takes the ring lock of s's block as it stands once the lock is held:
    // compress, run by another member's thread under the ring's lock, may
    // move s to another block until then. Null (nothing held) when s has no
    // block; s's own thread alone can give it one.
    static word_lock* lock_ring(const str& s)
    {
        pool_block* b = load_block(s);
        while (b) {
            word_lock* l = lock_of(b);
            l->lock();
            pool_block* now = load_block(s);
            if (now == b || (now && lock_of(now) == l))
                return l;
            l->unlock();
            b = now;
        }
        return nullptr;
    }

    // Cuts the view of a value that no other thread can reach yet (a fresh
    // local that shares its block with nobody) to its first n bytes.
    static void set_end_unshared(str& s, int n)
    {
        s.end = s.start + n;
        if (n == 0 && s.block) {
            s.clear();
        }
    }

    // Narrows the view of s to [from, to) of its current view, under the
    // ring's lock since compress may rewrite it.
    static void narrow(str& s, int from, int to)
    {
        string_trace trace;
        trace.lock("operator=", 1);
        word_lock* l = trace.on || !is_alone(s) ? lock_ring(s) : nullptr;
        int32_t base = s.start;
        s.start = base + from;
        s.end = base + to;
        if (l)
            l->unlock();
        trace.unlock("operator=", 2);
    }

    // Gives s the view [from, to) of source's view when s views source's
    // block already: one block, one ring, whose lock guards both values (a
    // compress run by another member may move them meanwhile, keeping
    // their lengths). False, nothing done, when s views another block or
    // none; s may be source itself.
    static bool move_view_within_block(str& s, const str& source, int from, int to)
    {
        pool_block* b = load_block(s);
        if (!b || b != load_block(source))
            return false;
        if (string_trace::off()) {
            // Untraced, the ring's lock free at once: here. source views b
            // still when it did under the lock (another member's compress
            // may have moved the ring meanwhile; s then takes source's view
            // the general way, as from another block).
            if (word_lock* l = try_lock_ring(s, b)) {
                const bool moved = source.block == b;
                if (moved) {
                    const int32_t base = source.start;
                    s.start = base + from;
                    s.end = base + to;
                }
                l->unlock();
                return moved;
            }
        }
        return move_view_general(s, source, from, to);
    }
    [[gnu::noinline]] static bool move_view_general(str& s, const str& source, int from, int to)
    {
        string_trace trace;
        trace.lock("operator=", 1);
        bool moved = false;
        if (word_lock* l = lock_ring(s)) {
            if (s.block == source.block) {
                const int32_t base = source.start;
                s.start = base + from;
                s.end = base + to;
                moved = true;
            }
            l->unlock();
        }
        trace.unlock("operator=", 2);
        return moved;
    }

    // next is written atomically everywhere: a value alone in its ring
    // reads its own next without a lock (is_alone). The store that leaves a
    // member alone comes last and releases everything written to it before.
    static void set_next(const str& s, str* n) { __atomic_store_n(&s.next, n, __ATOMIC_RELAXED); }

    // True when s has a block and is the only member of its ring. Only s's
    // own thread can then reach it (joining a ring goes through one of its
    // members, and reading s while it is written is the caller's fault), so
    // that thread may change it without the ring's lock. Everything other
    // threads wrote to s while it shared its ring is seen (acquire).
    static bool is_alone(const str& s)
    {
        return load_block(s) && __atomic_load_n(&s.next, __ATOMIC_ACQUIRE) == &s;
    }

    // The block's owner goes from s to to (null when it is given back) by
    // compare-and-swap: the dumps mark the owner of each block they walk,
    // and a value alone in its ring that finds its block marked waits for
    // the ring's lock (which the dump holds) instead.
    static bool swap_owner(pool_block* b, const str* s, str* to)
    {
        str* expected = const_cast<str*>(s);
        return __atomic_compare_exchange_n(&b->owner, &expected, to, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
    }

    // Gives the block of s back without a lock when s is alone in its ring
    // and no dump holds the block; false (nothing done) otherwise.
    static bool leave_alone(const str& s)
    {
        if (!is_alone(s))
            return false;
        pool_block* b = load_block(s);
        if (!swap_owner(b, &s, nullptr))
            return false;
        give_back(b);
        store_block(s, nullptr);
        s.start = s.end = 0;
        return true;
    }

    // s, without a block, takes the block and view of other, alone in its
    // ring, without a lock; false (nothing done) when other is not alone or
    // a dump holds its block.
    static bool take_alone(str& s, str& other)
    {
        if (!is_alone(other))
            return false;
        pool_block* b = load_block(other);
        if (!swap_owner(b, &other, &s))
            return false;
        store_block(s, b);
        s.start = other.start;
        s.end = other.end;
        store_block(other, nullptr);
        other.start = other.end = 0;
        return true;
    }

    // Inserts s into source's ring directly after source, sharing its block
    // and view. The ring's lock is held; s is a ring of itself without a
    // block.
    static void link_after_nolock(const str& s, const str& source)
    {
        if (source.block) {
            link_after_block_nolock(s, source, source.block);
            return;
        }
        s.start = source.start;
        s.end = source.end;
    }
    // The same when source's block b is known (read under the lock).
    static void link_after_block_nolock(const str& s, const str& source, pool_block* b)
    {
        str* after = source.next;
        store_block(s, b);
        set_next(s, after);
        s.prev = const_cast<str*>(&source);
        after->prev = const_cast<str*>(&s);
        set_next(source, const_cast<str*>(&s));
        s.start = source.start;
        s.end = source.end;
    }

    // Leaves the ring: gives the block back when alone, else hands the
    // ownership to the next member and lets the rest move to a smaller
    // block. The ring's lock is held (held), and other (may be null) is
    // another ring lock the caller holds. The rest moves before s is
    // unlinked, so that a member left alone sees the move done once it sees
    // itself alone.
    static void leave_nolock(const str& s, word_lock* held, word_lock* other)
    {
        if (!s.block)
            return;
        if (s.next == &s) {
            give_back(s.block);
        } else {
            str* rest = s.next;
            // Judged before the ownership passes on: compress_may_pay looks
            // at the block's owner as it stands.
            const bool may_pay = may_move(s.block) && (!string_trace::off() || compress_may_pay(s, *rest, s.block));
            __atomic_store_n(&s.block->owner, rest, __ATOMIC_RELAXED);
            // The rest's new block's lock stays held until s is unlinked:
            // from the move on, other threads reach the ring through it.
            // Most shared blocks are pinned (a received message is read
            // through its bytes), and a pinned block never moves; most of
            // the rest are too small to move or still too wide: both are
            // looked at here, without the call (traced, compress asserts
            // the string_mutex first, so it is always called then).
            word_lock* taken = may_pay ? compress(rest, &s, held, other) : nullptr;
            str* before = s.prev;
            rest->prev = before;
            __atomic_store_n(&before->next, rest, __ATOMIC_RELEASE);
            set_next(s, const_cast<str*>(&s));
            s.prev = const_cast<str*>(&s);
            if (taken)
                taken->unlock();
        }
        store_block(s, nullptr);
        s.start = s.end = 0;
    }

    // The common ends of a value, untraced, without the general path: alone
    // in its ring (the block goes back), or one of several members of a ring
    // whose lock is free at once; when the rest may move to a smaller block,
    // that is tried under the lock already held. False, nothing done, for
    // anything else, which goes the general way. Once out of its ring no
    // other thread reaches s; its own fields are left as they were, or
    // emptied (a value that lives on resets them). Assignment leaves a ring
    // whose rest may move the general way (moving is false): the call here
    // would cost its common path more than it saves.
    template <bool moving = true>
    [[gnu::always_inline]] static bool leave_untraced(const str& s)
    {
        // Alone first, then the block: until s is seen alone, a member
        // leaving its ring may still move s to another block and free this
        // one; once alone, its block is its own.
        // A block the thread's cache does not take goes back the general
        // way: so the common ends make no call.
        if (__atomic_load_n(&s.next, __ATOMIC_ACQUIRE) == &s) {
            pool_block* b = load_block(s);
            const int k = pool_detail::cache_room_class(b);
            if (k < 0 || !swap_owner(b, &s, nullptr))
                return false;
            pool_detail::cache_put_unowned(b, k);
            return true;
        }
        // The ring's fields only once the lock is seen to be its own: until
        // then another member's compress may have moved s to a block whose
        // lock guards them.
        pool_block* b = load_block(s);
        word_lock* l = try_lock_ring(s, b);
        if (!l)
            return false;
        str* rest = s.next;
        if (rest == &s) {
            l->unlock();
            return false;
        }
        if (may_move(b) && compress_may_pay(s, *rest, b)) {
            if (!moving) {
                l->unlock();
                return false;
            }
            leave_moving(s, l);
            return true;
        }
        if (b->owner == &s)
            __atomic_store_n(&b->owner, rest, __ATOMIC_RELAXED);
        str* before = s.prev;
        rest->prev = before;
        __atomic_store_n(&before->next, rest, __ATOMIC_RELEASE);
        l->unlock();
        return true;
    }

    // The rarer end of leave_untraced: s leaves a ring whose rest may move
    // to a smaller block, under the ring's lock l, which is given back.
    [[gnu::noinline]] static void leave_moving(const str& s, word_lock* l)
    {
        leave_nolock(s, l, nullptr);
        l->unlock();
    }

    // The fields of a value that leave_untraced took out of its ring, for a
    // value that lives on: empty, a ring of itself.
    static void reset_left(str& s)
    {
        store_block(s, nullptr);
        set_next(s, &s);
        s.prev = &s;
        s.start = s.end = 0;
    }

    // The first step of both assignments, untraced: s, not in other's block,
    // leaves its ring the common way (or has no block) and is left empty.
    // False, nothing done, for the general path.
    [[gnu::always_inline]] static bool leave_before_assignment(str& s, const str& other)
    {
        if (!string_trace::off())
            return false;
        pool_block* b = load_block(s);
        if (!b)
            return true;
        if (b == load_block(other) || !leave_untraced<false>(s))
            return false;
        reset_left(s);
        return true;
    }

    // s, a ring of itself without a block, takes the place of other (which
    // has a block) untraced: without a lock when other is alone, else under
    // the ring's lock when it is free at once. False, nothing done, when
    // that needs the general path (move_construct).
    [[gnu::always_inline]] static bool take_place_untraced(str& s, str& other)
    {
        pool_block* b = load_block(other);
        if (take_alone(s, other))
            return true;
        word_lock* l = try_lock_ring(other, b);
        if (!l)
            return false;
        take_place_nolock(s, other);
        l->unlock();
        return true;
    }

    // The general first half of an assignment of other to s, traced: s
    // leaves its ring, or, when it views other's block already (one ring,
    // one lock), only takes other's view. True when that was all there was
    // to do.
    static bool leave_for_assignment(str& s, const str& other, const string_trace& trace)
    {
        if (!load_block(s) || leave_alone(s))
            return false;
        word_lock* l = lock_ring(s);
        if (!l)
            return false;
        if (s.block == load_block(other)) {
            s.start = other.start;
            s.end = other.end;
            l->unlock();
            return true;
        }
        trace.must_own("cleanup_nolock", 1);
        leave_nolock(s, l, nullptr);
        l->unlock();
        return false;
    }

    // s, a ring of itself without a block, joins other's ring with other's
    // view (stays empty when other has no block).
    static void join_ring_of(str& s, const str& other)
    {
        if (word_lock* l = lock_ring(other)) {
            link_after_nolock(s, other);
            l->unlock();
        }
    }

    // s, a ring of itself without a block, takes other's place in its ring
    // (without a lock when other is alone); other is left empty.
    static void take_place_of(str& s, str& other)
    {
        if (load_block(other) && !take_alone(s, other)) {
            if (word_lock* l = lock_ring(other)) {
                take_place_nolock(s, other);
                l->unlock();
            }
        }
    }

    // s, holding no block, takes the place of other (which holds one) in
    // its ring and as the block's owner; other is left empty. The ring's
    // lock is held.
    static void take_place_nolock(str& s, str& other)
    {
        store_block(s, other.block);
        s.start = other.start;
        s.end = other.end;
        if (other.next != &other) {
            set_next(s, other.next);
            s.prev = other.prev;
            s.next->prev = &s;
            set_next(*s.prev, &s);
            set_next(other, &other);
            other.prev = &other;
        }
        if (s.block->owner == &other)
            __atomic_store_n(&s.block->owner, &s, __ATOMIC_RELAXED);
        store_block(other, nullptr);
        other.start = other.end = 0;
    }

    // Whether compress may move the block's ring: never once it is pinned.
    static bool may_move(const pool_block* b)
    {
        return !(__atomic_load_n(&b->flags, __ATOMIC_RELAXED) & pool_flag_pinned);
    }

    // Moves the members of a ring but leaving (which is about to leave it)
    // to a smaller block holding only the bytes they still view. At most 17
    // members are looked at. The caller holds the ring's lock (held) and
    // maybe a second ring lock (other). The new block's lock is taken too
    // before any member moves, since from the first move on other threads
    // find the member there: in address order when it lies above both, else
    // only when it is free at once; a ring that would wait stays where it is
    // (the move only saves memory). Returns that lock, still held, when it
    // was taken here (the caller gives it back once the ring is whole).
    // The widest span of bytes a ring of a block of this capacity may keep
    // and still move: only a ring that fits a class about half its block's
    // size moves (the classes step by a quarter, and a move at every step as
    // views leave would copy the same bytes over and over). That is the
    // class four below the block's, the smallest for the five lowest, and
    // the largest class for a large block; -1 for a block of the smallest
    // class, which never moves. A str block's capacity is its class's size,
    // 2^e + q * 2^(e-2) - 32, so four classes below is half of it plus 32,
    // less 32, computed here without the class lookup.
    static int32_t compress_limit(int32_t capacity)
    {
        if (capacity <= 16)
            return -1;
        if (capacity > pool_largest_block_size)
            return pool_largest_block_size;
        if (capacity < 96)
            return 16;
        return (capacity + 32) / 2 - 32;
    }

    // Whether the rest of a ring that leaving is about to leave may move,
    // judged by the two members a leave reaches without a walk: the next
    // one (the rest, whose view alone is too wide for most rings) and the
    // block's owner. When the span of their views is wider than the limit
    // already, the whole ring stays where it is, which is what compress
    // would find after walking it. A walk that gives up makes the member
    // that tipped it the owner (any member may own the block), so the next
    // leave of that ring gives up here. The ring's lock is held, so the
    // owner is one of the members (a dump marks it only while it holds
    // every ring lock).
    static bool compress_may_pay(const str& leaving, const str& rest, const pool_block* b)
    {
        // A block of the smallest class never moves (its limit is -1): the
        // common shared block that is not pinned (a short value copied into
        // a row or a message), told by its capacity alone.
        const int32_t capacity = b->capacity;
        if (capacity <= 16)
            return false;
        const int32_t limit = compress_limit(capacity);
        if (rest.end - rest.start > limit)
            return false;
        const str* owner = __atomic_load_n(&b->owner, __ATOMIC_RELAXED);
        if (owner == &leaving || owner == &rest || !owner)
            return true;
        const int32_t lo = owner->start < rest.start ? owner->start : rest.start;
        const int32_t hi = owner->end > rest.end ? owner->end : rest.end;
        return hi - lo <= limit;
    }

    static word_lock* compress(str* member, const str* leaving, word_lock* held, word_lock* other)
    {
        string_mutex.must_own("compress", 1);
        pool_block* old = member->block;
        if (!old || !may_move(old))
            return nullptr;
        int32_t limit = compress_limit(old->capacity);
        if (limit < 0)
            return nullptr;
        int32_t lo = member->start;
        int32_t hi = member->end;
        if (hi - lo > limit)
            return nullptr;
        int visited = 0;
        for (str* m = member->next; m != member; m = m->next) {
            if (m == leaving)
                continue;
            if (++visited > 16)
                return nullptr;
            if (m->start < lo)
                lo = m->start;
            if (m->end > hi)
                hi = m->end;
            if (hi - lo > limit) {
                // The view that keeps the ring where it is becomes the
                // block's owner (any member may be), so that the next
                // leave finds it there without the walk.
                __atomic_store_n(&old->owner, m, __ATOMIC_RELAXED);
                return nullptr;
            }
        }
        pool_block* moved = get_cstring_static(hi - lo, member);
        word_lock* l = lock_of(moved);
        word_lock* taken = nullptr;
        if (l != held && l != other) {
            word_lock* top = held > other ? held : other;
            if (l > top) {
                l->lock();
            } else if (!l->try_lock()) {
                release_cstring(moved);
                return nullptr;
            }
            taken = l;
        }
        memcpy(moved->bytes(), old->bytes() + lo, size_t(hi - lo));
        release_cstring(old);
        str* m = member;
        do {
            if (m != leaving) {
                store_block(*m, moved);
                m->start -= lo;
                m->end -= lo;
            }
            m = m->next;
        } while (m != member);
        return taken;
    }

    // Gives the empty value s a new block of n bytes viewed whole. A fresh
    // block is nobody else's, so no ring lock is needed.
    // Untraced, a block of the thread's cache is taken without the general
    // path, which keeps a frame for its calls.
    static unsigned char* take_block(str& s, int n, const char* trace_name)
    {
        if (string_trace::off())
            if (unsigned char* bytes = take_cached_block(s, n))
                return bytes;
        return take_block_general(s, n, trace_name);
    }
    // The common half of the above, untraced: a block of the thread's cache
    // for the empty value s (n > 0), viewed whole; null when the cache has
    // none of that size, with s untouched.
    static unsigned char* take_cached_block(str& s, int n)
    {
        pool_block* b = pool_detail::cache_take(n, &s, 0);
        if (!b)
            return nullptr;
        store_block(s, b);
        s.start = 0;
        s.end = n;
        return b->bytes();
    }
    // Copies n bytes, sizeof(word) <= n <= 2 * sizeof(word), as two words
    // that may overlap: the first and the last sizeof(word) bytes.
    template <typename word>
    static void copy_ends(unsigned char* to, const unsigned char* from, int n)
    {
        word head, tail;
        memcpy(&head, from, sizeof(word));
        memcpy(&tail, from + n - sizeof(word), sizeof(word));
        memcpy(to, &head, sizeof(word));
        memcpy(to + n - sizeof(word), &tail, sizeof(word));
    }

    // n bytes (n > 0) between ranges that do not overlap. Most appends and
    // most values made from bytes are a few bytes (a separator, a name, a
    // number, a tag): those are copied here, without the call.
    static void copy_bytes(unsigned char* to, const unsigned char* from, int n)
    {
        if (n > 16) {
            memcpy(to, from, size_t(n));
        } else if (n >= 8) {
            copy_ends<uint64_t>(to, from, n);
        } else if (n >= 4) {
            copy_ends<uint32_t>(to, from, n);
        } else {
            to[0] = from[0];
            if (n > 1) {
                to[1] = from[1];
                if (n > 2)
                    to[2] = from[2];
            }
        }
    }

    // take_block with the bytes copied in (n > 0): most values are made from
    // bytes copied, and this way the copy ends the common path.
    static void take_block_copy(str& s, const void* bytes, int n)
    {
        if (string_trace::off()) {
            if (unsigned char* to = take_cached_block(s, n)) {
                copy_bytes(to, static_cast<const unsigned char*>(bytes), n);
                return;
            }
        }
        take_block_copy_general(s, bytes, n);
    }
    [[gnu::noinline]] static void take_block_copy_general(str& s, const void* bytes, int n)
    {
        memcpy(take_block_general(s, n, "construct"), bytes, size_t(n));
    }
    [[gnu::noinline]] static unsigned char* take_block_general(str& s, int n, const char* trace_name)
    {
        string_trace trace;
        pool_block* b;
        if (!trace.on) {
            b = pool_take_untraced(n, &s);
        } else {
            trace.lock(trace_name, 1);
            b = get_cstring_static(n, &s);
            trace.unlock(trace_name, 2);
        }
        store_block(s, b);
        s.start = 0;
        s.end = n;
        return b->bytes();
    }

    // Takes the ring lock of b, the block source had a moment ago, when it
    // is free at once and source still views b (or another block of the
    // same lock) once it is held; null otherwise, nothing held. The fast
    // paths use it and leave waiting and retrying to the general path.
    static word_lock* try_lock_ring(const str& source, pool_block* b)
    {
        word_lock* l = lock_of(b);
        if (!l->try_lock())
            return nullptr;
        if (load_block(source) == b)
            return l;
        l->unlock();
        return nullptr;
    }

    // Links s (a ring of itself without a block) after source, viewing
    // [from, to) of source's view, taking the ring's lock and tracing.
    static void link_view(str& s, const str& source, int from, int to);

    // Links s (a ring of itself without a block) after source, viewing
    // [from, to) of source's view; nothing when source has no block.
    static void link_into(str& s, const str& source, int from, int to)
    {
        pool_block* b = load_block(source);
        if (!b)
            return;
        word_lock* l;
        if (string_trace::off() && (l = try_lock_ring(source, b))) {
            link_after_block_nolock(s, source, b);
            int32_t base = s.start;
            s.start = base + from;
            s.end = base + to;
            l->unlock();
            return;
        }
        link_view(s, source, from, to);
    }

    // A value viewing [from, to) of source's view (both already clamped);
    // the empty value when to <= from.
    static str view(const str& source, int from, int to)
    {
        str result;
        if (to > from)
            link_into(result, source, from, to);
        return result;
    }

    // The general half of str::append_bytes (n not negative).
    static void append_general(str& s, const unsigned char* source, int n);
    // The general half of str::reserve: traced, or a value that has a
    // block it may not keep as it is.
    static void reserve_general(str& s, int n);
    // The general half of assign_substr: value has a block, view holds the
    // clamped [from, to) of source's view.
    static void assign_view_general(str& value, const str& source, int from, int to);

    // The rest of a copy assignment whose join did not find the ring's lock
    // free at once: s joins the general way.
    static str& join_general(str& s, const str& other);

    // The general, traced halves of the assignments.
    // Both give s back, so that the assignments end in a jump to them.
    static str& copy_assign_general(str& s, const str& other);
    static str& move_assign_general(str& s, str& other);
    // The general half of the move constructor: traced, or other shares its
    // ring.
    static str& move_construct(str& s, str& other);

    // The decimal digits of magnitude over the given number of positions,
    // left-padded to min_digits (see the constructors), written straight
    // into the block, two at a time.
    static void decimal(str& s, bool negative, uint64_t magnitude, int positions, int min_digits)
    {
        const int count = decimal_digit_count(magnitude);
        if (negative)
            min_digits--;
        int width = min_digits >= 1 && min_digits <= positions && min_digits > count ? min_digits : count;
        int len = width + (negative ? 1 : 0);
        unsigned char* to = take_block(s, len, "str");
        if (negative)
            *to++ = '-';
        if (width > count) {
            memset(to, '0', size_t(width - count));
            to += width - count;
        }
        write_digits_before(reinterpret_cast<char*>(to) + count, magnitude);
    }
};

