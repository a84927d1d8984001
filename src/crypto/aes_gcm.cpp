// GHASH, the universal hash of GCM (SP 800-38D 6.4), by the 4-bit table
// method: sixteen multiples of H and a table that folds the four bits
// shifted out of each step back in. With PCLMULQDQ the product is a
// carry-less multiplication instead.
#include "crypto/aes.h"

#include <cstring>

#include "crypto/aes_internal.h"
#include "core/byte_order.h"
#include "crypto/cpu_features.h"

namespace {

// x^128 + x^7 + x^2 + x + 1, folded four bits at a time.
const uint64_t reduction[16] = {
    0x0000, 0x1c20, 0x3840, 0x2460, 0x7080, 0x6ca0, 0x48c0, 0x54e0,
    0xe100, 0xfd20, 0xd940, 0xc560, 0x9180, 0x8da0, 0xa9c0, 0xb5e0,
};

} // namespace

void aes_cipher::build_ghash_table()
{
    uint8_t zero[16] = {}, h[16];
    encrypt_block_bytes(zero, h);
    for (int i = 0; i < 16; i++)
        h_reflected[i] = h[15 - i];
    // Entry n holds H times the 4-bit value n, whose high bit is the
    // coefficient of x^0: entry 8 is H, 4 is H*x, 2 is H*x^2, 1 is H*x^3.
    uint64_t high = load_be64(h), low = load_be64(h + 8);
    ghash_high[0] = ghash_low[0] = 0;
    ghash_high[8] = high;
    ghash_low[8] = low;
    for (int i = 4; i > 0; i >>= 1) {
        uint64_t carry = (low & 1) ? 0xe100000000000000ULL : 0;
        low = (high << 63) | (low >> 1);
        high = (high >> 1) ^ carry;
        ghash_high[i] = high;
        ghash_low[i] = low;
    }
    for (int i = 2; i <= 8; i *= 2) {
        for (int j = 1; j < i; j++) {
            ghash_high[i + j] = ghash_high[i] ^ ghash_high[j];
            ghash_low[i + j] = ghash_low[i] ^ ghash_low[j];
        }
    }
}

void aes_cipher::ghash_multiply_bytes(uint8_t x[16]) const
{
    // Walk the bytes from the last to the first, low nibble first; the first
    // shift of the zero accumulator does nothing.
    uint64_t zh = 0, zl = 0;
    for (int i = 15; i >= 0; i--) {
        int nibbles[2] = {x[i] & 15, x[i] >> 4};
        for (int n : nibbles) {
            int rem = static_cast<int>(zl & 15);
            zl = (zh << 60) | (zl >> 4);
            zh = (zh >> 4) ^ (reduction[rem] << 48);
            zh ^= ghash_high[n];
            zl ^= ghash_low[n];
        }
    }
    store_be64(x, zh);
    store_be64(x + 8, zl);
}

void aes_cipher::ghash(uint8_t x[16], const uint8_t* data, size_t len) const
{
    if (len == 0)
        return;
    if (cpu_has_pclmul()) {
        pclmul_ghash(h_reflected, x, data, len);
        return;
    }
    for (size_t at = 0; at < len; at += 16) {
        size_t n = len - at < 16 ? len - at : 16;
        for (size_t i = 0; i < n; i++)
            x[i] ^= data[at + i];
        ghash_multiply_bytes(x);
    }
}
