#pragma once
// Loads and stores of fixed-width integers in a given byte order, from and
// to unaligned memory, and appends of them to a text: the wire and file
// formats' one set (RTP, RTCP, STUN, TLV records, WAV, hashes). All inline,
// for the packet and hash loops; a load reads exactly its width, so the
// caller checks that the bytes are there. Pointers to any byte type will
// do, which is why they are void.
#include <cstdint>
#include <cstring>

#include "core/str.h"

inline uint16_t load_be16(const void* p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return __builtin_bswap16(v);
}

inline uint16_t load_le16(const void* p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v; // the system runs on little-endian machines only
}

inline uint32_t load_be32(const void* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return __builtin_bswap32(v);
}

inline uint32_t load_le32(const void* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v; // the system runs on little-endian machines only
}

inline uint64_t load_be64(const void* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

inline uint64_t load_le64(const void* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v; // the system runs on little-endian machines only
}

inline void store_be16(void* p, uint32_t v)
{
    uint16_t w = __builtin_bswap16(uint16_t(v));
    std::memcpy(p, &w, 2);
}

inline void store_le16(void* p, uint32_t v)
{
    uint16_t w = uint16_t(v);
    std::memcpy(p, &w, 2);
}

inline void store_be32(void* p, uint32_t v)
{
    v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}

inline void store_le32(void* p, uint32_t v)
{
    std::memcpy(p, &v, 4);
}

inline void store_be64(void* p, uint64_t v)
{
    v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
}

inline void store_le64(void* p, uint64_t v)
{
    std::memcpy(p, &v, 8);
}

// The low 16, the 32 or the 64 bits of v appended in that byte order.
inline void append_be16(str& out, uint32_t v)
{
    uint8_t b[2];
    store_be16(b, v);
    out.append_bytes(b, 2);
}

inline void append_le16(str& out, uint32_t v)
{
    uint8_t b[2];
    store_le16(b, v);
    out.append_bytes(b, 2);
}

inline void append_be32(str& out, uint32_t v)
{
    uint8_t b[4];
    store_be32(b, v);
    out.append_bytes(b, 4);
}

inline void append_le32(str& out, uint32_t v)
{
    uint8_t b[4];
    store_le32(b, v);
    out.append_bytes(b, 4);
}

inline void append_be64(str& out, uint64_t v)
{
    uint8_t b[8];
    store_be64(b, v);
    out.append_bytes(b, 8);
}

inline void append_le64(str& out, uint64_t v)
{
    uint8_t b[8];
    store_le64(b, v);
    out.append_bytes(b, 8);
}

inline uint32_t rotl32(uint32_t x, int n)
{
    return (x << n) | (x >> ((32 - n) & 31));
}

inline uint32_t rotr32(uint32_t x, int n)
{
    return (x >> n) | (x << ((32 - n) & 31));
}

inline uint64_t rotr64(uint64_t x, int n)
{
    return (x >> n) | (x << ((64 - n) & 63));
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "little-endian machines only");
