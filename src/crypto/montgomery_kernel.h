#pragma once
// The Montgomery product kernel shared by big_integer and P-256:
// r = a * b / 2^(64N) mod m for a, b < m, m odd, m0_inverse = -m^-1 mod 2^64.
// Multiplication and reduction run in one pass per limb of b (coarsely
// integrated operand scanning), so the two carry chains interleave.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace montgomery_detail {

using u128 = unsigned __int128;

template <size_t N>
inline void multiply(uint64_t* r, const uint64_t* a, const uint64_t* b, const uint64_t* m, uint64_t m0_inverse)
{
    uint64_t t[N + 1] = {};
#pragma GCC unroll 4
    for (size_t i = 0; i < N; i++) {
        uint64_t bi = b[i];
        u128 s = static_cast<u128>(a[0]) * bi + t[0];
        uint64_t c1 = static_cast<uint64_t>(s >> 64);
        uint64_t low = static_cast<uint64_t>(s);
        uint64_t q = low * m0_inverse;
        u128 s2 = static_cast<u128>(q) * m[0] + low;
        uint64_t c2 = static_cast<uint64_t>(s2 >> 64);
#pragma GCC unroll 8
        for (size_t j = 1; j < N; j++) {
            s = static_cast<u128>(a[j]) * bi + t[j] + c1;
            c1 = static_cast<uint64_t>(s >> 64);
            s2 = static_cast<u128>(q) * m[j] + static_cast<uint64_t>(s) + c2;
            c2 = static_cast<uint64_t>(s2 >> 64);
            t[j - 1] = static_cast<uint64_t>(s2);
        }
        s = static_cast<u128>(t[N]) + c1 + c2;
        t[N - 1] = static_cast<uint64_t>(s);
        t[N] = static_cast<uint64_t>(s >> 64);
    }
    // t < 2m: subtract m once when t >= m.
    uint64_t d[N];
    uint64_t borrow = 0;
#pragma GCC unroll 8
    for (size_t j = 0; j < N; j++) {
        u128 x = static_cast<u128>(t[j]) - m[j] - borrow;
        d[j] = static_cast<uint64_t>(x);
        borrow = static_cast<uint64_t>(x >> 64) & 1;
    }
    // Keep t when it was below m: the subtraction borrowed past the top limb.
    if (t[N] == 0 && borrow)
        std::memcpy(r, t, sizeof d);
    else
        std::memcpy(r, d, sizeof d);
}

// The same for any size, with a caller-supplied scratch of n + 1 limbs.
inline void multiply_any(uint64_t* r, const uint64_t* a, const uint64_t* b, const uint64_t* m, uint64_t m0_inverse,
                         size_t n, uint64_t* t)
{
    std::memset(t, 0, (n + 1) * sizeof(uint64_t));
    for (size_t i = 0; i < n; i++) {
        uint64_t bi = b[i];
        u128 s = static_cast<u128>(a[0]) * bi + t[0];
        uint64_t c1 = static_cast<uint64_t>(s >> 64);
        uint64_t low = static_cast<uint64_t>(s);
        uint64_t q = low * m0_inverse;
        u128 s2 = static_cast<u128>(q) * m[0] + low;
        uint64_t c2 = static_cast<uint64_t>(s2 >> 64);
        for (size_t j = 1; j < n; j++) {
            s = static_cast<u128>(a[j]) * bi + t[j] + c1;
            c1 = static_cast<uint64_t>(s >> 64);
            s2 = static_cast<u128>(q) * m[j] + static_cast<uint64_t>(s) + c2;
            c2 = static_cast<uint64_t>(s2 >> 64);
            t[j - 1] = static_cast<uint64_t>(s2);
        }
        s = static_cast<u128>(t[n]) + c1 + c2;
        t[n - 1] = static_cast<uint64_t>(s);
        t[n] = static_cast<uint64_t>(s >> 64);
    }
    uint64_t borrow = 0;
    for (size_t j = 0; j < n; j++) {
        u128 x = static_cast<u128>(t[j]) - m[j] - borrow;
        r[j] = static_cast<uint64_t>(x);
        borrow = static_cast<uint64_t>(x >> 64) & 1;
    }
    if (t[n] == 0 && borrow)
        std::memcpy(r, t, n * sizeof(uint64_t));
}

} // namespace montgomery_detail
