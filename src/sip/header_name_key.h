#pragma once
// A header name compared with the bytes of a received line a word at a
// time: every header line of every received message is matched against the
// names that the parser keeps in typed fields and that the framing check
// counts. The letters of the name match in either case, every other byte
// only itself, exactly as a byte-by-byte comparison without case reads it
// (a CR is never taken for the "-" it differs from by the case bit).
//
// A key is built at compile time from the name; the bytes compared are
// loaded with memcpy, so they need no alignment.
#include <bit>
#include <cstdint>
#include <cstring>

struct header_name_key {
    // The name itself: the bytes between the two words of a name longer
    // than 16 bytes are compared one by one.
    const char* name = "";
    int length = 0;
    // Names of 4 bytes and more: the first and the last word of the name
    // (8 bytes from 8 on, else 4; the two overlap when the name is
    // shorter than two words), its bytes lowered and the case bit of its
    // letters. Shorter names: the lowered bytes in head_bits, one a byte.
    uint64_t head_bits = 0;
    uint64_t head_case = 0;
    uint64_t tail_bits = 0;
    uint64_t tail_case = 0;
};

namespace header_name_detail {

constexpr unsigned char lowered(char c)
{
    const unsigned char b = static_cast<unsigned char>(c);
    return b >= 'A' && b <= 'Z' ? static_cast<unsigned char>(b + 32) : b;
}

// The word of count bytes from name[from] as memcpy loads it on this
// machine: its lowered bytes, or (case_bits) 0x20 where a letter stands.
constexpr uint64_t word_of(const char* name, int from, int count, bool case_bits)
{
    uint64_t word = 0;
    for (int i = 0; i < count; i++) {
        const unsigned char low = lowered(name[from + i]);
        const bool letter = low >= 'a' && low <= 'z';
        const uint64_t b = case_bits ? (letter ? 0x20 : 0) : low;
        const int shift = std::endian::native == std::endian::little ? 8 * i : 8 * (count - 1 - i);
        word |= b << shift;
    }
    return word;
}

}  // namespace header_name_detail

constexpr header_name_key make_header_name_key(const char* name)
{
    using header_name_detail::word_of;
    header_name_key key;
    int n = 0;
    while (name[n])
        n++;
    key.name = name;
    key.length = n;
    if (n >= 8) {
        key.head_bits = word_of(name, 0, 8, false);
        key.head_case = word_of(name, 0, 8, true);
        key.tail_bits = word_of(name, n - 8, 8, false);
        key.tail_case = word_of(name, n - 8, 8, true);
    } else if (n >= 4) {
        key.head_bits = word_of(name, 0, 4, false);
        key.head_case = word_of(name, 0, 4, true);
        key.tail_bits = word_of(name, n - 4, 4, false);
        key.tail_case = word_of(name, n - 4, 4, true);
    } else {
        for (int i = 0; i < n; i++)
            key.head_bits |= uint64_t(header_name_detail::lowered(name[i])) << (8 * i);
    }
    return key;
}

// Whether the n bytes at p are the key's name, its letters in any case.
inline bool header_name_matches(const unsigned char* p, int n, const header_name_key& key)
{
    if (n != key.length)
        return false;
    if (n >= 8) {
        uint64_t head;
        uint64_t tail;
        memcpy(&head, p, 8);
        memcpy(&tail, p + n - 8, 8);
        if (((head | key.head_case) != key.head_bits) | ((tail | key.tail_case) != key.tail_bits))
            return false;
        for (int i = 8; i < n - 8; i++)
            if (header_name_detail::lowered(char(p[i])) != header_name_detail::lowered(key.name[i]))
                return false;
        return true;
    }
    if (n >= 4) {
        uint32_t head;
        uint32_t tail;
        memcpy(&head, p, 4);
        memcpy(&tail, p + n - 4, 4);
        return ((head | uint32_t(key.head_case)) == uint32_t(key.head_bits)) &
               ((tail | uint32_t(key.tail_case)) == uint32_t(key.tail_bits));
    }
    for (int i = 0; i < n; i++) {
        const unsigned char low = header_name_detail::lowered(char(p[i]));
        if (low != static_cast<unsigned char>(key.head_bits >> (8 * i)))
            return false;
    }
    return true;
}
