#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/pool.h"
#include "core/str.h"
#include "core/str_internal.h"

using I = str_internal;

namespace {

std::string bytes_of(const str& s)
{
    return std::string(reinterpret_cast<const char*>(I::bytes_of(s)), size_t(s.length()));
}

int ring_size(const str& s)
{
    int lo, hi;
    return str::count_references_nolock(s, lo, hi);
}

// The block's owner is a value viewing that block (a member of its ring).
bool owner_in_ring(const str& s)
{
    pool_block* b = I::block_of(s);
    return !b || (b->owner != nullptr && I::block_of(*b->owner) == b);
}

}  // namespace

TEST(str_value, empty_values_have_no_block)
{
    str a;
    EXPECT_TRUE(a.is_empty());
    EXPECT_EQ(I::block_of(a), nullptr);
    str from_empty_c("");
    EXPECT_EQ(I::block_of(from_empty_c), nullptr);
    str from_zero_bytes(reinterpret_cast<const unsigned char*>("abc"), 0);
    EXPECT_EQ(I::block_of(from_zero_bytes), nullptr);
    str repeated('x', -1);
    EXPECT_EQ(I::block_of(repeated), nullptr);
    str copy(empty_str);
    EXPECT_EQ(I::block_of(copy), nullptr);
    EXPECT_EQ(ring_size(copy), 1);
    EXPECT_EQ(ring_size(empty_str), 1);
    EXPECT_EQ(*a.bytes(), 0);  // the static zero byte
}

TEST(str_value, construction_forms)
{
    EXPECT_EQ(bytes_of(str("hello")), "hello");
    unsigned char raw[] = {0, 1, 0xff, 'a'};
    EXPECT_EQ(bytes_of(str(raw, 4)), std::string("\0\1\xff" "a", 4));
    EXPECT_EQ(bytes_of(str('z', 3)), "zzz");
    EXPECT_EQ(bytes_of(str(static_cast<unsigned char>(0x80), 2)), "\x80\x80");
    EXPECT_EQ(bytes_of(str('a', 'b')), "ab");
    EXPECT_EQ(bytes_of(str('a', 'b', 'c')), "abc");
    EXPECT_EQ(bytes_of(str('\r', '\n', '\r', '\n')), "\r\n\r\n");
    str exact("12345");
    EXPECT_EQ(I::block_of(exact)->capacity, 16);
    EXPECT_EQ(I::block_of(exact)->owner, &exact);
    EXPECT_EQ(I::block_of(exact)->flags, 0);
}

TEST(str_value, integer_text)
{
    struct row {
        const char* expected;
        str value;
    };
    const row rows[] = {
        {"007", str(7, 3)},
        {"-07", str(-7, 3)},
        {"7", str(7, 11)},
        {"0", str(0, 0)},
        {"0", str(0, 1)},
        {"000", str(0, 3)},
        {"42", str(42, -5)},
        {"0000000042", str(42, 10)},
        {"-2147483648", str(INT32_MIN, 0)},
        {"-2147483648", str(INT32_MIN, 12)},
        {"2147483647", str(INT32_MAX, 0)},
        {"-000000005", str(-5, 10)},
        {"-0000000005", str(-5, 11)},  // the sign counts: 10 digits remain
        {"-5", str(-5, 12)},
        {"0000000000000000005", str(int64_t(5), 19)},
        {"5", str(int64_t(5), 20)},
        {"-9223372036854775808", str(INT64_MIN, 0)},
        {"9223372036854775807", str(INT64_MAX, 0)},
        {"-1", str(int64_t(-1), 0)},
        {"4294967295", str(UINT32_MAX, 0)},
        {"0000000001", str(1u, 10)},
        {"1", str(1u, 11)},
        {"18446744073709551615", str(UINT64_MAX, 0)},
        {"00000000000000000009", str(uint64_t(9), 20)},
        {"9", str(uint64_t(9), 21)},
        {"123", str(123LL, 2)},
        {"123", str(123ULL, 0)},
    };
    for (const row& r : rows) {
        EXPECT_EQ(bytes_of(r.value), r.expected);
        EXPECT_EQ(I::block_of(r.value)->capacity, r.value.length() <= 16 ? 16 : 32);
    }
}

TEST(str_value, double_text)
{
    struct row {
        double value;
        const char* expected;
    } rows[] = {
        {100.0, "100"},   {0.1, "0.1"},     {1.5, "1.5"},   {2.0, "2"},       {0.0000001, "0"},
        {-0.25, "-0.25"}, {0.0, "0"},       {-3.0, "-3"},   {123.456, "123.456"},
        {1e20, "100000000000000000000"},  // a fixed 31 characters would not hold these
        {-12345678901234567890.0, "-12345678901234567168"},
    };
    for (const row& r : rows)
        EXPECT_EQ(bytes_of(str(r.value)), r.expected) << r.value;
    // The largest magnitudes keep every digit of their value.
    str huge(1e300);
    EXPECT_EQ(huge.length(), 301);
    EXPECT_EQ(huge.to_double(), 1e300);
    str max(-1.7976931348623157e308);
    EXPECT_EQ(max.to_double(), -1.7976931348623157e308);
    EXPECT_EQ(bytes_of(str(INFINITY)), "inf");
}

TEST(str_value, copies_share_and_the_last_gives_the_block_back)
{
    str* first = new str("shared text");
    pool_block* b = I::block_of(*first);
    str copy(*first);
    EXPECT_EQ(I::block_of(copy), b);
    EXPECT_EQ(ring_size(copy), 2);
    EXPECT_EQ(b->owner, first);
    delete first;
    EXPECT_EQ(bytes_of(copy), "shared text");
    EXPECT_EQ(b->owner, &copy);  // ownership passed on
    EXPECT_EQ(ring_size(copy), 1);
#ifndef PBX_SYSTEM_ALLOC
    copy.clear();
    EXPECT_EQ(I::block_of(copy), nullptr);
    // Given back: the class hands it out next.
    void* next = pool_malloc(1);
    EXPECT_EQ(next, b->bytes());
    pool_free(next);
#endif
}

TEST(str_value, writing_a_shared_value_moves_it)
{
    str a("abc");
    str b;
    b = a;
    EXPECT_EQ(I::block_of(b), I::block_of(a));
    b.append_char('d');
    EXPECT_EQ(bytes_of(a), "abc");
    EXPECT_EQ(bytes_of(b), "abcd");
    EXPECT_NE(I::block_of(b), I::block_of(a));
    EXPECT_EQ(ring_size(a), 1);

    // Alone with room: grows in place.
    pool_block* own = I::block_of(b);
    b.append(str("efg"));
    b += 'h';
    b.append_cstr("ij");
    b += str("k");
    EXPECT_EQ(I::block_of(b), own);
    EXPECT_EQ(bytes_of(b), "abcdefghijk");
}

TEST(str_value, appending_empty_values)
{
    str a("value");
    str b(a);
    b.append(empty_str);  // nothing at all
    EXPECT_EQ(I::block_of(b), I::block_of(a));
    EXPECT_EQ(ring_size(a), 2);
    b.append_cstr("");  // writable(0): b becomes the only user of a block
    EXPECT_NE(I::block_of(b), I::block_of(a));
    EXPECT_EQ(ring_size(a), 1);
    EXPECT_EQ(bytes_of(b), "value");
}

TEST(str_value, appending_a_value_to_itself)
{
    str a("xyz");
    a.append(a);  // in place
    EXPECT_EQ(bytes_of(a), "xyzxyz");
    str big('q', 30);
    big.append(big);  // 60 bytes do not fit the 32-byte block: moves
    EXPECT_EQ(bytes_of(big), std::string(60, 'q'));
    str shared("12345");
    str other(shared);
    shared.append(other);
    EXPECT_EQ(bytes_of(shared), "1234512345");
    EXPECT_EQ(bytes_of(other), "12345");
    str view = str("abcdef").substr(2, 2);
    view.append_bytes(I::bytes_of(view), 2);
    EXPECT_EQ(bytes_of(view), "cdcd");
}

// A value that grows by bytes of its own block, at every length and with
// and without room: the bytes are distinct, so a read of a block given
// back or moved shows.
TEST(str_value, appending_its_own_bytes_at_every_length)
{
    for (int n = 1; n <= 700; n++) {
        std::string text;
        for (int i = 0; i < n; i++)
            text += char('a' + (i * 7 + i / 26) % 26);
        for (int room : {0, n, 4 * n}) {
            str whole(text.data(), n);
            if (room > 0)
                whole.reserve(n + room);
            whole.append(whole);
            ASSERT_EQ(bytes_of(whole), text + text) << n << " " << room;
            str part(text.data(), n);
            if (room > 0)
                part.reserve(n + room);
            const str tail = part.substr_from(n / 2);
            part.append(tail);
            ASSERT_EQ(bytes_of(part), text + text.substr(size_t(n / 2))) << n << " " << room;
            ASSERT_EQ(bytes_of(tail), text.substr(size_t(n / 2)));
        }
    }
}

TEST(str_value, reserve_then_append_stays_in_place)
{
    str s;
    s.reserve(1000);
    pool_block* b = I::block_of(s);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(s.length(), 0);
    EXPECT_EQ(b->capacity, 1248);
    for (int i = 0; i < 1000; i++)
        s.append_char(char('a' + i % 26));
    EXPECT_EQ(I::block_of(s), b);
    EXPECT_EQ(s.length(), 1000);
    s.reserve(500);  // large enough already
    EXPECT_EQ(I::block_of(s), b);
    str copy(s);
    s.reserve(1500);  // shared: moves, keeping the bytes
    EXPECT_NE(I::block_of(s), b);
    EXPECT_EQ(s.length(), 1000);
    EXPECT_TRUE(s == copy);
}

TEST(str_value, concatenation_takes_an_exact_new_block)
{
    str a("left");
    str b("right");
    str c = a + b;
    EXPECT_EQ(bytes_of(c), "leftright");
    EXPECT_NE(I::block_of(c), I::block_of(a));
    EXPECT_EQ(bytes_of(a), "left");
    str e = empty_str + empty_str;
    EXPECT_EQ(I::block_of(e), nullptr);
    EXPECT_EQ(bytes_of(str("x") + empty_str), "x");
    EXPECT_EQ(bytes_of("pre" + b), "preright");
}

TEST(str_value, substring_of_a_large_text_shrinks_when_the_text_goes)
{
    str* text = new str('t', 3000);
    (*text).set_at(100, 'A');
    (*text).set_at(101, 'B');
    str piece = text->substr(100, 2);
    EXPECT_EQ(I::block_of(piece), I::block_of(*text));
    EXPECT_EQ(I::block_of(piece)->capacity, 3040);
    delete text;
    ASSERT_NE(I::block_of(piece), nullptr);
    EXPECT_EQ(I::block_of(piece)->capacity, 16);
    EXPECT_EQ(I::block_of(piece)->owner, &piece);
    EXPECT_EQ(I::start_of(piece), 0);
    EXPECT_EQ(bytes_of(piece), "AB");

    // Pinned by a raw pointer: the block stays.
    str* pinned = new str('p', 3000);
    const char* raw = pinned->data();
    str slice = pinned->substr(10, 2);
    pool_block* before = I::block_of(slice);
    delete pinned;
    EXPECT_EQ(I::block_of(slice), before);
    EXPECT_EQ(I::bytes_of(slice), reinterpret_cast<const unsigned char*>(raw) + 10);
}

// clear, the destructor and both assignments leave a ring the same way,
// whichever path a case takes: alone (the block goes back), shared in a
// block that stays (pinned, or too small to move) or shared in a block whose
// rest moves to a smaller one. The cleared value is empty, a ring of itself,
// and reusable, an assigned one holds the new value; the rest keeps its
// bytes and an owner among its members.
TEST(str_value, clearing_leaves_the_ring_in_every_case)
{
    struct row {
        const char* name;
        int length;     // of the text
        bool pinned;    // a raw pointer was handed out
        bool shared;    // a view of bytes 10..12 stays
        bool moves;     // the view moves to a smaller block
    } rows[] = {
        {"alone", 40, false, false, false},
        {"alone and pinned", 40, true, false, false},
        {"shared, smallest class", 14, false, true, false},
        {"shared, pinned", 3000, true, true, false},
        {"shared, the rest moves", 3000, false, true, true},
    };
    for (const row& r : rows) {
        for (const char* how : {"cleared", "destroyed", "copy-assigned", "move-assigned"}) {
            SCOPED_TRACE(std::string(r.name) + ", " + how);
            const std::string way = how;
            str* text = new str('c', r.length);
            text->set_at(10, 'A');
            text->set_at(11, 'B');
            if (r.pinned)
                (void)text->data();
            str rest;
            if (r.shared)
                rest = text->substr(10, 2);
            pool_block* before = I::block_of(*text);
            if (way == "destroyed") {
                delete text;
            } else if (way != "cleared") {
                const str fresh("fresh");
                if (way == "copy-assigned")
                    *text = fresh;
                else
                    *text = str(fresh.substr(1, 3));
                EXPECT_EQ(bytes_of(*text), way == "copy-assigned" ? "fresh" : "res");
                EXPECT_NE(I::block_of(*text), before);
                delete text;
            } else {
                text->clear();
                EXPECT_EQ(I::block_of(*text), nullptr);
                EXPECT_TRUE(text->is_empty());
                EXPECT_EQ(ring_size(*text), 1);
                text->append_cstr("again");
                EXPECT_EQ(bytes_of(*text), "again");
                EXPECT_EQ(ring_size(*text), 1);
                delete text;
            }
            if (!r.shared)
                continue;
            EXPECT_EQ(bytes_of(rest), "AB");
            EXPECT_EQ(ring_size(rest), 1);
            EXPECT_EQ(I::block_of(rest)->owner, &rest);
            EXPECT_TRUE(owner_in_ring(rest));
            if (r.moves)
                EXPECT_NE(I::block_of(rest), before);
            else
                EXPECT_EQ(I::block_of(rest), before);
        }
    }
}

TEST(str_value, compress_looks_at_no_more_than_17_members)
{
    for (int remaining : {17, 18}) {
        str* text = new str('m', 3000);
        std::vector<str> views;
        views.reserve(size_t(remaining));
        for (int i = 0; i < remaining; i++)
            views.push_back(text->substr(i * 10, 5));
        pool_block* before = I::block_of(*text);
        delete text;
        if (remaining == 17) {
            EXPECT_NE(I::block_of(views[0]), before);
            EXPECT_EQ(I::block_of(views[0])->capacity, 192);  // span 165 bytes
            for (int i = 0; i < remaining; i++) {
                EXPECT_EQ(I::block_of(views[size_t(i)]), I::block_of(views[0]));
                EXPECT_EQ(I::start_of(views[size_t(i)]), i * 10);
            }
        } else {
            for (const str& v : views)
                EXPECT_EQ(I::block_of(v), before);
        }
        for (const str& v : views)
            EXPECT_EQ(bytes_of(v), "mmmmm");
    }
}

TEST(str_value, views_spanning_more_than_the_smaller_class_stay)
{
    // A 3000-byte text sits in a block of 3040 bytes; its views move only
    // into a block of at most 1504 bytes (about half), not to the classes
    // just below.
    struct row {
        int span;
        int32_t moved_capacity;  // 0: the views stay
    } rows[] = {{3000, 0}, {2000, 0}, {1505, 0}, {1504, 1504}, {1400, 1504}, {600, 608}};
    for (const row& r : rows) {
        str* text = new str('w', 3000);
        str head = text->substr(0, 10);
        str tail = text->substr(r.span - 10, 10);
        pool_block* before = I::block_of(head);
        ASSERT_EQ(before->capacity, 3040);
        delete text;
        EXPECT_EQ(I::block_of(tail), I::block_of(head)) << r.span;
        if (r.moved_capacity == 0) {
            EXPECT_EQ(I::block_of(head), before) << r.span;
        } else {
            EXPECT_NE(I::block_of(head), before) << r.span;
            EXPECT_EQ(I::block_of(head)->capacity, r.moved_capacity) << r.span;
        }
        EXPECT_EQ(bytes_of(head), std::string(10, 'w'));
        EXPECT_EQ(bytes_of(tail), std::string(10, 'w'));
    }
}

TEST(str_value, assignment_forms)
{
    str a("first");
    str b("second");
    a = b;
    EXPECT_EQ(I::block_of(a), I::block_of(b));
    EXPECT_EQ(ring_size(b), 2);
    a = a;
    EXPECT_EQ(bytes_of(a), "second");
    a = b.substr(1, 3);  // same ring: takes the view only
    EXPECT_EQ(bytes_of(a), "eco");
    EXPECT_EQ(ring_size(b), 2);
    a = "third";
    EXPECT_EQ(bytes_of(a), "third");
    EXPECT_EQ(ring_size(b), 1);
    a = "";
    EXPECT_EQ(I::block_of(a), nullptr);
    a = empty_str;
    EXPECT_TRUE(a.is_empty());

    // Moves hand over the ring place and the ownership.
    str c("moving");
    str d(c);
    pool_block* blk = I::block_of(c);
    str e(std::move(c));
    EXPECT_EQ(I::block_of(c), nullptr);
    EXPECT_TRUE(c.is_empty());
    EXPECT_EQ(I::block_of(e), blk);
    EXPECT_EQ(blk->owner, &e);
    EXPECT_EQ(ring_size(d), 2);
    str f("other");
    f = std::move(e);
    EXPECT_EQ(I::block_of(f), blk);
    EXPECT_EQ(blk->owner, &f);
    EXPECT_EQ(ring_size(d), 2);
    EXPECT_EQ(bytes_of(f), "moving");
    std::vector<str> many;
    for (int i = 0; i < 100; i++)
        many.push_back(str(i, 3));
    EXPECT_EQ(bytes_of(many[42]), "042");
    EXPECT_EQ(I::block_of(many[42])->owner, &many[42]);
    EXPECT_TRUE(owner_in_ring(many[7]));
}

TEST(str_value, reading)
{
    str s("abc");
    EXPECT_EQ(s.length(), 3);
    EXPECT_EQ(s.at(0), 'a');
    EXPECT_EQ(s.at(2), 'c');
    EXPECT_EQ(s.at(-1), 0);
    EXPECT_EQ(s.at(3), 0);
    EXPECT_EQ(str(static_cast<unsigned char>(0xff), 1).at(0), 0xff);
    EXPECT_EQ(bytes_of(s.left(2)), "ab");
    EXPECT_EQ(bytes_of(s.left(10)), "abc");
    EXPECT_EQ(bytes_of(s.left(-1)), "");
    EXPECT_EQ(bytes_of(s.right(2)), "bc");
    EXPECT_EQ(bytes_of(s.right(3)), "abc");
    EXPECT_EQ(bytes_of(s.right(9)), "abc");
    EXPECT_EQ(I::block_of(s.right(-1)), nullptr);
    EXPECT_EQ(I::block_of(s.right(0)), nullptr);
}

TEST(str_value, comparisons)
{
    struct row {
        str a;
        str b;
        int order;  // -1 a < b, 0 equal, 1 a > b
    } rows[] = {
        {"abc", "abd", -1},
        {"ab", "abc", -1},
        {"\x80", "z", 1},
        {"abc", "abc", 0},
        {"", "", 0},
        {"", "a", -1},
        {str('\0', 1), "", 1},
        {"B", "a", -1},
    };
    for (const row& r : rows) {
        EXPECT_EQ(r.a < r.b, r.order < 0) << bytes_of(r.a) << " " << bytes_of(r.b);
        EXPECT_EQ(r.a > r.b, r.order > 0);
        EXPECT_EQ(r.a <= r.b, r.order <= 0);
        EXPECT_EQ(r.a >= r.b, r.order >= 0);
        EXPECT_EQ(r.a == r.b, r.order == 0);
        EXPECT_EQ(r.a != r.b, r.order != 0);
        EXPECT_EQ(r.a.equals(r.b), r.order == 0);
    }
    EXPECT_TRUE(str("ABC").equals_nocase(str("abc")));
    EXPECT_TRUE(str("ABC").equals_nocase("aBc"));
    EXPECT_FALSE(str("ABC").equals_nocase("abcd"));
    EXPECT_FALSE(str("\xc4").equals_nocase("\xe4"));  // ASCII letters only
    EXPECT_TRUE(str("").equals(""));
    EXPECT_TRUE(empty_str == "");
    EXPECT_FALSE(empty_str == "a");
    EXPECT_FALSE(str("a") == "");
    EXPECT_TRUE(str("a") != "b");
    EXPECT_TRUE("abc" == str("abc"));
    // A zero byte met in both ends the case-blind comparison.
    EXPECT_TRUE(str(std::string("a\0x", 3).c_str(), 3).equals_nocase(str(std::string("A\0y", 3).c_str(), 3)));
}

// Equality at every length up to past the short comparisons, with one byte
// changed at every position: the first, the last and those in between,
// where the two halves of a short comparison overlap.
TEST(str_value, equality_at_every_length_and_position)
{
    for (int n = 0; n <= 40; n++) {
        std::string text;
        for (int i = 0; i < n; i++)
            text += char('a' + i % 26);
        str a(text.data(), n);
        str b(text.data(), n);
        EXPECT_TRUE(a.equals(b)) << n;
        EXPECT_TRUE(a.equals(text.c_str())) << n;
        for (int at = 0; at < n; at++) {
            std::string changed = text;
            changed[size_t(at)] = char(changed[size_t(at)] ^ 0x80);
            str c(changed.data(), n);
            EXPECT_FALSE(a.equals(c)) << n << " " << at;
            EXPECT_FALSE(c.equals(text.c_str())) << n << " " << at;
            EXPECT_TRUE(c.equals(changed.c_str())) << n << " " << at;
        }
        EXPECT_FALSE(a.equals((text + "z").c_str())) << n;
    }
}

// Appends of every length up to past the short copies, in place (a value
// alone with room) and into a new block, each after a prefix of every
// alignment.
TEST(str_value, appending_at_every_length)
{
    std::string source;
    for (int i = 0; i < 40; i++)
        source += char('A' + i);
    for (int prefix = 0; prefix < 9; prefix++) {
        for (int n = 0; n <= 40; n++) {
            for (bool room : {true, false}) {
                str s;
                if (room)
                    s.reserve(100);
                s.append_bytes(std::string(size_t(prefix), '-').data(), prefix);
                s.append_bytes(source.data(), n);
                EXPECT_EQ(bytes_of(s), std::string(size_t(prefix), '-') + source.substr(0, size_t(n)))
                    << prefix << " " << n << " " << room;
            }
        }
    }
}

TEST(str_value, static_values)
{
    struct row {
        const str& value;
        std::string bytes;
    } rows[] = {
        {empty_str, ""},       {whitespace_str, " \t\r\n"}, {crlf_str, "\r\n"},  {space_str, " "},
        {comma_space_str, ", "}, {lf_str, "\n"},          {true_str, "true"},  {false_str, "false"},
        {nul_str, std::string(1, '\0')}, {one_str, "\x01"}, {ff_str, "\xff"},  {backslash_str, "\\"},
        {slash_str, "/"},      {dot_str, "."},              {dotdot_str, ".."},
    };
    for (const row& r : rows)
        EXPECT_EQ(bytes_of(r.value), r.bytes);
    // A NUL-terminated text for a C call.
    str c_text = str("file.txt") + nul_str;
    EXPECT_STREQ(c_text.data(), "file.txt");
}

TEST(str_value, writable_data_and_pinning)
{
    str a("abcdef");
    str b(a);
    unsigned char* w = b.writable_data();
    EXPECT_NE(I::block_of(b), I::block_of(a));
    EXPECT_EQ(I::block_of(b)->flags & pool_flag_pinned, pool_flag_pinned);
    w[0] = 'X';
    EXPECT_EQ(bytes_of(b), "Xbcdef");
    EXPECT_EQ(bytes_of(a), "abcdef");
    EXPECT_EQ(I::block_of(a)->flags & pool_flag_pinned, 0);
    (void)a.bytes();
    EXPECT_EQ(I::block_of(a)->flags & pool_flag_pinned, pool_flag_pinned);
    str none;
    EXPECT_NE(none.writable_data(), nullptr);
}

TEST(str_value, writable_grows_the_view)
{
    str s;
    unsigned char* p = s.writable(3);
    memcpy(p, "abc", 3);
    EXPECT_EQ(bytes_of(s), "abc");
    p = s.writable(2);
    memcpy(p, "de", 2);
    EXPECT_EQ(bytes_of(s), "abcde");
    // A view that does not start at 0 keeps its block when it has room.
    str t = str("0123456789").substr(4, 3);
    str keep(t);
    keep.clear();
    pool_block* b = I::block_of(t);
    t.append_char('!');
    EXPECT_EQ(I::block_of(t), b);
    EXPECT_EQ(bytes_of(t), "456!");
}

TEST(str_value, memory_report)
{
    // The report reads the counts before it takes its own block; a first
    // report and its copy as text, given back, leave free blocks of those
    // sizes for the second, so the counts cannot move between the report
    // and the sum below.
    {
        const str warm = str::get_meminfo();
        const std::string warm_text = bytes_of(warm);
    }
    str report = str::get_meminfo();
    std::string text = bytes_of(report);
    // sum ":" then a "size/made" pair per class and the large-block count.
    size_t colon = text.find(':');
    ASSERT_NE(colon, std::string::npos);
    int32_t sum = 0;
    for (const memory_pool& p : size_class_table)
        sum += p.block_size * p.blocks_made;
    EXPECT_EQ(text.substr(0, colon), std::to_string(sum));
    std::string expected = ":";
    for (const memory_pool& p : size_class_table)
        expected += " " + std::to_string(p.block_size) + "/" + std::to_string(p.blocks_made);
    expected += " " + std::to_string(large_block_count.load());
    EXPECT_EQ(text.substr(colon), expected);

    str s("0123456789");
    str a = s.substr(0, 5);
    str b = s.substr(2, 7);
    str c = s.substr(4, 3);
    int lo, hi;
    EXPECT_EQ(str::count_references_nolock(b, lo, hi), 4);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 10);
    s.clear();
    EXPECT_EQ(str::count_references_nolock(c, lo, hi), 3);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 9);
}
