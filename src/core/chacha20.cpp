// ChaCha20. See chacha20.h. Words are little-endian throughout.
#include "core/chacha20.h"

#include <cstring>

namespace {

uint32_t load_le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void store_le32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

inline uint32_t rotl(uint32_t v, int n)
{
    return v << n | v >> (32 - n);
}

inline void quarter_round(uint32_t* x, int a, int b, int c, int d)
{
    x[a] += x[b];
    x[d] = rotl(x[d] ^ x[a], 16);
    x[c] += x[d];
    x[b] = rotl(x[b] ^ x[c], 12);
    x[a] += x[b];
    x[d] = rotl(x[d] ^ x[a], 8);
    x[c] += x[d];
    x[b] = rotl(x[b] ^ x[c], 7);
}

}  // namespace

void chacha20_block(const uint8_t key[chacha20_key_bytes], uint32_t counter,
                    const uint8_t nonce[chacha20_nonce_bytes], uint8_t out[chacha20_block_bytes])
{
    // "expand 32-byte k"
    uint32_t state[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
    for (int i = 0; i < 8; i++)
        state[4 + i] = load_le32(key + 4 * i);
    state[12] = counter;
    for (int i = 0; i < 3; i++)
        state[13 + i] = load_le32(nonce + 4 * i);
    uint32_t x[16];
    std::memcpy(x, state, sizeof x);
    for (int round = 0; round < 10; round++) {
        quarter_round(x, 0, 4, 8, 12);
        quarter_round(x, 1, 5, 9, 13);
        quarter_round(x, 2, 6, 10, 14);
        quarter_round(x, 3, 7, 11, 15);
        quarter_round(x, 0, 5, 10, 15);
        quarter_round(x, 1, 6, 11, 12);
        quarter_round(x, 2, 7, 8, 13);
        quarter_round(x, 3, 4, 9, 14);
    }
    for (int i = 0; i < 16; i++)
        store_le32(out + 4 * i, x[i] + state[i]);
}

void chacha20_xor(const uint8_t key[chacha20_key_bytes], uint32_t counter, const uint8_t nonce[chacha20_nonce_bytes],
                  const uint8_t* in, uint8_t* out, size_t len)
{
    uint8_t block[chacha20_block_bytes];
    while (len > 0) {
        chacha20_block(key, counter++, nonce, block);
        const size_t n = len < sizeof block ? len : sizeof block;
        for (size_t i = 0; i < n; i++)
            out[i] = in[i] ^ block[i];
        in += n;
        out += n;
        len -= n;
    }
}
