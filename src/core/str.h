#pragma once
// str: the one type for text and binary data (messages, cells, files,
// packets, keys).
//
// Contract
// - Bytes: a str views the range [start, end) of a block of pooled memory
//   (core/pool.h). The block belongs to the ring of every str that views it;
//   the last member to leave gives it back. There is no reference count: the
//   ring is the count.
// - Copies share: copy construction, assignment, substrings, words, fields,
//   lines and trims join the source's ring and copy no bytes.
// - Writes copy: appending or writing through a str whose block is shared
//   first moves that str to a private block; a str alone in its block with
//   room grows in place.
// - When a member leaves a ring, the remaining members may move together to a
//   smaller block holding only the bytes they still view (compress). A block
//   whose raw pointer was handed out (data, bytes, writable_data) is pinned
//   and never moves. Because of that move, a str must not be read by one
//   thread while another thread destroys the last other view of the same
//   large block, unless the block is pinned.
// - Bytes are raw (0..255) and NOT followed by a NUL; for a C call append
//   nul_str and use the result's bytes.
// - Locking: a ring belongs to one block, and every ring change takes only
//   the lock of that block's stripe (one of 256 small locks, see
//   core/str_internal.h); blocks come from the pool's per-thread caches
//   (core/pool.h). Copying, assigning, destroying and writing a value that
//   has a block take its ring's lock; building a new value takes none;
//   reading bytes, lengths and comparing take none. Values may be copied and
//   destroyed freely across threads; one str object is never written by two
//   threads at once. At string_mutex debug level 1 and above every site also
//   takes the string_mutex, for its trace.
// - No operation fails: out-of-range positions read as 0 and out-of-range
//   lengths give shorter or empty results. Positions and lengths are int32
//   byte counts relative to the start of the view.
// - format prints a str with "%s" as its bytes unchanged and with "%x" as two
//   hexadecimal digits per byte.
#include <cstddef>
#include <cstdint>

struct pool_block;

// The bytes of a block follow its header of this size (core/pool.h).
constexpr int str_block_header_size = 16;
// Where in that header the block's flags (16 bits) lie, and the flag of a
// block whose raw pointer was handed out (core/pool.h): raw access reads
// them inline.
constexpr int str_block_flags_offset = 12;
constexpr int16_t str_block_pinned_flag = 1;

class str {
public:
    // The empty value: no block, no lock.
    str() : block(nullptr), next(this), prev(this), start(0), end(0) {}
    // A copy of a value without a block is the empty value; join makes
    // every field of a copy that joins a ring, so those are written once.
    str(const str& other)
    {
        if (__atomic_load_n(&other.block, __ATOMIC_RELAXED)) {
            join(other);
        } else {
            block = nullptr;
            next = prev = this;
            start = end = 0;
        }
    }
    // A value without a block moves without a call: nothing to take.
    str(str&& other) noexcept : block(nullptr), next(this), prev(this), start(0), end(0)
    {
        if (__atomic_load_n(&other.block, __ATOMIC_RELAXED))
            take_over(other);
    }
    // The bytes of a C string up to its NUL; "" gives the empty value.
    // Inline, so that the length of a literal is counted by the compiler.
    str(const char* text) : str(text, text ? int(__builtin_strlen(text)) : 0) {}
    // n bytes copied from a buffer; n <= 0 gives the empty value.
    str(const unsigned char* bytes, int n);
    str(const char* bytes, int n);
    // n copies of one byte; n <= 0 gives the empty value. Mind the overload:
    // str(uint8_t_value, 2) repeats the byte; print it with str(int(v), 2).
    str(unsigned char byte, int n);
    str(char byte, int n);
    // Exactly two, three or four given bytes.
    str(char a, char b);
    str(char a, char b, char c);
    str(char a, char b, char c, char d);
    // Decimal text with at least min_digits digits, left-padded with "0"; a
    // minus sign counts against the minimum. A minimum above the type's digit
    // positions (10, 19 or 20) gives no padding at all.
    str(int value, int min_digits);
    str(int64_t value, int min_digits);
    str(unsigned value, int min_digits);
    str(uint64_t value, int min_digits);
    str(long long value, int min_digits) : str(int64_t(value), min_digits) {}
    str(unsigned long long value, int min_digits) : str(uint64_t(value), min_digits) {}
    // The number in fixed notation with trailing zeros and a trailing point
    // removed: 1.5, 2, -0.25, 0 for 0.0000001. Large magnitudes print in full.
    explicit str(double value);
    ~str()
    {
        if (__atomic_load_n(&block, __ATOMIC_RELAXED))
            destroy();
    }

    // Between two values without a block nothing changes: no call then.
    str& operator=(const str& other)
    {
        if (!__atomic_load_n(&block, __ATOMIC_RELAXED) && !__atomic_load_n(&other.block, __ATOMIC_RELAXED))
            return *this;
        return assign_copy(other);
    }
    str& operator=(str&& other) noexcept
    {
        if (!__atomic_load_n(&block, __ATOMIC_RELAXED) && !__atomic_load_n(&other.block, __ATOMIC_RELAXED))
            return *this;
        return assign_move(other);
    }
    // "" clears the value.
    str& operator=(const char* text)
    {
        if (!text || !*text) {
            clear();
            return *this;
        }
        return *this = str(text);
    }
    // Leaves the ring and becomes empty. Inline: most values cleared are
    // empty already (fields reset before a parse), and those cost a test.
    void clear()
    {
        if (__atomic_load_n(&block, __ATOMIC_RELAXED))
            clear_block();
    }

    // Reading: no lock.
    int length() const { return end - start; }
    bool is_empty() const { return end == start; }
    // The byte at position i; 0 when i is outside the view.
    unsigned char at(int i) const { return i < 0 || i >= end - start ? 0 : view()[i]; }
    // The first n bytes.
    str left(int n) const;
    // The last n bytes; the whole value when n is not below the length; the
    // empty value for n < 0.
    str right(int n) const;

    // Writing. writable(n) makes the value the only user of its block, grows
    // its view by n bytes at the end and returns a pointer to those n bytes,
    // which are the caller's to fill. reserve(n) gives the value room for n
    // bytes without changing it (n not below the current length).
    unsigned char* writable(int n);
    void reserve(int n);
    // With n = 0 the value still becomes the only user of its block.
    void append_bytes(const void* bytes, int n);
    // Inline: most appends are of a short text or one byte to a value with
    // room, which append_bytes and writable answer at once.
    void append(const str& other)
    {
        if (!other.is_empty())
            append_bytes(other.view(), other.length());
    }
    void append_char(char byte) { *writable(1) = static_cast<unsigned char>(byte); }
    void append_cstr(const char* text) { append_bytes(text, text ? int(__builtin_strlen(text)) : 0); }
    // The decimal digits of value, with "-" before a negative one.
    void append_decimal(int64_t value);
    str& operator+=(char byte)
    {
        append_char(byte);
        return *this;
    }
    str& operator+=(const str& other)
    {
        append(other);
        return *this;
    }
    // Always a new block: the operands are never extended in place.
    friend str operator+(const str& a, const str& b);

    // Comparing: no lock. Byte equality of the whole view.
    // Lengths first, inline: most unequal values differ in length.
    bool equals(const str& other) const { return end - start == other.end - other.start && same_view(other); }
    // "" equals exactly the empty values.
    bool equals(const char* text) const
    {
        return text ? equals_bytes(text, __builtin_strlen(text)) : is_empty();
    }
    // ASCII letters compared without case, as strncasecmp over the length.
    bool equals_nocase(const str& other) const;
    bool equals_nocase(const char* text) const
    {
        return text ? equals_nocase_bytes(text, __builtin_strlen(text)) : is_empty();
    }
    bool operator==(const str& other) const { return equals(other); }
    bool operator==(const char* text) const { return equals(text); }
    bool operator!=(const str& other) const { return !equals(other); }
    bool operator!=(const char* text) const { return !equals(text); }
    // Byte-wise unsigned order; a proper prefix is less.
    bool operator<(const str& other) const;
    bool operator>(const str& other) const { return other < *this; }
    bool operator>=(const str& other) const { return !(*this < other); }
    bool operator<=(const str& other) const { return !(other < *this); }

    // Numbers (no allocation except to_double). Blanks are blank and tab.
    // to_int: blanks, an optional "+", an optional "-", then digits up to
    // the first other byte; no digit gives 0; wraps modulo 2^32.
    // Inline: most numbers read are a few digits from the first byte on
    // (cells, elements, settings), which the loop answers without a call;
    // blanks or a sign first go the general way.
    int32_t to_int() const { return int32_t(uint32_t(to_int64())); }
    int64_t to_int64() const
    {
        const unsigned char* p = view();
        const int n = end - start;
        if (n > 0 && unsigned(p[0]) - '0' > 9)
            return signed_number();
        uint64_t value = 0;
        for (int i = 0; i < n; i++) {
            const unsigned digit = unsigned(p[i]) - '0';
            if (digit > 9)
                break;
            value = value * 10 + digit;
        }
        return int64_t(value);
    }
    // Blanks, an optional "+", digits; no digit ("-" included) gives 0.
    uint32_t to_unsigned() const;
    // The C conversion "%lf"; 0 when empty or not a number.
    double to_double() const;
    // Blanks, an optional "-", at least one digit, blanks, nothing else.
    bool is_integer() const;
    // As is_integer, with at most one "." among the digits.
    bool is_number() const;
    // Every byte a decimal digit; true for the empty text.
    bool is_digits() const;
    // Every byte 9, 10, 13 or 32..126; true for the empty text.
    bool is_printable() const;
    // The value of a text of hexadecimal digits; 0 as soon as another byte
    // occurs, 0 for the empty text.
    uint64_t hex_value() const;
    // As a 32-bit value that wraps; 0 as soon as a byte is no hexadecimal
    // digit, 0 for the empty text (core/codec.cpp).
    uint32_t hex_to_uint() const;

    // Words and fields share the block; the empty value when there are fewer.
    // Words: maximal runs of bytes not in the separator set, counted from 0.
    str word(int n, const str& separators) const;
    // From the n-th word to the end, separators included.
    str words_from(int n, const str& separators) const;
    // Fields: separated by runs of the byte (no empty fields); a field also
    // ends at CR or LF.
    str field(int n, char separator) const;
    // From the n-th field to the end, not cut at CR or LF.
    str fields_from(int n, char separator) const;

    // Removes the first line (CR LF, LF CR, CR or LF ends it; no folding)
    // and returns it without its end. Without a line end followed by more
    // text, returns the whole text less trailing CR and LF and empties the
    // value.
    str pop_line();
    // The value of the first header line (folded lines joined) whose name,
    // trimmed of the trim set, equals name (or a non-empty alias) without
    // ASCII case; the value is trimmed too; empty when no line matches.
    str get_header(const str& name, char separator, const str& trim_set) const;
    str get_header(const str& name, const str& alias, char separator, const str& trim_set) const;

    // Substrings and search. substr: a negative offset shortens the length
    // and starts at 0; the length is cut at the end.
    str substr(int offset, int length) const;
    str substr_from(int offset) const;
    // First position of the needle; -1 when none or when this is empty; 0 for
    // an empty needle in a non-empty value.
    int find(const str& needle) const;
    int rfind(const str& needle) const;
    int find_char(char byte) const;
    bool contains_char(char byte) const;
    // A position past the end extends the value with zero bytes up to it.
    void set_at(int position, unsigned char byte);

    // Trims share the block; nothing left gives the empty value.
    str trim(const str& separators) const;
    str trim_left(const str& separators) const;
    str trim_right(const str& separators) const;
    str trim_char(char byte) const;
    str trim_left_char(char byte) const;
    str trim_right_char(char byte) const;

    // Case mapping of UTF-8 text (code points up to U+0587); new text.
    str to_lower() const;
    str to_upper() const;
    // Every non-overlapping occurrence from left to right; an empty pattern
    // gives the text unchanged.
    str replace_all(const str& pattern, const str& replacement) const;

    // Raw access: pins the block (it never moves again). Not NUL-terminated.
    // A value without a block gives a pointer to a static zero byte.
    // Inline: raw access is the common read of received bytes, and a block
    // is pinned once, so the usual call only looks at its flag.
    const char* data() const { return reinterpret_cast<const char*>(bytes()); }
    const unsigned char* bytes() const
    {
        pool_block* b = __atomic_load_n(&block, __ATOMIC_RELAXED);
        if (!b)
            return &zero_byte;
        // Pinning is only ever added; compress reads the flag under the
        // lock. The bytes are those of the block just pinned: it no longer
        // moves, so the block is not read again (a move racing with the pin
        // is the reading-while-destroying the Contract rules out).
        auto* raw = reinterpret_cast<unsigned char*>(b);
        auto* flags = reinterpret_cast<int16_t*>(raw + str_block_flags_offset);
        if (!(__atomic_load_n(flags, __ATOMIC_RELAXED) & str_block_pinned_flag))
            __atomic_fetch_or(flags, str_block_pinned_flag, __ATOMIC_RELAXED);
        return raw + str_block_header_size + start;
    }
    // Makes the value the only user of its block, pins it, and returns a
    // pointer through which the caller may overwrite the value's bytes.
    unsigned char* writable_data();

    // As long as the longer operand; the first bytes (as many as the shorter
    // has) are combined, the rest are zero bytes.
    friend str operator&(const str& a, const str& b);
    friend str operator|(const str& a, const str& b);
    friend str operator^(const str& a, const str& b);
    // Extends with zero bytes to n when shorter, then XORs the first n bytes
    // with the byte (HMAC pads). xor_fill is the same operation.
    void xor_byte(unsigned char byte, int n);
    void xor_fill(unsigned char byte, int n) { xor_byte(byte, n); }

    // Received SIP and HTTP messages (core/codec.cpp): the index of the first
    // byte that is not NUL, tab, LF, CR or blank (the length when none), and
    // the position just after the blank line that ends the header block (0
    // when there is none).
    int skip_blank_prefix() const;
    int find_header_end() const;

    // The memory report line of the pools: the sum of block_size x
    // blocks_made, ":", then " size/made" per class and " " and the number of
    // large blocks. The caller holds the string_mutex (not every lock:
    // building the report allocates).
    static str get_meminfo();
    // Members of s's ring (s included), with their lowest start and highest
    // end; the caller holds the string_mutex or every lock
    // (string_lock_everything).
    static int count_references_nolock(const str& s, int& lowest_start, int& highest_end);

private:
    friend struct str_internal;
    friend class str_key;

    // The slow halves of the inline members above: joining the ring of a
    // value that has a block (this one not yet made: join makes all its
    // fields), and leaving one's own.
    void join(const str& other);
    void destroy();
    void clear_block();
    bool equals_bytes(const char* text, size_t n) const { return n == size_t(end - start) && same_bytes_as(text, n); }
    // The out-of-line halves of the above: the moves and assignments of a
    // value with a block, and the byte comparisons at equal length.
    void take_over(str& other);
    str& assign_copy(const str& other);
    str& assign_move(str& other);
    // Inline: most compared texts are short (names, tags, numbers, the
    // literal a value is checked against), and those are compared without
    // a call; a literal's length is known here, which leaves one or two
    // word compares.
    bool same_view(const str& other) const { return same_bytes(view(), other.view(), size_t(end - start)); }
    bool same_bytes_as(const char* text, size_t n) const
    {
        return same_bytes(view(), reinterpret_cast<const unsigned char*>(text), n);
    }
    // Byte equality of n bytes, sizeof(word) <= n <= 2 * sizeof(word), as
    // two words that may overlap: the first and the last sizeof(word) bytes.
    template <typename word>
    static bool same_ends(const unsigned char* a, const unsigned char* b, size_t n)
    {
        word a1, a2, b1, b2;
        __builtin_memcpy(&a1, a, sizeof(word));
        __builtin_memcpy(&a2, a + n - sizeof(word), sizeof(word));
        __builtin_memcpy(&b1, b, sizeof(word));
        __builtin_memcpy(&b2, b + n - sizeof(word), sizeof(word));
        return ((a1 ^ b1) | (a2 ^ b2)) == 0;
    }
    static bool same_bytes(const unsigned char* a, const unsigned char* b, size_t n)
    {
        if (n > 16)
            return __builtin_memcmp(a, b, n) == 0;
        if (n >= 8)
            return same_ends<uint64_t>(a, b, n);
        if (n >= 4)
            return same_ends<uint32_t>(a, b, n);
        for (size_t i = 0; i < n; i++)
            if (a[i] != b[i])
                return false;
        return true;
    }
    // to_int64 of a value that starts with a byte other than a digit.
    int64_t signed_number() const;
    bool equals_nocase_bytes(const char* text, size_t n) const;

    // The first byte of the view, without pinning; a static zero byte when
    // there is no block.
    const unsigned char* view() const
    {
        return block ? reinterpret_cast<const unsigned char*>(block) + str_block_header_size + start : &zero_byte;
    }
    static const unsigned char zero_byte;

    // All fields may change through a const str: copies relink the ring of
    // their source, and compress moves every member of a ring.
    mutable pool_block* block;
    mutable str* next;
    mutable str* prev;
    mutable int32_t start;
    mutable int32_t end;
};

// Shared read-only by every thread; copies join their rings.
extern const str empty_str;
extern const str whitespace_str;   // " \t\r\n"
extern const str crlf_str;         // "\r\n"
extern const str space_str;        // " "
extern const str comma_space_str;  // ", "
extern const str lf_str;           // "\n"
extern const str true_str;         // "true"
extern const str false_str;        // "false"
extern const str nul_str;          // one byte 0x00
extern const str one_str;          // one byte 0x01
extern const str ff_str;           // one byte 0xFF
extern const str backslash_str;    // "\\"
extern const str slash_str;        // "/"
extern const str dot_str;          // "."
extern const str dotdot_str;       // ".."

// Well-formed UTF-8 by RFC 3629: no overlong forms, no surrogates, nothing
// above U+10FFFF, no sequence cut short. The empty text is valid.
bool str_is_valid_utf8(const str& text);
// The length of the well-formed sequence at p (at most left bytes), 0 when
// none starts there. With surrogate_halves an encoded UTF-16 half (ED A0..BF
// and a continuation) counts as well-formed too, as CESU-8 writes it.
int utf8_sequence_length(const unsigned char* p, int left, bool surrogate_halves);
// Two bytes per character, low byte first; see the .cpp for what happens to
// broken and four-byte sequences.
str utf8_to_ucs2le(const str& text);
// One byte below 0x80, two below 0x800, else three.
str utf8_from_code_point(uint16_t code_point);
