#pragma once
// The fixed-point operators of the codec in plain two's-complement
// arithmetic: sums and products are reduced modulo 2^32 through unsigned
// casts (never signed overflow), a value stored in 16 bits keeps its low 16
// bits. Only the sat_ helpers saturate, used where a wrap would be audible.
#include <cstdint>

namespace g729a_ops {

inline int16_t lo16(int32_t v) { return int16_t(uint16_t(uint32_t(v))); }
inline int32_t add32(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
inline int32_t sub32(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }
inline int32_t shl32(int32_t a, int n) { return int32_t(uint32_t(a) << n); }
inline int16_t add16(int16_t a, int16_t b) { return lo16(int32_t(a) + b); }
inline int16_t sub16(int16_t a, int16_t b) { return lo16(int32_t(a) - b); }
// 2ab; only -32768 * -32768 leaves the signed range.
inline int32_t l_mult(int16_t a, int16_t b) { return shl32(int32_t(a) * b, 1); }
inline int32_t l_mac(int32_t s, int16_t a, int16_t b) { return add32(s, l_mult(a, b)); }
inline int32_t l_msu(int32_t s, int16_t a, int16_t b) { return sub32(s, l_mult(a, b)); }
inline int16_t mult(int16_t a, int16_t b) { return lo16((int32_t(a) * b) >> 15); }
inline int16_t round16(int32_t v) { return lo16(add32(v, 32768) >> 16); }
inline int16_t extract_h(int32_t v) { return lo16(v >> 16); }
// Shift right by n (left when n is negative), the standard's L_shr/L_shl pair.
inline int32_t shr32(int32_t v, int n)
{
    if (n >= 0)
        return n > 31 ? (v < 0 ? -1 : 0) : v >> n;
    return n < -31 ? 0 : shl32(v, -n);
}
inline int32_t shl32s(int32_t v, int n) { return shr32(v, -n); }
inline int32_t l_shr_r(int32_t v, int n)
{
    if (n <= 0)
        return shl32s(v, -n);
    if (n > 31)
        return 0;
    return add32(v >> n, (v >> (n - 1)) & 1);
}
inline int16_t norm_l(int32_t v)
{
    if (v == 0)
        return 0;
    if (v == -1)
        return 31;
    uint32_t u = uint32_t(v < 0 ? ~v : v);
    return int16_t(__builtin_clz(u) - 1);
}
inline int16_t norm_s(int16_t v)
{
    if (v == 0)
        return 0;
    if (v == -1)
        return 15;
    return int16_t(norm_l(int32_t(v) << 16));
}
// 0 <= num <= den, den > 0.
inline int16_t div_s(int16_t num, int16_t den)
{
    if (num == 0)
        return 0;
    if (num >= den)
        return 32767;
    return int16_t((int32_t(num) << 15) / den);
}
inline void l_extract(int32_t v, int16_t& hi, int16_t& lo)
{
    hi = extract_h(v);
    lo = lo16(sub32(v >> 1, int32_t(hi) * 32768));
}
inline int32_t mpy_32_16(int16_t hi, int16_t lo, int16_t n) { return l_mac(l_mult(hi, n), mult(lo, n), 1); }
// An L_mac accumulator shifted left by 3 and rounded to 16 bits, clipped:
// the filter outputs.
inline int16_t sat_round_shl3(int32_t s)
{
    int64_t v = (int64_t(s) * 8 + 32768) >> 16;
    return int16_t(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

}  // namespace g729a_ops
