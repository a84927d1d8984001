#pragma once
// Internals of str shared by the files that implement it; nothing outside
// src/core/str*.cpp includes this.
#include <cstring>

#include "core/mutex.h"
#include "core/pool.h"
#include "core/str.h"

struct str_internal {
    // Target of writes of zero bytes into a value without a block.
    static unsigned char scratch_byte;

    static pool_block* load_block(const str& s) { return __atomic_load_n(&s.block, __ATOMIC_RELAXED); }
    static void store_block(const str& s, pool_block* b) { __atomic_store_n(&s.block, b, __ATOMIC_RELAXED); }

    // For reports and tests: the block of a value (null when none).
    static pool_block* block_of(const str& s) { return load_block(s); }
    static int start_of(const str& s) { return s.start; }

    // The bytes of the view without pinning the block.
    static const unsigned char* bytes_of(const str& s) { return s.view(); }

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
    // lock since compress may rewrite it.
    static void narrow(str& s, int from, int to)
    {
        string_mutex.lock("operator=", 1);
        int32_t base = s.start;
        s.start = base + from;
        s.end = base + to;
        string_mutex.unlock("operator=", 2);
    }

    // Inserts s into source's ring directly after source, sharing its block
    // and view. Lock held; s is a ring of itself without a block.
    static void link_after_nolock(const str& s, const str& source)
    {
        if (source.block) {
            store_block(s, source.block);
            s.next = source.next;
            s.prev = const_cast<str*>(&source);
            source.next->prev = const_cast<str*>(&s);
            source.next = const_cast<str*>(&s);
        }
        s.start = source.start;
        s.end = source.end;
    }

    // Leaves the ring: gives the block back when alone, else hands the
    // ownership to the next member and lets the rest move to a smaller block.
    static void leave_nolock(const str& s)
    {
        if (!s.block)
            return;
        if (s.next == &s) {
            release_cstring(s.block);
        } else {
            str* rest = s.next;
            s.block->owner = rest;
            s.prev->next = rest;
            rest->prev = s.prev;
            s.next = s.prev = const_cast<str*>(&s);
            compress(rest);
        }
        store_block(s, nullptr);
        s.start = s.end = 0;
    }

    // s, holding no block, takes the place of other (which holds one) in
    // its ring and as the block's owner; other is left empty.
    static void take_place_nolock(str& s, str& other)
    {
        store_block(s, other.block);
        s.start = other.start;
        s.end = other.end;
        if (other.next != &other) {
            s.next = other.next;
            s.prev = other.prev;
            s.next->prev = &s;
            s.prev->next = &s;
            other.next = other.prev = &other;
        }
        if (s.block->owner == &other)
            s.block->owner = &s;
        store_block(other, nullptr);
        other.start = other.end = 0;
    }

    // Moves a ring that just lost a member to a smaller block holding only
    // the bytes its members still view. At most 17 members are looked at.
    static void compress(str* member)
    {
        string_mutex.must_own("compress", 1);
        pool_block* old = member->block;
        if (!old || (__atomic_load_n(&old->flags, __ATOMIC_RELAXED) & pool_flag_pinned))
            return;
        int k = pool_size_class(old->capacity);
        if (k == 0)
            return;
        int32_t limit = k < 0 ? pool_largest_block_size : size_class_table[k - 1].block_size;
        int32_t lo = member->start;
        int32_t hi = member->end;
        if (hi - lo > limit)
            return;
        int visited = 0;
        for (str* other = member->next; other != member; other = other->next) {
            if (++visited > 16)
                return;
            if (other->start < lo)
                lo = other->start;
            if (other->end > hi)
                hi = other->end;
            if (hi - lo > limit)
                return;
        }
        pool_block* moved = get_cstring_static(hi - lo, member);
        memcpy(moved->bytes(), old->bytes() + lo, size_t(hi - lo));
        release_cstring(old);
        str* m = member;
        do {
            store_block(*m, moved);
            m->start -= lo;
            m->end -= lo;
            m = m->next;
        } while (m != member);
    }

    // Gives the empty value s a new block of n bytes viewed whole.
    static unsigned char* take_block(str& s, int n, const char* trace_name)
    {
        string_mutex.lock(trace_name, 1);
        pool_block* b = get_cstring_static(n, &s);
        string_mutex.unlock(trace_name, 2);
        store_block(s, b);
        s.start = 0;
        s.end = n;
        return b->bytes();
    }

    // A value viewing [from, to) of source's view (both already clamped);
    // the empty value when to <= from.
    static str view(const str& source, int from, int to)
    {
        str result;
        if (to <= from || !load_block(source))
            return result;
        string_mutex.lock("linkto", 1);
        link_after_nolock(result, source);
        int32_t base = result.start;
        result.start = base + from;
        result.end = base + to;
        string_mutex.unlock("linkto", 2);
        return result;
    }

    // The decimal digits of magnitude over the given number of positions,
    // left-padded to min_digits (see the constructors).
    static void decimal(str& s, bool negative, uint64_t magnitude, int positions, int min_digits)
    {
        char text[24];
        int len = 0;
        if (negative) {
            text[len++] = '-';
            min_digits--;
        }
        uint64_t power = 1;
        for (int i = 1; i < positions; i++)
            power *= 10;
        bool started = false;
        for (int remaining = positions; remaining >= 1; remaining--) {
            if (started || magnitude >= power || remaining == 1 || remaining == min_digits) {
                started = true;
                text[len++] = char('0' + magnitude / power);
            }
            magnitude %= power;
            power /= 10;
        }
        memcpy(take_block(s, len, "str"), text, size_t(len));
    }
};

