// The text operations of str: numbers, words and fields, lines and headers,
// substrings and search, trims, replacement and byte-wise arithmetic.
// Results that are part of their input are views sharing its block; the
// scans work on byte indexes and make at most one view per result.
#include <cstdio>
#include <cstring>

#include "core/str.h"
#include "core/str_internal.h"
#include "core/str_slice.h"

using I = str_internal;

static inline bool is_blank(unsigned char c)
{
    return c == ' ' || c == '\t';
}

static inline bool is_digit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

// Index just past blanks, an optional "+" and an optional "-" (which sets
// negative).
static int number_start(const unsigned char* p, int n, bool* negative)
{
    int i = 0;
    while (i < n && is_blank(p[i]))
        i++;
    if (i < n && p[i] == '+')
        i++;
    *negative = false;
    if (i < n && p[i] == '-') {
        *negative = true;
        i++;
    }
    return i;
}

// The general half of to_int64 (str.h): blanks, an optional "+" and an
// optional "-" come first.
int64_t str::signed_number() const
{
    const unsigned char* p = view();
    int n = length();
    bool negative = false;
    int i = number_start(p, n, &negative);
    uint64_t value = 0;
    for (; i < n; i++) {
        unsigned digit = unsigned(p[i]) - '0';
        if (digit > 9)
            break;
        value = value * 10 + digit;
    }
    return int64_t(negative ? 0 - value : value);
}

uint32_t str::to_unsigned() const
{
    const unsigned char* p = view();
    int n = length();
    int i = 0;
    while (i < n && is_blank(p[i]))
        i++;
    if (i < n && p[i] == '+')
        i++;
    uint32_t value = 0;
    for (; i < n && is_digit(p[i]); i++)
        value = value * 10 + uint32_t(p[i] - '0');
    return value;
}

double str::to_double() const
{
    int n = length();
    if (n == 0)
        return 0;
    double value = 0;
    char local[128];
    if (n < int(sizeof local)) {
        memcpy(local, view(), size_t(n));
        local[n] = 0;
        if (sscanf(local, "%lf", &value) != 1)
            return 0;
        return value;
    }
    str text = *this + nul_str;
    if (sscanf(reinterpret_cast<const char*>(text.view()), "%lf", &value) != 1)
        return 0;
    return value;
}

// Blanks, an optional "-", digits (with at most max_points "."), blanks.
static bool numeric_text(const unsigned char* p, int n, int max_points)
{
    int i = 0;
    while (i < n && is_blank(p[i]))
        i++;
    if (i < n && p[i] == '-')
        i++;
    int digits = 0;
    int points = 0;
    for (; i < n; i++) {
        if (is_digit(p[i]))
            digits++;
        else if (p[i] == '.' && points < max_points)
            points++;
        else
            break;
    }
    if (digits == 0)
        return false;
    while (i < n && is_blank(p[i]))
        i++;
    return i == n;
}

bool str::is_integer() const
{
    return numeric_text(view(), length(), 0);
}

bool str::is_number() const
{
    return numeric_text(view(), length(), 1);
}

bool str::is_digits() const
{
    const unsigned char* p = view();
    for (int i = 0; i < length(); i++)
        if (!is_digit(p[i]))
            return false;
    return true;
}

bool str::is_printable() const
{
    const unsigned char* p = view();
    for (int i = 0; i < length(); i++) {
        unsigned char c = p[i];
        if (!(c == 9 || c == 10 || c == 13 || (c >= 32 && c <= 126)))
            return false;
    }
    return true;
}

uint64_t str::hex_value() const
{
    const unsigned char* p = view();
    uint64_t value = 0;
    for (int i = 0; i < length(); i++) {
        unsigned char c = p[i];
        unsigned digit;
        if (is_digit(c))
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return 0;
        value = value * 16 + digit;
    }
    return value;
}

// A set of separator bytes, one bit per byte value (four words to clear
// where a table of 256 flags took a quarter of a kilobyte per use).
namespace {
struct byte_set {
    uint64_t bits[4] = {};
    explicit byte_set(const str& set)
    {
        const unsigned char* p = I::bytes_of(set);
        for (int i = 0; i < set.length(); i++)
            add(p[i]);
    }
    explicit byte_set(unsigned char byte) { add(byte); }
    void add(unsigned char c) { bits[c >> 6] |= uint64_t(1) << (c & 63); }
    bool has(unsigned char c) const { return (bits[c >> 6] >> (c & 63)) & 1; }
};
}  // namespace

// Index of the start of the n-th word, or -1.
static int word_start(const unsigned char* p, int len, int n, const byte_set& sep)
{
    int i = 0;
    while (i < len && sep.has(p[i]))
        i++;
    for (int k = 0; k < n; k++) {
        while (i < len && !sep.has(p[i]))
            i++;
        while (i < len && sep.has(p[i]))
            i++;
        if (i >= len)
            return -1;
    }
    return i < len ? i : -1;
}

void str::append_decimal(int64_t value)
{
    // Written in place, two digits at a time.
    const uint64_t v = value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value);
    const int n = decimal_digit_count(v) + (value < 0 ? 1 : 0);
    char* to = reinterpret_cast<char*>(writable(n));
    if (value < 0)
        to[0] = '-';
    write_digits_before(to + n, v);
}

str str::word(int n, const str& separators) const
{
    byte_set sep(separators);
    const unsigned char* p = view();
    int len = length();
    int i = word_start(p, len, n, sep);
    if (i < 0)
        return str();
    int j = i;
    while (j < len && !sep.has(p[j]))
        j++;
    return I::view(*this, i, j);
}

str str::words_from(int n, const str& separators) const
{
    byte_set sep(separators);
    int i = word_start(view(), length(), n, sep);
    return i < 0 ? str() : I::view(*this, i, length());
}

static int field_start(const unsigned char* p, int len, int n, unsigned char sep)
{
    int i = 0;
    while (i < len && p[i] == sep)
        i++;
    for (int k = 0; k < n; k++) {
        while (i < len && p[i] != sep)
            i++;
        while (i < len && p[i] == sep)
            i++;
        if (i >= len)
            return -1;
    }
    return i < len ? i : -1;
}

// End of the field starting at i: the separator, CR, LF or the end.
static int field_end(const unsigned char* p, int len, int i, unsigned char sep)
{
    while (i < len && p[i] != sep && p[i] != '\r' && p[i] != '\n')
        i++;
    return i;
}

str str::field(int n, char separator) const
{
    const unsigned char* p = view();
    int len = length();
    auto sep = static_cast<unsigned char>(separator);
    int i = field_start(p, len, n, sep);
    return i < 0 ? str() : I::view(*this, i, field_end(p, len, i, sep));
}

str str::fields_from(int n, char separator) const
{
    int i = field_start(view(), length(), n, static_cast<unsigned char>(separator));
    return i < 0 ? str() : I::view(*this, i, length());
}

// Position of the first line end at or after from, or -1; *end_len gets its
// length (CR LF and LF CR are one line end). With folding, a CR LF followed
// by a blank or tab continues the line.
static int find_line_end(const unsigned char* p, int len, int from, bool folding, int* end_len)
{
    for (int i = from; i < len; i++) {
        unsigned char c = p[i];
        if (c != '\r' && c != '\n')
            continue;
        int n = 1;
        if (i + 1 < len && ((c == '\r' && p[i + 1] == '\n') || (c == '\n' && p[i + 1] == '\r')))
            n = 2;
        if (folding && c == '\r' && n == 2 && i + 2 < len && is_blank(p[i + 2])) {
            i += 2;
            continue;
        }
        *end_len = n;
        return i;
    }
    return -1;
}

str str::pop_line()
{
    int len = length();
    if (len == 0)
        return str();
    const unsigned char* p = view();
    int end_len = 0;
    int at = find_line_end(p, len, 0, false, &end_len);
    if (at < 0 || at + end_len >= len) {
        int keep = len;
        while (keep > 0 && (p[keep - 1] == '\r' || p[keep - 1] == '\n'))
            keep--;
        str line = I::view(*this, 0, keep);
        clear();
        return line;
    }
    str line = I::view(*this, 0, at);
    I::narrow(*this, at + end_len, len);
    return line;
}

static bool span_equals_nocase(const unsigned char* a, int n, const str& b)
{
    if (n != b.length())
        return false;
    const unsigned char* q = I::bytes_of(b);
    for (int i = 0; i < n; i++) {
        unsigned char x = a[i] >= 'A' && a[i] <= 'Z' ? a[i] + 32 : a[i];
        unsigned char y = q[i] >= 'A' && q[i] <= 'Z' ? q[i] + 32 : q[i];
        if (x != y)
            return false;
        if (a[i] == 0)
            return true;
    }
    return true;
}

str str::get_header(const str& name, char separator, const str& trim_set) const
{
    return get_header(name, str(), separator, trim_set);
}

str str::get_header(const str& name, const str& alias, char separator, const str& trim_set) const
{
    const unsigned char* p = view();
    int len = length();
    auto sep = static_cast<unsigned char>(separator);
    byte_set trim(trim_set);
    int pos = 0;
    while (pos < len) {
        int end_len = 0;
        int line_end = find_line_end(p, len, pos, true, &end_len);
        if (line_end < 0)
            line_end = len;
        // The name: field 0 of the line, trimmed.
        int a = pos;
        while (a < line_end && p[a] == sep)
            a++;
        int b = field_end(p, line_end, a, sep);
        int name_end = b;
        while (a < b && trim.has(p[a]))
            a++;
        while (b > a && trim.has(p[b - 1]))
            b--;
        if (span_equals_nocase(p + a, b - a, name) ||
            (!alias.is_empty() && span_equals_nocase(p + a, b - a, alias))) {
            const void* found = name_end < line_end ? memchr(p + name_end, sep, size_t(line_end - name_end)) : nullptr;
            if (!found)
                return str();
            int v = int(static_cast<const unsigned char*>(found) - p) + 1;
            int w = line_end;
            while (v < w && trim.has(p[v]))
                v++;
            while (w > v && trim.has(p[w - 1]))
                w--;
            return I::view(*this, v, w);
        }
        pos = line_end + end_len;
        if (end_len == 0)
            break;
    }
    return str();
}

// Most values assigned are empty (fields filled by a decoder): they only
// join source's ring, and the path that leaves a ring first is out of line,
// so that this one keeps no frame.
void assign_substr(str& value, const str& source, int offset, int count)
{
    const int len = source.length();
    if (offset < 0) {
        count += offset;
        offset = 0;
    }
    if (count > len - offset)
        count = len - offset;
    if (offset >= len || count <= 0) {
        value.clear();
        return;
    }
    if (I::load_block(value)) {
        I::assign_view_general(value, source, offset, offset + count);
        return;
    }
    I::link_into(value, source, offset, offset + count);
}

// value leaves its ring and joins source's with the view at once, without a
// temporary value whose place it would take.
[[gnu::noinline]] void str_internal::assign_view_general(str& value, const str& source, int from, int to)
{
    if (move_view_within_block(value, source, from, to))
        return;
    value.clear();
    link_into(value, source, from, to);
}

str str::substr(int offset, int count) const
{
    int len = length();
    if (offset < 0) {
        count += offset;
        offset = 0;
    }
    if (offset >= len)
        return str();
    if (count > len - offset)
        count = len - offset;
    if (count <= 0)
        return str();
    return I::view(*this, offset, offset + count);
}

str str::substr_from(int offset) const
{
    if (offset < 0)
        offset = 0;
    if (offset >= length())
        return str();
    return I::view(*this, offset, length());
}

int str::find(const str& needle) const
{
    int len = length();
    int n = needle.length();
    if (len == 0)
        return -1;
    if (n == 0)
        return 0;
    if (n > len)
        return -1;
    const unsigned char* p = view();
    const unsigned char* q = needle.view();
    for (int i = 0; i <= len - n; i++) {
        const void* hit = memchr(p + i, q[0], size_t(len - n - i + 1));
        if (!hit)
            return -1;
        i = int(static_cast<const unsigned char*>(hit) - p);
        if (memcmp(p + i, q, size_t(n)) == 0)
            return i;
    }
    return -1;
}

int str::rfind(const str& needle) const
{
    int len = length();
    int n = needle.length();
    if (len == 0)
        return -1;
    if (n == 0)
        return 0;
    const unsigned char* p = view();
    const unsigned char* q = needle.view();
    for (int i = len - n; i >= 0; i--)
        if (p[i] == q[0] && memcmp(p + i, q, size_t(n)) == 0)
            return i;
    return -1;
}

int str::find_char(char byte) const
{
    int len = length();
    if (len == 0)
        return -1;
    const unsigned char* p = view();
    const void* hit = memchr(p, static_cast<unsigned char>(byte), size_t(len));
    return hit ? int(static_cast<const unsigned char*>(hit) - p) : -1;
}

bool str::contains_char(char byte) const
{
    return find_char(byte) >= 0;
}

void str::set_at(int position, unsigned char byte)
{
    if (position < 0)
        return;
    int len = length();
    if (position < len) {
        writable(0)[position - len] = byte;
        return;
    }
    int grow = position - len + 1;
    unsigned char* to = writable(grow);
    memset(to, 0, size_t(grow - 1));
    to[grow - 1] = byte;
}

// The view [from, to) after dropping bytes of the set at either end.
static str trimmed(const str& s, const byte_set& set, bool left, bool right)
{
    const unsigned char* p = I::bytes_of(s);
    int a = 0;
    int b = s.length();
    if (left)
        while (a < b && set.has(p[a]))
            a++;
    if (right)
        while (b > a && set.has(p[b - 1]))
            b--;
    if (a == 0 && b == s.length())
        return s;
    return I::view(s, a, b);
}

str str::trim(const str& separators) const
{
    if (separators.is_empty() || is_empty())
        return *this;
    return trimmed(*this, byte_set(separators), true, true);
}

str str::trim_left(const str& separators) const
{
    if (separators.is_empty())
        return *this;
    return trimmed(*this, byte_set(separators), true, false);
}

str str::trim_right(const str& separators) const
{
    if (separators.is_empty())
        return *this;
    return trimmed(*this, byte_set(separators), false, true);
}

static byte_set single_byte_set(char byte)
{
    return byte_set(static_cast<unsigned char>(byte));
}

str str::trim_char(char byte) const
{
    return trimmed(*this, single_byte_set(byte), true, true);
}

str str::trim_left_char(char byte) const
{
    return trimmed(*this, single_byte_set(byte), true, false);
}

str str::trim_right_char(char byte) const
{
    return trimmed(*this, single_byte_set(byte), false, true);
}

str str::replace_all(const str& pattern, const str& replacement) const
{
    if (pattern.is_empty())
        return *this;
    str result;
    str rest = *this;
    for (;;) {
        int at = rest.find(pattern);
        if (at < 0)
            break;
        if (at > 0)
            result.append_bytes(rest.view(), at);
        result.append(replacement);
        I::narrow(rest, at + pattern.length(), rest.length());
    }
    result.append(rest);
    return result;
}

enum class byte_op { and_op, or_op, xor_op };

static str combine(const str& a, const str& b, byte_op op)
{
    int la = a.length();
    int lb = b.length();
    int longer = la > lb ? la : lb;
    int shorter = la < lb ? la : lb;
    str result;
    if (longer == 0)
        return result;
    unsigned char* to = result.writable(longer);
    const unsigned char* p = I::bytes_of(a);
    const unsigned char* q = I::bytes_of(b);
    for (int i = 0; i < shorter; i++) {
        switch (op) {
        case byte_op::and_op:
            to[i] = p[i] & q[i];
            break;
        case byte_op::or_op:
            to[i] = p[i] | q[i];
            break;
        case byte_op::xor_op:
            to[i] = p[i] ^ q[i];
            break;
        default:
            fprintf(stderr, "combine: unknown byte operation %d\n", int(op));
            abort();
        }
    }
    memset(to + shorter, 0, size_t(longer - shorter));
    return result;
}

str operator&(const str& a, const str& b)
{
    return combine(a, b, byte_op::and_op);
}

str operator|(const str& a, const str& b)
{
    return combine(a, b, byte_op::or_op);
}

str operator^(const str& a, const str& b)
{
    return combine(a, b, byte_op::xor_op);
}

void str::xor_byte(unsigned char byte, int n)
{
    int len = length();
    if (len < n) {
        memset(writable(n - len), 0, size_t(n - len));
    } else {
        writable(0);
    }
    if (n <= 0)
        return;
    unsigned char* p = block->bytes() + start;
    for (int i = 0; i < n; i++)
        p[i] ^= byte;
}
