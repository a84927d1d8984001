#include "crypto/hash.h"

#include "core/byte_order.h"

namespace {

void sha1_blocks(uint32_t state[5], const uint8_t* p, size_t blocks)
{
    for (; blocks > 0; blocks--, p += 64) {
        uint32_t w[80];
        for (int t = 0; t < 16; t++)
            w[t] = load_be32(p + 4 * t);
        for (int t = 16; t < 80; t++)
            w[t] = rotl32(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
        auto step = [&](uint32_t f, uint32_t k, uint32_t wt) {
            uint32_t t = rotl32(a, 5) + f + e + k + wt;
            e = d;
            d = c;
            c = rotl32(b, 30);
            b = a;
            a = t;
        };
        for (int t = 0; t < 20; t++)
            step((b & c) | (~b & d), 0x5a827999, w[t]);
        for (int t = 20; t < 40; t++)
            step(b ^ c ^ d, 0x6ed9eba1, w[t]);
        for (int t = 40; t < 60; t++)
            step((b & c) | (b & d) | (c & d), 0x8f1bbcdc, w[t]);
        for (int t = 60; t < 80; t++)
            step(b ^ c ^ d, 0xca62c1d6, w[t]);
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
    }
}

const uint8_t sha1_fill[64] = {0x80};

} // namespace

sha1_context::sha1_context()
    : state{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0}, bit_count(0), block{}
{
}

void sha1_context::update_bytes(const void* data, size_t len)
{
    const auto* p = static_cast<const uint8_t*>(data);
    size_t index = (bit_count >> 3) & 63;
    bit_count += static_cast<uint64_t>(len) << 3;
    if (index > 0) {
        size_t take = 64 - index;
        if (len < take) {
            std::memcpy(block + index, p, len);
            return;
        }
        std::memcpy(block + index, p, take);
        sha1_blocks(state, block, 1);
        p += take;
        len -= take;
    }
    if (len >= 64) {
        sha1_blocks(state, p, len / 64);
        p += len & ~size_t{63};
        len &= 63;
    }
    if (len > 0)
        std::memcpy(block, p, len);
}

void sha1_context::final(uint8_t out[20])
{
    // As for MD5, the fill goes through update: finishing does not start
    // the context over.
    uint8_t length[8];
    store_be64(length, bit_count);
    size_t index = (bit_count >> 3) & 63;
    update_bytes(sha1_fill, index < 56 ? 56 - index : 120 - index);
    update_bytes(length, 8);
    for (int i = 0; i < 5; i++)
        store_be32(out + 4 * i, state[i]);
}

void sha1_bytes(const void* data, size_t len, uint8_t out[20])
{
    sha1_context c;
    c.update_bytes(data, len);
    c.final(out);
}
