// AES and GHASH on the AES-NI and PCLMULQDQ instructions. Each function is
// compiled for those instructions only (target attributes), and the callers
// in aes.cpp and aes_gcm.cpp reach them only after cpu_features.h has found
// them, so the rest of the binary still runs on any x86-64 processor.
#include "crypto/aes_internal.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>

#define AESNI_TARGET __attribute__((target("aes,pclmul,sse4.1,ssse3")))

namespace {

AESNI_TARGET inline __m128i load(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

AESNI_TARGET inline void store(uint8_t* p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

AESNI_TARGET inline __m128i encrypt1(const __m128i* k, int rounds, __m128i b)
{
    b = _mm_xor_si128(b, k[0]);
    for (int r = 1; r < rounds; r++)
        b = _mm_aesenc_si128(b, k[r]);
    return _mm_aesenclast_si128(b, k[rounds]);
}

struct key_schedule {
    __m128i k[15]{};
    AESNI_TARGET key_schedule(const uint8_t* rk, int rounds)
    {
        for (int r = 0; r <= rounds; r++)
            k[r] = load(rk + 16 * r);
    }
};

// Four blocks through the cipher side by side, to fill the pipeline.
AESNI_TARGET inline void encrypt4(const __m128i* k, int rounds, __m128i& a, __m128i& b, __m128i& c, __m128i& d)
{
    a = _mm_xor_si128(a, k[0]);
    b = _mm_xor_si128(b, k[0]);
    c = _mm_xor_si128(c, k[0]);
    d = _mm_xor_si128(d, k[0]);
    for (int r = 1; r < rounds; r++) {
        a = _mm_aesenc_si128(a, k[r]);
        b = _mm_aesenc_si128(b, k[r]);
        c = _mm_aesenc_si128(c, k[r]);
        d = _mm_aesenc_si128(d, k[r]);
    }
    a = _mm_aesenclast_si128(a, k[rounds]);
    b = _mm_aesenclast_si128(b, k[rounds]);
    c = _mm_aesenclast_si128(c, k[rounds]);
    d = _mm_aesenclast_si128(d, k[rounds]);
}

AESNI_TARGET inline void decrypt4(const __m128i* k, int rounds, __m128i& a, __m128i& b, __m128i& c, __m128i& d)
{
    a = _mm_xor_si128(a, k[0]);
    b = _mm_xor_si128(b, k[0]);
    c = _mm_xor_si128(c, k[0]);
    d = _mm_xor_si128(d, k[0]);
    for (int r = 1; r < rounds; r++) {
        a = _mm_aesdec_si128(a, k[r]);
        b = _mm_aesdec_si128(b, k[r]);
        c = _mm_aesdec_si128(c, k[r]);
        d = _mm_aesdec_si128(d, k[r]);
    }
    a = _mm_aesdeclast_si128(a, k[rounds]);
    b = _mm_aesdeclast_si128(b, k[rounds]);
    c = _mm_aesdeclast_si128(c, k[rounds]);
    d = _mm_aesdeclast_si128(d, k[rounds]);
}

AESNI_TARGET inline __m128i decrypt1(const __m128i* k, int rounds, __m128i b)
{
    b = _mm_xor_si128(b, k[0]);
    for (int r = 1; r < rounds; r++)
        b = _mm_aesdec_si128(b, k[r]);
    return _mm_aesdeclast_si128(b, k[rounds]);
}

// Product in GF(2^128) of two byte-reversed values (Intel's carry-less
// multiplication white paper, algorithm 5: multiply, shift left one bit
// for the reflected order, reduce).
AESNI_TARGET inline __m128i gf_multiply(__m128i a, __m128i b)
{
    __m128i t3 = _mm_clmulepi64_si128(a, b, 0x00);
    __m128i t4 = _mm_clmulepi64_si128(a, b, 0x10);
    __m128i t5 = _mm_clmulepi64_si128(a, b, 0x01);
    __m128i t6 = _mm_clmulepi64_si128(a, b, 0x11);
    t4 = _mm_xor_si128(t4, t5);
    t5 = _mm_slli_si128(t4, 8);
    t4 = _mm_srli_si128(t4, 8);
    t3 = _mm_xor_si128(t3, t5);
    t6 = _mm_xor_si128(t6, t4);

    __m128i t7 = _mm_srli_epi32(t3, 31);
    __m128i t8 = _mm_srli_epi32(t6, 31);
    t3 = _mm_slli_epi32(t3, 1);
    t6 = _mm_slli_epi32(t6, 1);
    __m128i t9 = _mm_srli_si128(t7, 12);
    t8 = _mm_slli_si128(t8, 4);
    t7 = _mm_slli_si128(t7, 4);
    t3 = _mm_or_si128(t3, t7);
    t6 = _mm_or_si128(t6, t8);
    t6 = _mm_or_si128(t6, t9);

    t7 = _mm_slli_epi32(t3, 31);
    t8 = _mm_slli_epi32(t3, 30);
    t9 = _mm_slli_epi32(t3, 25);
    t7 = _mm_xor_si128(t7, t8);
    t7 = _mm_xor_si128(t7, t9);
    t8 = _mm_srli_si128(t7, 4);
    t7 = _mm_slli_si128(t7, 12);
    t3 = _mm_xor_si128(t3, t7);

    __m128i t2 = _mm_srli_epi32(t3, 1);
    t4 = _mm_srli_epi32(t3, 2);
    t5 = _mm_srli_epi32(t3, 7);
    t2 = _mm_xor_si128(t2, t4);
    t2 = _mm_xor_si128(t2, t5);
    t2 = _mm_xor_si128(t2, t8);
    t3 = _mm_xor_si128(t3, t2);
    return _mm_xor_si128(t6, t3);
}

} // namespace

AESNI_TARGET void aesni_encrypt_block(const uint8_t* rk, int rounds, const uint8_t in[16], uint8_t out[16])
{
    key_schedule s(rk, rounds);
    store(out, encrypt1(s.k, rounds, load(in)));
}

AESNI_TARGET void aesni_decrypt_block(const uint8_t* rk, int rounds, const uint8_t in[16], uint8_t out[16])
{
    key_schedule s(rk, rounds);
    store(out, decrypt1(s.k, rounds, load(in)));
}

AESNI_TARGET void aesni_cbc_encrypt(const uint8_t* rk, int rounds, uint8_t iv[16], const uint8_t* in, uint8_t* out,
                                    size_t blocks)
{
    key_schedule s(rk, rounds);
    __m128i chain = load(iv);
    for (size_t b = 0; b < blocks; b++) {
        chain = encrypt1(s.k, rounds, _mm_xor_si128(chain, load(in + 16 * b)));
        store(out + 16 * b, chain);
    }
    store(iv, chain);
}

AESNI_TARGET void aesni_cbc_decrypt(const uint8_t* rk, int rounds, uint8_t iv[16], const uint8_t* in, uint8_t* out,
                                    size_t blocks)
{
    key_schedule s(rk, rounds);
    __m128i chain = load(iv);
    size_t b = 0;
    for (; b + 4 <= blocks; b += 4) {
        __m128i c0 = load(in + 16 * b), c1 = load(in + 16 * b + 16);
        __m128i c2 = load(in + 16 * b + 32), c3 = load(in + 16 * b + 48);
        __m128i p0 = c0, p1 = c1, p2 = c2, p3 = c3;
        decrypt4(s.k, rounds, p0, p1, p2, p3);
        store(out + 16 * b, _mm_xor_si128(p0, chain));
        store(out + 16 * b + 16, _mm_xor_si128(p1, c0));
        store(out + 16 * b + 32, _mm_xor_si128(p2, c1));
        store(out + 16 * b + 48, _mm_xor_si128(p3, c2));
        chain = c3;
    }
    for (; b < blocks; b++) {
        __m128i c = load(in + 16 * b);
        store(out + 16 * b, _mm_xor_si128(decrypt1(s.k, rounds, c), chain));
        chain = c;
    }
    store(iv, chain);
}

AESNI_TARGET void aesni_cfb_encrypt(const uint8_t* rk, int rounds, uint8_t iv[16], const uint8_t* in, uint8_t* out,
                                    size_t len)
{
    key_schedule s(rk, rounds);
    __m128i chain = load(iv);
    size_t at = 0;
    for (; at + 16 <= len; at += 16) {
        chain = _mm_xor_si128(encrypt1(s.k, rounds, chain), load(in + at));
        store(out + at, chain);
    }
    store(iv, chain);
    if (at < len) {
        uint8_t k[16];
        store(k, encrypt1(s.k, rounds, chain));
        for (size_t i = 0; at + i < len; i++)
            out[at + i] = in[at + i] ^ k[i];
    }
}

AESNI_TARGET void aesni_cfb_decrypt(const uint8_t* rk, int rounds, uint8_t iv[16], const uint8_t* in, uint8_t* out,
                                    size_t len)
{
    key_schedule s(rk, rounds);
    __m128i chain = load(iv);
    size_t at = 0;
    for (; at + 64 <= len; at += 64) {
        __m128i c0 = load(in + at), c1 = load(in + at + 16), c2 = load(in + at + 32), c3 = load(in + at + 48);
        __m128i k0 = chain, k1 = c0, k2 = c1, k3 = c2;
        encrypt4(s.k, rounds, k0, k1, k2, k3);
        store(out + at, _mm_xor_si128(k0, c0));
        store(out + at + 16, _mm_xor_si128(k1, c1));
        store(out + at + 32, _mm_xor_si128(k2, c2));
        store(out + at + 48, _mm_xor_si128(k3, c3));
        chain = c3;
    }
    for (; at + 16 <= len; at += 16) {
        __m128i c = load(in + at);
        store(out + at, _mm_xor_si128(encrypt1(s.k, rounds, chain), c));
        chain = c;
    }
    store(iv, chain);
    if (at < len) {
        uint8_t k[16];
        store(k, encrypt1(s.k, rounds, chain));
        for (size_t i = 0; at + i < len; i++)
            out[at + i] = in[at + i] ^ k[i];
    }
}

AESNI_TARGET void aesni_ctr32(const uint8_t* rk, int rounds, const uint8_t counter[16], const uint8_t* in,
                              uint8_t* out, size_t len)
{
    key_schedule s(rk, rounds);
    // The counter block is kept byte-reversed so that its last four bytes
    // are a little-endian word that one vector add steps.
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i one = _mm_set_epi32(0, 0, 0, 1);
    __m128i ctr = _mm_shuffle_epi8(load(counter), reverse);
    size_t at = 0;
    for (; at + 64 <= len; at += 64) {
        __m128i k0 = _mm_shuffle_epi8(ctr, reverse);
        ctr = _mm_add_epi32(ctr, one);
        __m128i k1 = _mm_shuffle_epi8(ctr, reverse);
        ctr = _mm_add_epi32(ctr, one);
        __m128i k2 = _mm_shuffle_epi8(ctr, reverse);
        ctr = _mm_add_epi32(ctr, one);
        __m128i k3 = _mm_shuffle_epi8(ctr, reverse);
        ctr = _mm_add_epi32(ctr, one);
        encrypt4(s.k, rounds, k0, k1, k2, k3);
        store(out + at, _mm_xor_si128(k0, load(in + at)));
        store(out + at + 16, _mm_xor_si128(k1, load(in + at + 16)));
        store(out + at + 32, _mm_xor_si128(k2, load(in + at + 32)));
        store(out + at + 48, _mm_xor_si128(k3, load(in + at + 48)));
    }
    for (; at < len; at += 16) {
        __m128i k = encrypt1(s.k, rounds, _mm_shuffle_epi8(ctr, reverse));
        ctr = _mm_add_epi32(ctr, one);
        if (len - at >= 16) {
            store(out + at, _mm_xor_si128(k, load(in + at)));
        } else {
            uint8_t kb[16];
            store(kb, k);
            for (size_t i = 0; at + i < len; i++)
                out[at + i] = in[at + i] ^ kb[i];
        }
    }
}

AESNI_TARGET void pclmul_ghash(const uint8_t h_reflected[16], uint8_t x[16], const uint8_t* data, size_t len)
{
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    __m128i h = load(h_reflected);
    __m128i acc = _mm_shuffle_epi8(load(x), reverse);
    size_t at = 0;
    for (; at + 16 <= len; at += 16)
        acc = gf_multiply(_mm_xor_si128(acc, _mm_shuffle_epi8(load(data + at), reverse)), h);
    if (at < len) {
        uint8_t last[16] = {};
        std::memcpy(last, data + at, len - at);
        acc = gf_multiply(_mm_xor_si128(acc, _mm_shuffle_epi8(load(last), reverse)), h);
    }
    store(x, _mm_shuffle_epi8(acc, reverse));
}

#else
// Elsewhere cpu_features.h never reports the instructions, so these are
// never reached.
void aesni_encrypt_block(const uint8_t*, int, const uint8_t*, uint8_t*) { __builtin_trap(); }
void aesni_decrypt_block(const uint8_t*, int, const uint8_t*, uint8_t*) { __builtin_trap(); }
void aesni_cbc_encrypt(const uint8_t*, int, uint8_t*, const uint8_t*, uint8_t*, size_t) { __builtin_trap(); }
void aesni_cbc_decrypt(const uint8_t*, int, uint8_t*, const uint8_t*, uint8_t*, size_t) { __builtin_trap(); }
void aesni_cfb_encrypt(const uint8_t*, int, uint8_t*, const uint8_t*, uint8_t*, size_t) { __builtin_trap(); }
void aesni_cfb_decrypt(const uint8_t*, int, uint8_t*, const uint8_t*, uint8_t*, size_t) { __builtin_trap(); }
void aesni_ctr32(const uint8_t*, int, const uint8_t*, const uint8_t*, uint8_t*, size_t) { __builtin_trap(); }
void pclmul_ghash(const uint8_t*, uint8_t*, const uint8_t*, size_t) { __builtin_trap(); }
#endif
