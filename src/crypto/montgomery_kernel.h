#pragma once
// The Montgomery kernels shared by big_integer and P-256, for an odd modulus
// m of N limbs and m0_inverse = -m^-1 mod 2^64:
//   multiply: r = a * b / 2^(64N) mod m
//   square:   r = a * a / 2^(64N) mod m
// for a, b < m. The result is fully reduced and r may alias a or b. The
// sequence of operations depends only on N, never on the values, so the
// kernels serve private-key arithmetic.
//
// Two forms. Operand scanning (multiply, multiply_any) makes one pass per
// limb of b, with the product and reduction carry chains interleaved; for
// four limbs and a constant modulus (the P-256 field) its short chains give
// the lowest latency. Product scanning (multiply_columns, square_columns;
// Koc's finely integrated product scanning) serves RSA's larger sizes:
// column k gathers every a[i]*b[k-i] and q[i]*m[k-i] in a three-limb sum that
// stays in registers, so a partial product costs one multiply and three
// additions and only the inputs are read from memory. Its loops unroll
// completely, leaving constant indices. Squaring adds each cross product
// a[i]*a[j] (i < j) once and doubles the column, halving the multiplications
// of the product half.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace montgomery_detail {

using u128 = unsigned __int128;

// t0 + 2^64 t1 + 2^128 t2: the running sum of one column.
struct column {
    uint64_t t0 = 0, t1 = 0, t2 = 0;

    // Written so that the compiler emits mul, add, adc, adc: the overflow
    // of the low 128 bits goes straight into t2.
    inline __attribute__((always_inline)) void add_product(uint64_t x, uint64_t y)
    {
        u128 low = (static_cast<u128>(t1) << 64) | t0, sum;
        t2 += __builtin_add_overflow(low, static_cast<u128>(x) * y, &sum);
        t0 = static_cast<uint64_t>(sum);
        t1 = static_cast<uint64_t>(sum >> 64);
    }

    inline __attribute__((always_inline)) void add(const column& c)
    {
        u128 low = (static_cast<u128>(t1) << 64) | t0, sum;
        t2 += c.t2 + __builtin_add_overflow(low, (static_cast<u128>(c.t1) << 64) | c.t0, &sum);
        t0 = static_cast<uint64_t>(sum);
        t1 = static_cast<uint64_t>(sum >> 64);
    }

    inline __attribute__((always_inline)) void twice()
    {
        t2 = t2 << 1 | t1 >> 63;
        t1 = t1 << 1 | t0 >> 63;
        t0 <<= 1;
    }

    // Moves on to the next column; returns the finished limb.
    inline __attribute__((always_inline)) uint64_t next()
    {
        uint64_t done = t0;
        t0 = t1;
        t1 = t2;
        t2 = 0;
        return done;
    }
};

// r = t when top is 0 and borrow is 1 (t < m), else d = t - m; no branch.
template <size_t N>
inline void select_reduced(uint64_t* r, const uint64_t* t, const uint64_t* d, uint64_t top, uint64_t borrow)
{
    uint64_t keep_t = 0 - ((top == 0) & borrow);
#pragma GCC unroll 64
    for (size_t j = 0; j < N; j++)
        r[j] = (t[j] & keep_t) | (d[j] & ~keep_t);
}

// r = t - m when top:t >= m, else t; top:t < 2m.
template <size_t N>
inline void reduce_once(uint64_t* r, const uint64_t* t, uint64_t top, const uint64_t* m)
{
    uint64_t d[N];
    uint64_t borrow = 0;
#pragma GCC unroll 64
    for (size_t j = 0; j < N; j++) {
        u128 x = static_cast<u128>(t[j]) - m[j] - borrow;
        d[j] = static_cast<uint64_t>(x);
        borrow = static_cast<uint64_t>(x >> 64) & 1;
    }
    // t was below m exactly when the subtraction borrowed past the top limb.
    // Chosen by mask, not by branch: whether the last subtraction happens
    // depends on secret operands (a classic Montgomery timing leak).
    select_reduced<N>(r, t, d, top, borrow);
}

template <size_t N>
inline void multiply_columns(uint64_t* r, const uint64_t* a, const uint64_t* b, const uint64_t* m, uint64_t m0_inverse)
{
    uint64_t q[N], t[N];
    column c;
#pragma GCC unroll 64
    for (size_t k = 0; k < N; k++) {
#pragma GCC unroll 64
        for (size_t i = 0; i < k; i++) {
            c.add_product(a[i], b[k - i]);
            c.add_product(q[i], m[k - i]);
        }
        c.add_product(a[k], b[0]);
        // The multiple of m that clears this column's low limb.
        q[k] = c.t0 * m0_inverse;
        c.add_product(q[k], m[0]);
        c.next();
    }
#pragma GCC unroll 64
    for (size_t k = N; k < 2 * N - 1; k++) {
#pragma GCC unroll 64
        for (size_t i = k - N + 1; i < N; i++) {
            c.add_product(a[i], b[k - i]);
            c.add_product(q[i], m[k - i]);
        }
        t[k - N] = c.next();
    }
    t[N - 1] = c.next();
    reduce_once<N>(r, t, c.t0, m);
}

template <size_t N>
inline void square_columns(uint64_t* r, const uint64_t* a, const uint64_t* m, uint64_t m0_inverse)
{
    uint64_t q[N], t[N];
    column c;
#pragma GCC unroll 64
    for (size_t k = 0; k < 2 * N - 1; k++) {
        size_t first = k < N ? 0 : k - N + 1;
        column cross;
#pragma GCC unroll 64
        for (size_t i = first; i < (k + 1) / 2; i++)
            cross.add_product(a[i], a[k - i]);
        cross.twice();
        if (k % 2 == 0)
            cross.add_product(a[k / 2], a[k / 2]);
        c.add(cross);
#pragma GCC unroll 64
        for (size_t i = first; i < (k < N ? k : N); i++)
            c.add_product(q[i], m[k - i]);
        if (k < N) {
            q[k] = c.t0 * m0_inverse;
            c.add_product(q[k], m[0]);
            c.next();
        } else {
            t[k - N] = c.next();
        }
    }
    t[N - 1] = c.next();
    reduce_once<N>(r, t, c.t0, m);
}

// Operand scanning: one pass per limb of b.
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
    select_reduced<N>(r, t, d, t[N], borrow);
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
    uint64_t keep_t = 0 - ((t[n] == 0) & borrow);
    for (size_t j = 0; j < n; j++)
        r[j] = (t[j] & keep_t) | (r[j] & ~keep_t);
}

} // namespace montgomery_detail
