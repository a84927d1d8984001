#pragma once
// Hashing and ordering of str keys, and str_key: a name or value handed to a
// look-up without building a str.
//
// str_key is a pointer and a length borrowed from a str or from a C string
// (a literal, mostly); it owns nothing and never allocates, so a call such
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

class str_key {
public:
    // The bytes of s, not pinned.
    str_key(const str& s) : p(s.view()), n(s.length()), from(&s) {}
    // The bytes of a C string up to its NUL; null reads as "".
    str_key(const char* text)
        : p(reinterpret_cast<const unsigned char*>(text ? text : "")), n(text ? int(std::strlen(text)) : 0),
          from(nullptr)
    {
    }

    const unsigned char* bytes() const { return p; }
    int length() const { return n; }
    // The str the key was made from, null for a C string: a table may know
    // a name by the object that holds it (db/table.cpp). Never read through
    // after the source could have changed.
    const str* source() const { return from; }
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
    const unsigned char* p;
    int n;
    const str* from;
};

inline size_t str_hash_bytes(const unsigned char* p, int n)
{
    uint64_t h = 1469598103934665603ull;
    for (int i = 0; i < n; i++) {
        h ^= p[i];
        h *= 1099511628211ull;
    }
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
