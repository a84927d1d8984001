#include "crypto/hash.h"

#include "core/byte_order.h"
#include "crypto/cpu_features.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

const uint32_t k256[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

const uint32_t sha256_initial[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

void sha256_blocks_portable(uint32_t state[8], const uint8_t* p, size_t blocks)
{
    for (; blocks > 0; blocks--, p += 64) {
        // The schedule lives in 16 words, word t at index t mod 16.
        uint32_t w[16];
        for (int t = 0; t < 16; t++)
            w[t] = load_be32(p + 4 * t);
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int t = 0; t < 64; t++) {
            if (t >= 16) {
                uint32_t w15 = w[(t - 15) & 15], w2 = w[(t - 2) & 15];
                uint32_t s0 = rotr32(w15, 7) ^ rotr32(w15, 18) ^ (w15 >> 3);
                uint32_t s1 = rotr32(w2, 17) ^ rotr32(w2, 19) ^ (w2 >> 10);
                w[t & 15] += s0 + w[(t - 7) & 15] + s1;
            }
            uint32_t t1 = h + (rotr32(e, 6) ^ rotr32(e, 11) ^ rotr32(e, 25)) + (g ^ (e & (f ^ g))) + k256[t] + w[t & 15];
            uint32_t t2 = (rotr32(a, 2) ^ rotr32(a, 13) ^ rotr32(a, 22)) + ((a & b) | (c & (a | b)));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

#if defined(__x86_64__)
// The SHA extensions keep the state as the two halves ABEF and CDGH and run
// two rounds per instruction.
__attribute__((target("sha,sse4.1,ssse3"))) void sha256_blocks_shani(uint32_t state[8], const uint8_t* p, size_t blocks)
{
    const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
    __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
    tmp = _mm_shuffle_epi32(tmp, 0xb1);                  // CDAB
    state1 = _mm_shuffle_epi32(state1, 0x1b);            // EFGH
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);    // ABEF
    state1 = _mm_blend_epi16(state1, tmp, 0xf0);         // CDGH

    for (; blocks > 0; blocks--, p += 64) {
        __m128i abef = state0, cdgh = state1;
        __m128i w[4];
        for (int i = 0; i < 16; i++) {
            __m128i m;
            if (i < 4) {
                m = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)), byte_swap);
            } else {
                m = _mm_sha256msg1_epu32(w[i & 3], w[(i + 1) & 3]);
                m = _mm_add_epi32(m, _mm_alignr_epi8(w[(i + 3) & 3], w[(i + 2) & 3], 4));
                m = _mm_sha256msg2_epu32(m, w[(i + 3) & 3]);
            }
            w[i & 3] = m;
            __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&k256[4 * i]));
            __m128i wk = _mm_add_epi32(m, k);
            state1 = _mm_sha256rnds2_epu32(state1, state0, wk);
            wk = _mm_shuffle_epi32(wk, 0x0e);
            state0 = _mm_sha256rnds2_epu32(state0, state1, wk);
        }
        state0 = _mm_add_epi32(state0, abef);
        state1 = _mm_add_epi32(state1, cdgh);
    }

    tmp = _mm_shuffle_epi32(state0, 0x1b);               // FEBA
    state1 = _mm_shuffle_epi32(state1, 0xb1);            // DCHG
    state0 = _mm_blend_epi16(tmp, state1, 0xf0);         // DCBA
    state1 = _mm_alignr_epi8(state1, tmp, 8);            // HGFE
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), state0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), state1);
}
#endif

void sha256_blocks(uint32_t state[8], const uint8_t* p, size_t blocks)
{
#if defined(__x86_64__)
    if (cpu_has_sha()) {
        sha256_blocks_shani(state, p, blocks);
        return;
    }
#endif
    sha256_blocks_portable(state, p, blocks);
}

} // namespace

sha256_context::sha256_context()
{
    reset();
}

void sha256_context::reset()
{
    std::memcpy(state, sha256_initial, sizeof state);
    byte_count = 0;
    fill = 0;
    std::memset(block, 0, sizeof block);
}

void sha256_context::update_bytes(const void* data, size_t len)
{
    const auto* p = static_cast<const uint8_t*>(data);
    if (fill > 0) {
        size_t take = 64 - static_cast<size_t>(fill);
        if (len < take) {
            std::memcpy(block + fill, p, len);
            fill += static_cast<int>(len);
            return;
        }
        std::memcpy(block + fill, p, take);
        sha256_blocks(state, block, 1);
        byte_count += 64;
        fill = 0;
        p += take;
        len -= take;
    }
    if (len >= 64) {
        sha256_blocks(state, p, len / 64);
        byte_count += len & ~size_t{63};
        p += len & ~size_t{63};
        len &= 63;
    }
    if (len > 0) {
        std::memcpy(block, p, len);
        fill = static_cast<int>(len);
    }
}

void sha256_context::final_bytes(uint8_t out[32])
{
    uint64_t bits = (byte_count + static_cast<uint64_t>(fill)) << 3;
    block[fill++] = 0x80;
    if (fill > 56) {
        std::memset(block + fill, 0, 64 - static_cast<size_t>(fill));
        sha256_blocks(state, block, 1);
        fill = 0;
    }
    std::memset(block + fill, 0, 56 - static_cast<size_t>(fill));
    store_be64(block + 56, bits);
    sha256_blocks(state, block, 1);
    for (int i = 0; i < 8; i++)
        store_be32(out + 4 * i, state[i]);
    reset();
}

void sha256_bytes(const void* data, size_t len, uint8_t out[32])
{
    sha256_context c;
    c.update_bytes(data, len);
    c.final_bytes(out);
}
