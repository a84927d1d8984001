#pragma once
// Loads and stores of fixed-width integers in a given byte order, from
// unaligned memory.
#include <cstdint>
#include <cstring>

inline uint32_t load_le32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v; // the system runs on little-endian machines only
}

inline uint32_t load_be32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return __builtin_bswap32(v);
}

inline uint64_t load_be64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

inline void store_le32(uint8_t* p, uint32_t v)
{
    std::memcpy(p, &v, 4);
}

inline void store_be32(uint8_t* p, uint32_t v)
{
    v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}

inline void store_be64(uint8_t* p, uint64_t v)
{
    v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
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
