#pragma once
// Hashing and ordering of str keys, and str_key: a name or value handed to a
// look-up without building a str.
//
// str_key is a pointer and a length borrowed from a str or from a C string
// (a literal, mostly), and the place of a name constant; it owns nothing
// and never allocates, so a call such
// as tbl.get(row, "name") costs no pool block. It is meant as a parameter
// only: it stays valid while its source lives unchanged and, for a str
// source, while no other member of the source's ring leaves it (leaving may
// move the bytes, core/str.h). A function that takes one therefore uses it
// before it changes or destroys any value. Its bytes are read as comparing
// reads a str's: without pinning the block and without a lock.
//
// str_hash, str_equal and str_less are transparent: a map keyed by str that
// uses them finds a str_key without making a str. For the same bytes
// str_hash gives the same value (FNV-1a) for a str and for a str_key, and
// str_less orders as str::operator< does (byte-wise unsigned, a proper
// prefix first). str_hash alone suits hash maps whose key order is never
// used.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/str.h"

// The one array of values that a key made from a str knows by their place
// in it: the column name constants (db/schema_columns.h), which a table
// finds by that place alone. Registered once at static initialisation,
// before any thread starts; a key made before then has no place.
struct str_key_name_array {
    uintptr_t first = 0;
    uintptr_t bytes = 0;
};
extern constinit str_key_name_array str_key_names;
inline void str_key_register_names(const str* first, size_t count)
{
    str_key_names.first = reinterpret_cast<uintptr_t>(first);
    str_key_names.bytes = count * sizeof(str);
}

class str_key {
public:
    // The bytes of s, not pinned. Always inline: the place's arithmetic
    // folds away where nothing reads it, and a call costs more than it.
    [[gnu::always_inline]] str_key(const str& s) : p(s.view()), n(s.length()), place(place_of(&s)) {}
    // The bytes of a C string up to its NUL; null reads as "".
    str_key(const char* text)
        : p(reinterpret_cast<const unsigned char*>(text ? text : "")), n(text ? int(std::strlen(text)) : 0),
          place(-1)
    {
    }

    const unsigned char* bytes() const { return p; }
    int length() const { return n; }
    // The position of the str the key was made from in the registered array
    // of names, -1 for any other str and for a C string: a table knows a
    // name constant by it (db/table.cpp). Sixteen bytes in all, so that a
    // key is handed over in two registers: every cell access takes one.
    int name_place() const { return place; }
    bool is_empty() const { return n == 0; }
    bool equals(str_key other) const { return n == other.n && (n == 0 || std::memcmp(p, other.p, size_t(n)) == 0); }
    // <0, 0 or >0 as this orders before, with or after other.
    int compare(str_key other) const
    {
        int common = n < other.n ? n : other.n;
        int c = common > 0 ? std::memcmp(p, other.p, size_t(common)) : 0;
        return c != 0 ? c : (n < other.n ? -1 : n > other.n ? 1 : 0);
    }
    bool starts_with(str_key prefix) const
    {
        return n >= prefix.n && (prefix.n == 0 || std::memcmp(p, prefix.p, size_t(prefix.n)) == 0);
    }
    // A str holding the same bytes (a new block): for logs and for storing.
    str to_str() const { return str(reinterpret_cast<const char*>(p), n); }

private:
    static int32_t place_of(const str* s)
    {
        const uintptr_t at = reinterpret_cast<uintptr_t>(s) - str_key_names.first;
        return at < str_key_names.bytes && at % sizeof(str) == 0 ? int32_t(at / sizeof(str)) : -1;
    }

    const unsigned char* p;
    int32_t n;
    int32_t place;
};
static_assert(sizeof(str_key) == 16, "a key is two registers");

// FNV-1a, one byte after the other. Eight steps to a turn of the loop and
// four before the last few: the steps are the same, and the loop's own
// count and jump, which cost as much as a step, come once in eight bytes
// (names and values hashed on every look-up run to tens of bytes).
inline size_t str_hash_bytes(const unsigned char* p, int n)
{
    constexpr uint64_t prime = 1099511628211ull;
    uint64_t h = 1469598103934665603ull;
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        h = (h ^ p[i]) * prime;
        h = (h ^ p[i + 1]) * prime;
        h = (h ^ p[i + 2]) * prime;
        h = (h ^ p[i + 3]) * prime;
        h = (h ^ p[i + 4]) * prime;
        h = (h ^ p[i + 5]) * prime;
        h = (h ^ p[i + 6]) * prime;
        h = (h ^ p[i + 7]) * prime;
    }
    if (i + 4 <= n) {
        h = (h ^ p[i]) * prime;
        h = (h ^ p[i + 1]) * prime;
        h = (h ^ p[i + 2]) * prime;
        h = (h ^ p[i + 3]) * prime;
        i += 4;
    }
    for (; i < n; i++)
        h = (h ^ p[i]) * prime;
    return size_t(h);
}

struct str_hash {
    using is_transparent = void;
    size_t operator()(const str& s) const;  // core/str.cpp
    size_t operator()(str_key k) const { return str_hash_bytes(k.bytes(), k.length()); }
};

struct str_equal {
    using is_transparent = void;
    bool operator()(const str& a, const str& b) const { return a.equals(b); }
    bool operator()(str_key a, str_key b) const { return a.equals(b); }
};

struct str_less {
    using is_transparent = void;
    bool operator()(const str& a, const str& b) const { return a < b; }
    bool operator()(str_key a, str_key b) const { return a.compare(b) < 0; }
};
