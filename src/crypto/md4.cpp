// MD4 (RFC 1320). Only NTLM asks for it: the NT hash of a password.
#include "core/byte_order.h"
#include "crypto/hash.h"

namespace {

uint32_t md4_f(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
uint32_t md4_g(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (x & z) | (y & z); }
uint32_t md4_h(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }

void md4_block(uint32_t state[4], const uint8_t* p)
{
    uint32_t x[16];
    for (int i = 0; i < 16; i++)
        x[i] = load_le32(p + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    static const int round1_shift[4] = {3, 7, 11, 19};
    static const int round2_shift[4] = {3, 5, 9, 13};
    static const int round3_shift[4] = {3, 9, 11, 15};
    static const int round2_order[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
    static const int round3_order[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    // Each step updates a, d, c, b in turn; rotating the names keeps the
    // loop body one line per round.
    for (int i = 0; i < 16; i++) {
        uint32_t t = rotl32(a + md4_f(b, c, d) + x[i], round1_shift[i % 4]);
        a = d, d = c, c = b, b = t;
    }
    for (int i = 0; i < 16; i++) {
        uint32_t t = rotl32(a + md4_g(b, c, d) + x[round2_order[i]] + 0x5a827999u, round2_shift[i % 4]);
        a = d, d = c, c = b, b = t;
    }
    for (int i = 0; i < 16; i++) {
        uint32_t t = rotl32(a + md4_h(b, c, d) + x[round3_order[i]] + 0x6ed9eba1u, round3_shift[i % 4]);
        a = d, d = c, c = b, b = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

}  // namespace

str md4_digest(const str& data)
{
    uint32_t state[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
    const uint8_t* p = reinterpret_cast<const uint8_t*>(data.data());
    size_t len = data.length();
    size_t whole = len / 64;
    for (size_t i = 0; i < whole; i++)
        md4_block(state, p + 64 * i);
    uint8_t tail[128] = {};
    size_t rest = len % 64;
    for (size_t i = 0; i < rest; i++)
        tail[i] = p[64 * whole + i];
    tail[rest] = 0x80;
    size_t tail_len = rest < 56 ? 64 : 128;
    uint64_t bits = uint64_t(len) * 8;
    for (int i = 0; i < 8; i++)
        tail[tail_len - 8 + i] = uint8_t(bits >> (8 * i));
    md4_block(state, tail);
    if (tail_len == 128)
        md4_block(state, tail + 64);
    uint8_t out[16];
    for (int i = 0; i < 4; i++)
        store_le32(out + 4 * i, state[i]);
    return str(reinterpret_cast<const char*>(out), 16);
}
