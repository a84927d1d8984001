#pragma once
// The search for a short fixed text in the bytes of one header or body (a
// Via, an SDP), which the sending side makes for every packet. memchr runs
// over one byte of the needle (the anchor, chosen rare in such text) and
// each place it stops is compared whole. glibc's memmem prepares a two-way
// search on every call, which costs more than this whole walk over the few
// hundred bytes these texts have.
#include <cstddef>
#include <cstring>

// The first place in [p, p + n) where the length bytes of needle stand, or
// nullptr. anchor indexes the needle's byte that memchr looks for (below
// length); any anchor gives the same answer, only the number of stops
// changes.
inline const unsigned char* find_short(const unsigned char* p, size_t n, const char* needle, size_t length,
                                       size_t anchor)
{
    if (length == 0 || n < length || anchor >= length)
        return length == 0 ? p : nullptr;
    const unsigned char* from = p + anchor;
    // The anchor byte of the last place that leaves room for the needle.
    const unsigned char* const last = p + (n - length) + anchor;
    const unsigned char byte = static_cast<unsigned char>(needle[anchor]);
    while (from <= last) {
        const void* hit = memchr(from, byte, size_t(last - from) + 1);
        if (hit == nullptr)
            return nullptr;
        const unsigned char* at = static_cast<const unsigned char*>(hit);
        if (memcmp(at - anchor, needle, length) == 0)
            return at - anchor;
        from = at + 1;
    }
    return nullptr;
}
