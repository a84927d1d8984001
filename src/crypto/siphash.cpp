#include "crypto/siphash.h"
#include "core/byte_order.h"

#include <cstring>

namespace {

uint64_t rotl(uint64_t x, int b)
{
    return (x << b) | (x >> (64 - b));
}

struct sip_state {
    uint64_t v0, v1, v2, v3;

    void round()
    {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }

    void absorb(uint64_t m)
    {
        v3 ^= m;
        round();
        round();
        v0 ^= m;
    }
};

}  // namespace

siphash_key siphash_key_from_bytes(const uint8_t bytes[16])
{
    siphash_key key;
    key.k0 = load_le64(bytes);
    key.k1 = load_le64(bytes + 8);
    return key;
}

uint64_t siphash24(const siphash_key& key, const void* data, size_t length)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    sip_state s{key.k0 ^ 0x736f6d6570736575ull, key.k1 ^ 0x646f72616e646f6dull, key.k0 ^ 0x6c7967656e657261ull,
                key.k1 ^ 0x7465646279746573ull};
    const size_t whole = length & ~size_t(7);
    for (size_t i = 0; i < whole; i += 8)
        s.absorb(load_le64(p + i));
    // The last word: the remaining bytes, then the length's low byte on top.
    uint8_t tail[8] = {};
    if (length > whole)
        memcpy(tail, p + whole, length - whole);
    tail[7] = uint8_t(length);
    s.absorb(load_le64(tail));
    s.v2 ^= 0xff;
    for (int i = 0; i < 4; i++)
        s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

uint64_t siphash24(const siphash_key& key, const str& data)
{
    return siphash24(key, data.bytes(), size_t(data.length()));
}
