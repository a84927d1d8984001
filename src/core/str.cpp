// The str value: construction, the rings of values that share a block,
// assignment, writing and comparing.
//
// Locking: every change to a ring (next, prev, the block's owner) and every
// change of block, start or end of a value that has a block happens under
// the lock of that block's ring (str_internal::lock_ring), because compress,
// run by whichever thread makes a ring lose a member, rewrites block, start
// and end of every member. A value without a block is a ring of itself that
// no other thread can reach, and a fresh block is nobody else's, so
// operations that only meet such values take no ring lock. The block pointer
// is read and written atomically where another thread may write it.
#include "core/str.h"
#include "core/str_hash.h"
#include "core/str_internal.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "core/mutex.h"
#include "core/pool.h"

const unsigned char str::zero_byte = 0;

unsigned char str_internal::scratch_byte;

constinit str_key_name_array str_key_names;

using I = str_internal;

constinit ring_lock_slot ring_locks[ring_lock_count];

// Set while the calling thread holds every lock (string_lock_everything).
static constinit thread_local bool holds_everything = false;

static bool everything_locked_by_me()
{
    return holds_everything;
}

// The ring locks in address order, then pool_lock: the order every other
// path takes them in (a ring lock is only ever waited for in address order,
// pool_lock never while holding it).
void string_lock_everything(const char* trace_name, int step)
{
    string_mutex.lock(trace_name, step);
    for (ring_lock_slot& slot : ring_locks)
        slot.lock.lock();
    pool_lock_shared();
    holds_everything = true;
}

void string_unlock_everything(const char* trace_name, int step)
{
    holds_everything = false;
    pool_unlock_shared();
    for (int i = ring_lock_count - 1; i >= 0; i--)
        ring_locks[i].lock.unlock();
    string_mutex.unlock(trace_name, step);
}

// The copy constructor found other's block set. Only other's own thread can
// take it away (compress, run elsewhere, only moves it to another block), so
// it is still set here. This value's fields are not made yet: the common
// path writes every one of them as it links the value in, the general path
// makes it the empty value first.
void str::join(const str& other)
{
    pool_block* b = I::load_block(other);
    word_lock* l;
    if (string_trace::off() && (l = I::try_lock_ring(other, b))) {
        I::link_after_block_nolock(*this, other, b);
        l->unlock();
        return;
    }
    block = nullptr;
    next = prev = this;
    start = end = 0;
    I::link_view(*this, other, 0, -1);
}

[[gnu::noinline]] void str_internal::link_view(str& s, const str& source, int from, int to)
{
    string_trace trace;
    trace.lock("linkto", 1);
    if (word_lock* l = lock_ring(source)) {
        link_after_nolock(s, source);
        if (to >= 0) {
            int32_t base = s.start;
            s.start = base + from;
            s.end = base + to;
        }
        l->unlock();
    }
    trace.unlock("linkto", 2);
}

// Untraced, an alone other hands its block over without a lock, and a
// shared one its place in the ring when the ring's lock is free at once,
// without the general path.
void str::take_over(str& other)
{
    if (string_trace::off() && I::take_place_untraced(*this, other))
        return;
    I::move_construct(*this, other);
}

[[gnu::noinline]] str& str_internal::move_construct(str& s, str& other)
{
    string_trace trace;
    trace.lock("linkto", 1);
    if (!take_alone(s, other)) {
        if (word_lock* l = lock_ring(other)) {
            take_place_nolock(s, other);
            l->unlock();
        }
    }
    trace.unlock("linkto", 2);
    return s;
}

str::str(const unsigned char* bytes, int n) : block(nullptr), next(this), prev(this), start(0), end(0)
{
    if (n > 0 && bytes)
        I::take_block_copy(*this, bytes, n);
}

// The same, not delegated: many values are made from char text.
str::str(const char* bytes, int n) : block(nullptr), next(this), prev(this), start(0), end(0)
{
    if (n > 0 && bytes)
        I::take_block_copy(*this, bytes, n);
}

str::str(unsigned char byte, int n) : block(nullptr), next(this), prev(this), start(0), end(0)
{
    if (n > 0)
        memset(I::take_block(*this, n, "str"), byte, size_t(n));
}

str::str(char byte, int n) : str(static_cast<unsigned char>(byte), n) {}

str::str(char a, char b) : block(nullptr), next(this), prev(this), start(0), end(0)
{
    unsigned char* p = I::take_block(*this, 2, "str");
    p[0] = static_cast<unsigned char>(a);
    p[1] = static_cast<unsigned char>(b);
}

str::str(char a, char b, char c) : block(nullptr), next(this), prev(this), start(0), end(0)
{
    unsigned char* p = I::take_block(*this, 3, "str");
    p[0] = static_cast<unsigned char>(a);
    p[1] = static_cast<unsigned char>(b);
    p[2] = static_cast<unsigned char>(c);
}

str::str(char a, char b, char c, char d) : block(nullptr), next(this), prev(this), start(0), end(0)
{
    unsigned char* p = I::take_block(*this, 4, "str");
    p[0] = static_cast<unsigned char>(a);
    p[1] = static_cast<unsigned char>(b);
    p[2] = static_cast<unsigned char>(c);
    p[3] = static_cast<unsigned char>(d);
}

str::str(int value, int min_digits) : block(nullptr), next(this), prev(this), start(0), end(0)
{
    bool negative = value < 0;
    uint64_t magnitude = negative ? uint64_t(-int64_t(value)) : uint64_t(value);
    I::decimal(*this, negative, magnitude, 10, min_digits);
}

str::str(int64_t value, int min_digits) : block(nullptr), next(this), prev(this), start(0), end(0)
{
    bool negative = value < 0;
    uint64_t magnitude = negative ? 0 - uint64_t(value) : uint64_t(value);
    I::decimal(*this, negative, magnitude, 19, min_digits);
}

str::str(unsigned value, int min_digits) : block(nullptr), next(this), prev(this), start(0), end(0)
{
    I::decimal(*this, false, value, 10, min_digits);
}

str::str(uint64_t value, int min_digits) : block(nullptr), next(this), prev(this), start(0), end(0)
{
    I::decimal(*this, false, value, 20, min_digits);
}

// Fixed notation, then trailing zeros and a trailing point removed. The
// buffer holds the widest double in full (a fixed 31 characters would cut the
// digits of large magnitudes).
str::str(double value) : block(nullptr), next(this), prev(this), start(0), end(0)
{
    char text[400];
    int len = snprintf(text, sizeof text, "%lf", value);
    if (len <= 0)
        return;
    if (len >= int(sizeof text))
        len = int(sizeof text) - 1;
    if (memchr(text, '.', size_t(len))) {
        while (len > 0 && text[len - 1] == '0')
            len--;
        if (len > 0 && text[len - 1] == '.')
            len--;
    }
    if (len > 0)
        memcpy(I::take_block(*this, len, "str"), text, size_t(len));
}

// Leaving the ring of a value without a block changes nothing.
static void leave(const str& s, const char* trace_name)
{
    string_trace trace;
    trace.lock(trace_name, 1);
    trace.must_own(trace_name, 2);
    if (!I::leave_alone(s)) {
        if (word_lock* l = I::lock_ring(s)) {
            I::leave_nolock(s, l, nullptr);
            l->unlock();
        }
    }
    trace.unlock(trace_name, 3);
}

// Every traced leave goes the general way.
void str::destroy()
{
    if (__builtin_expect(!string_trace::off(), 0) || !I::leave_untraced(*this))
        leave(*this, "~str");
}

void str::clear_block()
{
    if (string_trace::off() && I::leave_untraced(*this)) {
        I::reset_left(*this);
        return;
    }
    leave(*this, "cleanup");
}

// Assignment leaves this value's ring first and then joins (or takes the
// place of) other, one ring lock at a time: once out of its ring this value
// is a ring of itself that no other thread reaches, so nothing needs both
// locks at once. Only a value already in other's block (one ring, one lock)
// takes the new view within it.
// Untraced, an empty value, or one that leaves a ring other is not in the
// common way, only joins other's ring. (Two values in one block are in one
// ring: only its members view a block.)
str& str::assign_copy(const str& other)
{
    if (this == &other)
        return *this;
    if (I::leave_before_assignment(*this, other)) {
        // Untraced (leave_before_assignment answers only then): the join's
        // common path here, so that this one ends without a call.
        pool_block* b = I::load_block(other);
        if (!b)
            return *this;
        if (word_lock* l = I::try_lock_ring(other, b)) {
            I::link_after_block_nolock(*this, other, b);
            l->unlock();
            return *this;
        }
        return I::join_general(*this, other);
    }
    if (I::load_block(*this) || I::load_block(other))
        return I::copy_assign_general(*this, other);
    return *this;
}

[[gnu::noinline]] str& str_internal::join_general(str& s, const str& other)
{
    link_view(s, other, 0, -1);
    return s;
}

[[gnu::noinline]] str& str_internal::copy_assign_general(str& s, const str& other)
{
    string_trace trace;
    trace.lock("operator=", 1);
    if (!leave_for_assignment(s, other, trace))
        join_ring_of(s, other);
    trace.unlock("operator=", 2);
    return s;
}

// As the copy, with other's place in its ring taken instead of a new one
// made; other, alone, hands its block over without a lock.
str& str::assign_move(str& other)
{
    if (this == &other)
        return *this;
    if (I::leave_before_assignment(*this, other)) {
        if (I::load_block(other) && !I::take_place_untraced(*this, other))
            return I::move_construct(*this, other);
        return *this;
    }
    if (I::load_block(*this) || I::load_block(other))
        return I::move_assign_general(*this, other);
    return *this;
}

[[gnu::noinline]] str& str_internal::move_assign_general(str& s, str& other)
{
    string_trace trace;
    trace.lock("operator=", 1);
    if (!leave_for_assignment(s, other, trace))
        take_place_of(s, other);
    trace.unlock("operator=", 2);
    return s;
}

str str::left(int n) const
{
    return substr(0, n);
}

str str::right(int n) const
{
    if (n < 0)
        return str();
    if (n < length())
        return substr_from(length() - n);
    return *this;
}

// The room a value growing out of its block moves to: its need rounded up
// to a block of a power-of-two span. The pool's classes step by a quarter,
// so a value built by many small appends would otherwise move at every
// step; this keeps those moves to one per doubling. Values made at their
// final size, and copies made private without growing, still get the
// closest class.
static int32_t growth_room(int64_t need)
{
    uint64_t span = uint64_t(need) + pool_header_size;
    uint64_t rounded = uint64_t(1) << (64 - __builtin_clzll(span - 1));
    if (rounded - pool_header_size > uint64_t(pool_largest_block_size))
        return int32_t(need);
    return int32_t(rounded - pool_header_size);
}

// A value alone in its block with room grows in place, untraced, without
// the general path.
unsigned char* str::writable(int n)
{
    if (n < 0)
        n = 0;
    pool_block* b = I::load_block(*this);
    if (b && string_trace::off() && __atomic_load_n(&next, __ATOMIC_ACQUIRE) == this &&
        int64_t(end) + n <= b->capacity) {
        end += n;
        return b->bytes() + end - n;
    }
    // An empty value (a message about to be written) takes a block from
    // the thread's cache here too.
    if (!b && n > 0 && string_trace::off())
        if (unsigned char* bytes = I::take_cached_block(*this, n))
            return bytes;
    return I::make_writable(*this, n);
}

// The new block is the value's alone, so it is stored after the old ring's
// lock is given back.
unsigned char* str_internal::make_writable(str& s, int n)
{
    string_trace trace;
    trace.lock("writable", 1);
    if (is_alone(s)) {
        // Nobody else reaches this value: grow in place, or move to a new
        // block and give the old one back, without a lock.
        trace.must_own("writable", 3);
        if (int64_t(s.end) + n <= s.block->capacity) {
            s.end += n;
            trace.unlock("writable", 4);
            return s.block->bytes() + s.end - n;
        }
        int len = s.end - s.start;
        pool_block* moved = I::new_block(n > 0 ? growth_room(int64_t(len) + n) : len, &s);
        memcpy(moved->bytes(), s.block->bytes() + s.start, size_t(len));
        if (!leave_alone(s)) {
            if (word_lock* l = lock_ring(s)) {
                leave_nolock(s, l, nullptr);
                l->unlock();
            }
        }
        store_block(s, moved);
        s.start = 0;
        s.end = len + n;
        trace.unlock("writable", 5);
        return moved->bytes() + len;
    }
    word_lock* l = lock_ring(s);
    if (!l) {
        unsigned char* fresh = &scratch_byte;
        if (n > 0) {
            store_block(s, I::new_block(n, &s));
            s.start = 0;
            s.end = n;
            fresh = s.block->bytes();
        }
        trace.unlock("writable", 2);
        return fresh;
    }
    trace.must_own("writable", 3);
    if (s.next == &s && int64_t(s.end) + n <= s.block->capacity) {
        s.end += n;
        l->unlock();
        trace.unlock("writable", 4);
        return s.block->bytes() + s.end - n;
    }
    int len = s.end - s.start;
    pool_block* moved = I::new_block(n > 0 ? growth_room(int64_t(len) + n) : len, &s);
    memcpy(moved->bytes(), s.block->bytes() + s.start, size_t(len));
    leave_nolock(s, l, nullptr);
    l->unlock();
    store_block(s, moved);
    s.start = 0;
    s.end = len + n;
    trace.unlock("writable", 5);
    return moved->bytes() + len;
}

// Untraced, an empty value takes its block, and a value alone in a block
// with room keeps it, without the general path (which keeps a frame for
// its calls).
void str::reserve(int n)
{
    if (string_trace::off()) {
        pool_block* b = I::load_block(*this);
        if (!b) {
            if (n > 0) {
                I::store_block(*this, pool_take_untraced(n, this));
                start = end = 0;
            }
            return;
        }
        if (__atomic_load_n(&next, __ATOMIC_ACQUIRE) == this && b->capacity >= n)
            return;
    }
    I::reserve_general(*this, n);
}

[[gnu::noinline]] void str_internal::reserve_general(str& s, int n)
{
    string_trace trace;
    trace.lock("reserve", 1);
    if (is_alone(s) && s.block->capacity >= n) {
        trace.must_own("reserve", 3);
        trace.unlock("reserve", 4);
        return;
    }
    word_lock* l = lock_ring(s);
    if (!l) {
        if (n > 0) {
            store_block(s, new_block(n, &s));
            s.start = s.end = 0;
        }
        trace.unlock("reserve", 2);
        return;
    }
    trace.must_own("reserve", 3);
    if (s.next == &s && s.block->capacity >= n) {
        l->unlock();
        trace.unlock("reserve", 4);
        return;
    }
    int len = s.end - s.start;
    pool_block* moved = new_block(n > len ? n : len, &s);
    memcpy(moved->bytes(), s.block->bytes() + s.start, size_t(len));
    leave_nolock(s, l, nullptr);
    l->unlock();
    store_block(s, moved);
    s.start = 0;
    s.end = len;
    trace.unlock("reserve", 5);
}

// Alone with room, untraced, and the bytes from elsewhere: in place, with
// nothing left to do after the copy.
void str::append_bytes(const void* bytes, int n)
{
    const auto* source = static_cast<const unsigned char*>(bytes);
    pool_block* own = I::load_block(*this);
    if (n > 0 && own && string_trace::off() && __atomic_load_n(&next, __ATOMIC_ACQUIRE) == this &&
        int64_t(end) + n <= own->capacity &&
        uintptr_t(source) - uintptr_t(own->bytes()) >= uintptr_t(own->capacity)) {
        unsigned char* to = own->bytes() + end;
        end += n;
        I::copy_bytes(to, source, n);
        return;
    }
    I::append_general(*this, source, n < 0 ? 0 : n);
}

[[gnu::noinline]] void str_internal::append_general(str& s, const unsigned char* source, int n)
{
    pool_block* own = load_block(s);
    if (n > 0 && own && source >= own->bytes() && source < own->bytes() + own->capacity) {
        // The bytes lie in this value's own block, which writable may give
        // back or, once this value has left it, move to a smaller block (a
        // second view kept alive would not pin them): they are copied out
        // first.
        const str copy(source, n);
        memcpy(s.writable(n), copy.view(), size_t(n));
        return;
    }
    unsigned char* to = s.writable(n);
    if (n > 0)
        memcpy(to, source, size_t(n));
}

str operator+(const str& a, const str& b)
{
    str result;
    int la = a.length();
    int lb = b.length();
    if (la + lb == 0)
        return result;
    unsigned char* to = I::take_block(result, la + lb, "operator+");
    if (la > 0)
        memcpy(to, a.view(), size_t(la));
    if (lb > 0)
        memcpy(to + la, b.view(), size_t(lb));
    return result;
}

size_t str_hash::operator()(const str& s) const
{
    return str_hash_bytes(I::bytes_of(s), s.length());
}

static inline unsigned char ascii_lower(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

// As strncasecmp over len bytes: a zero byte met in both ends the comparison.
static bool equal_nocase(const unsigned char* a, const unsigned char* b, size_t len)
{
    for (size_t i = 0; i < len; i++) {
        if (ascii_lower(a[i]) != ascii_lower(b[i]))
            return false;
        if (a[i] == 0)
            return true;
    }
    return true;
}

bool str::equals_nocase(const str& other) const
{
    return length() == other.length() && equal_nocase(view(), other.view(), size_t(length()));
}

bool str::equals_nocase_bytes(const char* text, size_t n) const
{
    return n == size_t(length()) && equal_nocase(view(), reinterpret_cast<const unsigned char*>(text), n);
}

bool str::operator<(const str& other) const
{
    int la = length();
    int lb = other.length();
    int common = la < lb ? la : lb;
    if (common > 0) {
        int c = memcmp(view(), other.view(), size_t(common));
        if (c != 0)
            return c < 0;
    }
    return la < lb;
}

unsigned char* str::writable_data()
{
    writable(0);
    if (!block)
        return &I::scratch_byte;
    if (!(__atomic_load_n(&block->flags, __ATOMIC_RELAXED) & pool_flag_pinned))
        __atomic_fetch_or(&block->flags, pool_flag_pinned, __ATOMIC_RELAXED);
    return block->bytes() + start;
}

int str::count_references_nolock(const str& s, int& lowest_start, int& highest_end)
{
    string_mutex.must_own("count_references_nolock", 1);
    // Walking a ring needs its lock; a caller holding the string_mutex at
    // level 0 may not hold it, so the ring's own lock is taken here unless
    // string_lock_everything already holds every one.
    word_lock* l = everything_locked_by_me() ? nullptr : I::lock_ring(s);
    lowest_start = s.start;
    highest_end = s.end;
    int count = 0;
    const str* m = &s;
    do {
        count++;
        if (m->start < lowest_start)
            lowest_start = m->start;
        if (m->end > highest_end)
            highest_end = m->end;
        m = m->next;
    } while (m != &s);
    if (l)
        l->unlock();
    return count;
}

str str::get_meminfo()
{
    string_mutex.must_own("get_meminfo", 1);
    // The counts are taken before the report is built: building it takes
    // blocks of its own, which would make the total disagree with the
    // classes listed after it.
    int32_t made[pool_class_count];
    int32_t total = 0;
    bool locked = !everything_locked_by_me();
    if (locked)
        pool_lock_shared();
    for (int k = 0; k < pool_class_count; k++) {
        made[k] = size_class_table[k].blocks_made;
        total += size_class_table[k].block_size * made[k];
    }
    if (locked)
        pool_unlock_shared();
    str report(total, 0);
    report.append_char(':');
    for (int k = 0; k < pool_class_count; k++) {
        report.append_char(' ');
        report.append(str(size_class_table[k].block_size, 0));
        report.append_char('/');
        report.append(str(made[k], 0));
    }
    report.append_char(' ');
    report.append(str(large_block_count.load(std::memory_order_relaxed), 0));
    return report;
}

// The shared static values, in their order of construction. The string
// mutex is constant-initialised (ready before any of them) and never
// destroyed, so values destroyed at exit, here or in any other file, can
// still take it.
const str empty_str;
const str whitespace_str(" \t\r\n");
const str crlf_str("\r\n");
const str space_str(" ");
const str comma_space_str(", ");
const str lf_str("\n");
const str true_str("true");
const str false_str("false");
const str nul_str('\0', 1);
const str one_str('\x01', 1);
const str ff_str('\xff', 1);

constinit string_mutex_holder string_mutex_storage;
constinit debug_mutex& string_mutex = string_mutex_storage.mutex;

const str backslash_str("\\");
const str slash_str("/");
const str dot_str(".");
const str dotdot_str("..");
