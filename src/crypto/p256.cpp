// P-256 field and point arithmetic. Field elements stay in Montgomery form
// (a * 2^256 mod p) from parsing to output; because p's lowest limb is
// 2^64 - 1, -p^-1 mod 2^64 is 1 and each reduction step needs no multiply to
// find its quotient digit.
#include "crypto/p256.h"

#include <cstring>
#include <mutex>
#include <string>

#include "core/random.h"
#include "crypto/crypto_log.h"
#include "crypto/montgomery_kernel.h"

using u128 = unsigned __int128;

namespace {

const uint64_t P[4] = {0xffffffffffffffffULL, 0x00000000ffffffffULL, 0, 0xffffffff00000001ULL};

// SEC 2 2.4.2.
const char* const gx_hex = "6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296";
const char* const gy_hex = "4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5";
const char* const b_hex = "5AC635D8AA3A93E7B3EBBD55769886BC651D06B0CC53B0F63BCE3C3E27D2604B";
const char* const p_hex = "FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF";
const char* const n_hex = "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551";

void hex_bytes(const char* hex, uint8_t* out, size_t len)
{
    auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    for (size_t i = 0; i < len; i++)
        out[i] = static_cast<uint8_t>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
}

big_integer hex_integer(const char* hex)
{
    uint8_t b[32];
    hex_bytes(hex, b, 32);
    return big_integer::from_bytes(b, 32);
}

bool geq_p(const uint64_t a[4])
{
    for (int i = 3; i >= 0; i--) {
        if (a[i] != P[i])
            return a[i] > P[i];
    }
    return true;
}


// r = a * b / 2^256 mod p; -p^-1 mod 2^64 is 1.
inline void fe_mul(uint64_t r[4], const uint64_t a[4], const uint64_t b[4])
{
    montgomery_detail::multiply<4>(r, a, b, P, 1);
}

inline void fe_sqr(uint64_t r[4], const uint64_t a[4])
{
    fe_mul(r, a, a);
}

// All ones when x is zero, else zero; no branch.
inline uint64_t zero_mask(uint64_t x)
{
    return ((x | (0 - x)) >> 63) - 1;
}

// r := a where mask is all ones, for n limbs; no branch.
inline void select_limbs(uint64_t* r, const uint64_t* a, size_t n, uint64_t mask)
{
    for (size_t i = 0; i < n; i++)
        r[i] ^= (r[i] ^ a[i]) & mask;
}

// Addition and subtraction modulo p choose their correction by mask, since
// they run on secret coordinates inside the private-key multiplications.
inline void fe_add(uint64_t r[4], const uint64_t a[4], const uint64_t b[4])
{
    uint64_t t[4], d[4], carry = 0, borrow = 0;
    for (int i = 0; i < 4; i++) {
        u128 s = static_cast<u128>(a[i]) + b[i] + carry;
        t[i] = static_cast<uint64_t>(s);
        carry = static_cast<uint64_t>(s >> 64);
    }
    for (int i = 0; i < 4; i++) {
        u128 x = static_cast<u128>(t[i]) - P[i] - borrow;
        d[i] = static_cast<uint64_t>(x);
        borrow = static_cast<uint64_t>(x >> 64) & 1;
    }
    // The sum was below p when it did not carry and subtracting p borrowed.
    uint64_t keep_sum = 0 - ((carry ^ 1) & borrow);
    for (int i = 0; i < 4; i++)
        r[i] = (t[i] & keep_sum) | (d[i] & ~keep_sum);
}

inline void fe_sub(uint64_t r[4], const uint64_t a[4], const uint64_t b[4])
{
    uint64_t borrow = 0;
    for (int i = 0; i < 4; i++) {
        u128 d = static_cast<u128>(a[i]) - b[i] - borrow;
        r[i] = static_cast<uint64_t>(d);
        borrow = static_cast<uint64_t>(d >> 64) & 1;
    }
    uint64_t add_p = 0 - borrow, carry = 0;
    for (int i = 0; i < 4; i++) {
        u128 s = static_cast<u128>(r[i]) + (P[i] & add_p) + carry;
        r[i] = static_cast<uint64_t>(s);
        carry = static_cast<uint64_t>(s >> 64);
    }
}

struct field_constants {
    uint64_t r_squared[4]; // 2^512 mod p
    uint64_t one[4];       // 2^256 mod p: 1 in Montgomery form
    uint64_t b[4];
    uint64_t a[4];
};

const field_constants& constants()
{
    static const field_constants c = [] {
        field_constants f{};
        big_integer p = hex_integer(p_hex);
        big_integer r2 = (big_integer_one << 512) % p, r1 = (big_integer_one << 256) % p;
        const auto& l2 = r2.limb_vector();
        const auto& l1 = r1.limb_vector();
        for (size_t i = 0; i < 4; i++) {
            f.r_squared[i] = i < l2.size() ? l2[i] : 0;
            f.one[i] = i < l1.size() ? l1[i] : 0;
        }
        uint8_t bb[32];
        hex_bytes(b_hex, bb, 32);
        uint64_t raw[4];
        for (int i = 0; i < 4; i++) {
            raw[i] = 0;
            for (int j = 0; j < 8; j++)
                raw[i] |= static_cast<uint64_t>(bb[31 - 8 * i - j]) << (8 * j);
        }
        fe_mul(f.b, raw, f.r_squared);
        uint64_t three_raw[4] = {3, 0, 0, 0}, three[4], zero[4] = {};
        fe_mul(three, three_raw, f.r_squared);
        fe_sub(f.a, zero, three);
        return f;
    }();
    return c;
}

void fe_inv(uint64_t r[4], const uint64_t a[4])
{
    // Fermat: a^(p-2), square-and-multiply over the fixed exponent.
    const uint64_t e[4] = {0xfffffffffffffffdULL, 0x00000000ffffffffULL, 0, 0xffffffff00000001ULL};
    uint64_t acc[4];
    std::memcpy(acc, constants().one, sizeof acc);
    for (int i = 255; i >= 0; i--) {
        fe_sqr(acc, acc);
        if ((e[i / 64] >> (i % 64)) & 1)
            fe_mul(acc, acc, a);
    }
    std::memcpy(r, acc, sizeof acc);
}

bool fe_equal(const uint64_t a[4], const uint64_t b[4])
{
    return ((a[0] ^ b[0]) | (a[1] ^ b[1]) | (a[2] ^ b[2]) | (a[3] ^ b[3])) == 0;
}

bool fe_is_zero(const uint64_t a[4])
{
    return (a[0] | a[1] | a[2] | a[3]) == 0;
}

// Jacobian points on raw limbs.
struct jpoint {
    uint64_t x[4], y[4], z[4];
};

struct apoint {
    uint64_t x[4], y[4];
};

void set_infinity(jpoint& p)
{
    std::memset(&p, 0, sizeof p);
}

// dbl-2001-b (a = -3).
void point_double(jpoint& r, const jpoint& p)
{
    if (fe_is_zero(p.z)) {
        r = p;
        return;
    }
    uint64_t delta[4], gamma[4], beta[4], t0[4], t1[4], alpha[4], t[4];
    fe_sqr(delta, p.z);
    fe_sqr(gamma, p.y);
    fe_mul(beta, p.x, gamma);
    fe_sub(t0, p.x, delta);
    fe_add(t1, p.x, delta);
    fe_mul(alpha, t0, t1);
    fe_add(t, alpha, alpha);
    fe_add(alpha, t, alpha);
    // Z3 = (Y + Z)^2 - gamma - delta
    uint64_t z3[4];
    fe_add(t, p.y, p.z);
    fe_sqr(z3, t);
    fe_sub(z3, z3, gamma);
    fe_sub(z3, z3, delta);
    // X3 = alpha^2 - 8 beta
    uint64_t beta4[4], beta8[4], x3[4];
    fe_add(beta4, beta, beta);
    fe_add(beta4, beta4, beta4);
    fe_add(beta8, beta4, beta4);
    fe_sqr(x3, alpha);
    fe_sub(x3, x3, beta8);
    // Y3 = alpha (4 beta - X3) - 8 gamma^2
    uint64_t y3[4], g2[4];
    fe_sub(t, beta4, x3);
    fe_mul(y3, alpha, t);
    fe_sqr(g2, gamma);
    fe_add(g2, g2, g2);
    fe_add(g2, g2, g2);
    fe_add(g2, g2, g2);
    fe_sub(y3, y3, g2);
    std::memcpy(r.x, x3, 32);
    std::memcpy(r.y, y3, 32);
    std::memcpy(r.z, z3, 32);
}

// add-2007-bl; equal points are doubled.
void point_add(jpoint& r, const jpoint& p, const jpoint& q)
{
    if (fe_is_zero(p.z)) {
        r = q;
        return;
    }
    if (fe_is_zero(q.z)) {
        r = p;
        return;
    }
    uint64_t z1z1[4], z2z2[4], u1[4], u2[4], s1[4], s2[4], h[4], i[4], j[4], rr[4], v[4], t[4];
    fe_sqr(z1z1, p.z);
    fe_sqr(z2z2, q.z);
    fe_mul(u1, p.x, z2z2);
    fe_mul(u2, q.x, z1z1);
    fe_mul(t, q.z, z2z2);
    fe_mul(s1, p.y, t);
    fe_mul(t, p.z, z1z1);
    fe_mul(s2, q.y, t);
    fe_sub(h, u2, u1);
    fe_sub(rr, s2, s1);
    if (fe_is_zero(h)) {
        if (fe_is_zero(rr)) {
            point_double(r, p);
        } else {
            set_infinity(r);
        }
        return;
    }
    fe_add(rr, rr, rr);
    fe_add(t, h, h);
    fe_sqr(i, t);
    fe_mul(j, h, i);
    fe_mul(v, u1, i);
    uint64_t x3[4], y3[4], z3[4];
    fe_sqr(x3, rr);
    fe_sub(x3, x3, j);
    fe_sub(x3, x3, v);
    fe_sub(x3, x3, v);
    fe_sub(t, v, x3);
    fe_mul(y3, rr, t);
    fe_mul(t, s1, j);
    fe_add(t, t, t);
    fe_sub(y3, y3, t);
    fe_add(t, p.z, q.z);
    fe_sqr(z3, t);
    fe_sub(z3, z3, z1z1);
    fe_sub(z3, z3, z2z2);
    fe_mul(z3, z3, h);
    std::memcpy(r.x, x3, 32);
    std::memcpy(r.y, y3, 32);
    std::memcpy(r.z, z3, 32);
}

// madd-2007-bl: p plus an affine point.
void point_add_affine(jpoint& r, const jpoint& p, const apoint& q)
{
    if (fe_is_zero(p.z)) {
        std::memcpy(r.x, q.x, 32);
        std::memcpy(r.y, q.y, 32);
        std::memcpy(r.z, constants().one, 32);
        return;
    }
    uint64_t z1z1[4], u2[4], s2[4], h[4], hh[4], i[4], j[4], rr[4], v[4], t[4];
    fe_sqr(z1z1, p.z);
    fe_mul(u2, q.x, z1z1);
    fe_mul(t, p.z, z1z1);
    fe_mul(s2, q.y, t);
    fe_sub(h, u2, p.x);
    fe_sub(rr, s2, p.y);
    if (fe_is_zero(h)) {
        if (fe_is_zero(rr))
            point_double(r, p);
        else
            set_infinity(r);
        return;
    }
    fe_sqr(hh, h);
    fe_add(i, hh, hh);
    fe_add(i, i, i);
    fe_mul(j, h, i);
    fe_add(rr, rr, rr);
    fe_mul(v, p.x, i);
    uint64_t x3[4], y3[4], z3[4];
    fe_sqr(x3, rr);
    fe_sub(x3, x3, j);
    fe_sub(x3, x3, v);
    fe_sub(x3, x3, v);
    fe_sub(t, v, x3);
    fe_mul(y3, rr, t);
    fe_mul(t, p.y, j);
    fe_add(t, t, t);
    fe_sub(y3, y3, t);
    fe_add(t, p.z, h);
    fe_sqr(z3, t);
    fe_sub(z3, z3, z1z1);
    fe_sub(z3, z3, hh);
    std::memcpy(r.x, x3, 32);
    std::memcpy(r.y, y3, 32);
    std::memcpy(r.z, z3, 32);
}

void raw_from_bytes(uint64_t r[4], const uint8_t b[32])
{
    for (int i = 0; i < 4; i++) {
        r[i] = 0;
        for (int j = 0; j < 8; j++)
            r[i] |= static_cast<uint64_t>(b[31 - 8 * i - j]) << (8 * j);
    }
}

void raw_to_bytes(uint8_t b[32], const uint64_t r[4])
{
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 8; j++)
            b[31 - 8 * i - j] = static_cast<uint8_t>(r[i] >> (8 * j));
}

// Into Montgomery form from plain limbs below 2^256 (reducing below p).
void to_mont(uint64_t r[4], const uint64_t plain[4])
{
    fe_mul(r, plain, constants().r_squared);
}

void from_mont(uint64_t r[4], const uint64_t m[4])
{
    const uint64_t one[4] = {1, 0, 0, 0};
    fe_mul(r, m, one);
}

// Affine multiples of the generator: table[i][j-1] = j * 16^i * G.
struct generator_table {
    apoint points[64][15];
};

apoint generator_affine()
{
    uint8_t b[32];
    uint64_t raw[4];
    apoint g;
    hex_bytes(gx_hex, b, 32);
    raw_from_bytes(raw, b);
    to_mont(g.x, raw);
    hex_bytes(gy_hex, b, 32);
    raw_from_bytes(raw, b);
    to_mont(g.y, raw);
    return g;
}

const generator_table& generator_multiples()
{
    static const generator_table* table = [] {
        auto* t = new generator_table;
        static jpoint all[64][15];
        apoint g = generator_affine();
        jpoint base;
        std::memcpy(base.x, g.x, 32);
        std::memcpy(base.y, g.y, 32);
        std::memcpy(base.z, constants().one, 32);
        for (int i = 0; i < 64; i++) {
            all[i][0] = base;
            point_double(all[i][1], base);
            for (int j = 2; j < 15; j++)
                point_add(all[i][j], all[i][j - 1], base);
            for (int k = 0; k < 4; k++)
                point_double(base, base);
        }
        // One inversion for all 960 points (Montgomery's trick).
        static uint64_t prefix[64 * 15][4];
        jpoint* flat = &all[0][0];
        std::memcpy(prefix[0], flat[0].z, 32);
        for (int i = 1; i < 64 * 15; i++)
            fe_mul(prefix[i], prefix[i - 1], flat[i].z);
        uint64_t inv[4];
        fe_inv(inv, prefix[64 * 15 - 1]);
        for (int i = 64 * 15 - 1; i >= 0; i--) {
            uint64_t zinv[4], z2[4], z3[4];
            if (i > 0)
                fe_mul(zinv, inv, prefix[i - 1]);
            else
                std::memcpy(zinv, inv, 32);
            fe_mul(inv, inv, flat[i].z);
            fe_sqr(z2, zinv);
            fe_mul(z3, z2, zinv);
            apoint& a = t->points[i / 15][i % 15];
            fe_mul(a.x, flat[i].x, z2);
            fe_mul(a.y, flat[i].y, z3);
        }
        return t;
    }();
    return *table;
}

// Nibble i (from the least significant) of a 32-byte big-endian scalar.
int nibble(const uint8_t k[32], int i)
{
    uint8_t byte = k[31 - i / 2];
    return (i & 1) ? byte >> 4 : byte & 15;
}

void multiply_generator(jpoint& r, const uint8_t k[32])
{
    const generator_table& t = generator_multiples();
    set_infinity(r);
    for (int i = 0; i < 64; i++) {
        int v = nibble(k, i);
        if (v)
            point_add_affine(r, r, t.points[i][v - 1]);
    }
}

void multiply_point(jpoint& r, const uint8_t k[32], const jpoint& p)
{
    jpoint table[16];
    set_infinity(table[0]);
    table[1] = p;
    point_double(table[2], p);
    for (int i = 3; i < 16; i++)
        point_add(table[i], table[i - 1], p);
    set_infinity(r);
    for (int i = 63; i >= 0; i--) {
        if (!fe_is_zero(r.z)) {
            for (int d = 0; d < 4; d++)
                point_double(r, r);
        }
        int v = nibble(k, i);
        if (v)
            point_add(r, r, table[v]);
    }
}

// The private-key multiplications. Every step below runs the same
// operations and touches the same memory whatever the scalar: no digit is
// skipped, table entries are read in full and picked by mask, and the
// special cases of addition (an operand at infinity) are resolved by mask
// after the general formula. The remaining special case, adding a point to
// itself, cannot arise: the accumulator is always a multiple of the point
// smaller than the multiple being added (or zero), and all stay below n.

// add-2007-bl without branches; either operand may be at infinity.
void ct_point_add(jpoint& r, const jpoint& p, const jpoint& q)
{
    uint64_t z1z1[4], z2z2[4], u1[4], u2[4], s1[4], s2[4], h[4], i[4], j[4], rr[4], v[4], t[4];
    fe_sqr(z1z1, p.z);
    fe_sqr(z2z2, q.z);
    fe_mul(u1, p.x, z2z2);
    fe_mul(u2, q.x, z1z1);
    fe_mul(t, q.z, z2z2);
    fe_mul(s1, p.y, t);
    fe_mul(t, p.z, z1z1);
    fe_mul(s2, q.y, t);
    fe_sub(h, u2, u1);
    fe_sub(rr, s2, s1);
    fe_add(rr, rr, rr);
    fe_add(t, h, h);
    fe_sqr(i, t);
    fe_mul(j, h, i);
    fe_mul(v, u1, i);
    jpoint out;
    fe_sqr(out.x, rr);
    fe_sub(out.x, out.x, j);
    fe_sub(out.x, out.x, v);
    fe_sub(out.x, out.x, v);
    fe_sub(t, v, out.x);
    fe_mul(out.y, rr, t);
    fe_mul(t, s1, j);
    fe_add(t, t, t);
    fe_sub(out.y, out.y, t);
    fe_add(t, p.z, q.z);
    fe_sqr(out.z, t);
    fe_sub(out.z, out.z, z1z1);
    fe_sub(out.z, out.z, z2z2);
    fe_mul(out.z, out.z, h);
    uint64_t p_infinite = zero_mask(p.z[0] | p.z[1] | p.z[2] | p.z[3]);
    uint64_t q_infinite = zero_mask(q.z[0] | q.z[1] | q.z[2] | q.z[3]);
    select_limbs(&out.x[0], &q.x[0], 4, p_infinite);
    select_limbs(&out.y[0], &q.y[0], 4, p_infinite);
    select_limbs(&out.z[0], &q.z[0], 4, p_infinite);
    select_limbs(&out.x[0], &p.x[0], 4, q_infinite);
    select_limbs(&out.y[0], &p.y[0], 4, q_infinite);
    select_limbs(&out.z[0], &p.z[0], 4, q_infinite);
    r = out;
}

// madd-2007-bl without branches: p plus the affine q, or p alone when
// q_infinite is all ones; p may be at infinity.
void ct_point_add_affine(jpoint& r, const jpoint& p, const apoint& q, uint64_t q_infinite)
{
    uint64_t z1z1[4], u2[4], s2[4], h[4], hh[4], i[4], j[4], rr[4], v[4], t[4];
    fe_sqr(z1z1, p.z);
    fe_mul(u2, q.x, z1z1);
    fe_mul(t, p.z, z1z1);
    fe_mul(s2, q.y, t);
    fe_sub(h, u2, p.x);
    fe_sub(rr, s2, p.y);
    fe_sqr(hh, h);
    fe_add(i, hh, hh);
    fe_add(i, i, i);
    fe_mul(j, h, i);
    fe_add(rr, rr, rr);
    fe_mul(v, p.x, i);
    jpoint out;
    fe_sqr(out.x, rr);
    fe_sub(out.x, out.x, j);
    fe_sub(out.x, out.x, v);
    fe_sub(out.x, out.x, v);
    fe_sub(t, v, out.x);
    fe_mul(out.y, rr, t);
    fe_mul(t, p.y, j);
    fe_add(t, t, t);
    fe_sub(out.y, out.y, t);
    fe_add(t, p.z, h);
    fe_sqr(out.z, t);
    fe_sub(out.z, out.z, z1z1);
    fe_sub(out.z, out.z, hh);
    uint64_t p_infinite = zero_mask(p.z[0] | p.z[1] | p.z[2] | p.z[3]);
    select_limbs(out.x, q.x, 4, p_infinite);
    select_limbs(out.y, q.y, 4, p_infinite);
    select_limbs(out.z, constants().one, 4, p_infinite);
    select_limbs(out.x, p.x, 4, q_infinite);
    select_limbs(out.y, p.y, 4, q_infinite);
    select_limbs(out.z, p.z, 4, q_infinite);
    r = out;
}

// dbl-2001-b needs no branch: at infinity (Z = 0) it gives Z3 = 2YZ = 0.
void ct_point_double(jpoint& r, const jpoint& p)
{
    jpoint q = p;
    uint64_t delta[4], gamma[4], beta[4], t0[4], t1[4], alpha[4], t[4];
    fe_sqr(delta, q.z);
    fe_sqr(gamma, q.y);
    fe_mul(beta, q.x, gamma);
    fe_sub(t0, q.x, delta);
    fe_add(t1, q.x, delta);
    fe_mul(alpha, t0, t1);
    fe_add(t, alpha, alpha);
    fe_add(alpha, t, alpha);
    uint64_t z3[4];
    fe_add(t, q.y, q.z);
    fe_sqr(z3, t);
    fe_sub(z3, z3, gamma);
    fe_sub(z3, z3, delta);
    uint64_t beta4[4], beta8[4], x3[4];
    fe_add(beta4, beta, beta);
    fe_add(beta4, beta4, beta4);
    fe_add(beta8, beta4, beta4);
    fe_sqr(x3, alpha);
    fe_sub(x3, x3, beta8);
    uint64_t y3[4], g2[4];
    fe_sub(t, beta4, x3);
    fe_mul(y3, alpha, t);
    fe_sqr(g2, gamma);
    fe_add(g2, g2, g2);
    fe_add(g2, g2, g2);
    fe_add(g2, g2, g2);
    fe_sub(y3, y3, g2);
    std::memcpy(r.x, x3, 32);
    std::memcpy(r.y, y3, 32);
    std::memcpy(r.z, z3, 32);
}

// mask all ones when a == b; no branch.
inline uint64_t equal_mask(uint64_t a, uint64_t b)
{
    return zero_mask(a ^ b);
}

// k*G for a secret k below n: one affine addition per nibble, the entry
// read from the whole row of the comb table.
void ct_multiply_generator(jpoint& r, const uint8_t k[32])
{
    const generator_table& t = generator_multiples();
    jpoint acc;
    set_infinity(acc);
    for (int i = 0; i < 64; i++) {
        uint64_t v = static_cast<uint64_t>(nibble(k, i));
        apoint q;
        std::memset(&q, 0, sizeof q);
        for (uint64_t j = 0; j < 15; j++) {
            uint64_t mask = equal_mask(v, j + 1);
            select_limbs(q.x, t.points[i][j].x, 4, mask);
            select_limbs(q.y, t.points[i][j].y, 4, mask);
        }
        ct_point_add_affine(acc, acc, q, equal_mask(v, 0));
    }
    r = acc;
}

// k*P for a secret k below n and a public point P: a fixed 4-bit window
// from the top, four doublings and one addition per nibble.
void ct_multiply_point(jpoint& r, const uint8_t k[32], const jpoint& p)
{
    // The table holds multiples of the public point only, so it may be
    // built with the ordinary formulas.
    jpoint table[16];
    set_infinity(table[0]);
    table[1] = p;
    point_double(table[2], p);
    for (int i = 3; i < 16; i++)
        point_add(table[i], table[i - 1], p);
    jpoint acc;
    set_infinity(acc);
    for (int i = 63; i >= 0; i--) {
        for (int d = 0; d < 4; d++)
            ct_point_double(acc, acc);
        uint64_t v = static_cast<uint64_t>(nibble(k, i));
        jpoint q;
        std::memset(&q, 0, sizeof q);
        for (uint64_t j = 0; j < 16; j++) {
            uint64_t mask = equal_mask(v, j);
            select_limbs(q.x, table[j].x, 4, mask);
            select_limbs(q.y, table[j].y, 4, mask);
            select_limbs(q.z, table[j].z, 4, mask);
        }
        ct_point_add(acc, acc, q);
    }
    r = acc;
}

jpoint to_jpoint(const p256_point& p)
{
    jpoint j;
    std::memcpy(j.x, p.x.limbs, 32);
    std::memcpy(j.y, p.y.limbs, 32);
    std::memcpy(j.z, p.z.limbs, 32);
    return j;
}

p256_point from_jpoint(const jpoint& j)
{
    p256_point p;
    std::memcpy(p.x.limbs, j.x, 32);
    std::memcpy(p.y.limbs, j.y, 32);
    std::memcpy(p.z.limbs, j.z, 32);
    return p;
}

// Affine x and y as big-endian bytes; false for the point at infinity.
bool affine_bytes(const jpoint& j, uint8_t x[32], uint8_t y[32])
{
    if (fe_is_zero(j.z))
        return false;
    uint64_t zinv[4], z2[4], z3[4], ax[4], ay[4], plain[4];
    fe_inv(zinv, j.z);
    fe_sqr(z2, zinv);
    fe_mul(z3, z2, zinv);
    fe_mul(ax, j.x, z2);
    fe_mul(ay, j.y, z3);
    if (x) {
        from_mont(plain, ax);
        raw_to_bytes(x, plain);
    }
    if (y) {
        from_mont(plain, ay);
        raw_to_bytes(y, plain);
    }
    return true;
}

// The scalar reduced modulo n as 32 big-endian bytes (k*P depends on k mod n
// only for points of order n, which every valid point is).
void scalar_bytes(const big_integer& k, const big_integer& n, uint8_t out[32])
{
    big_integer reduced = k.bit_length() > 256 || !(k < n) ? k % n : k;
    reduced.to_bytes_fixed(out, 32);
}

const big_integer& order()
{
    static const big_integer n = hex_integer(n_hex);
    return n;
}

// Checks 04 || x || y: both below p and on the curve; on success the point
// in Montgomery form.
bool parse_public_key(const uint8_t* bytes, size_t len, jpoint& out)
{
    if (len != 65 || bytes[0] != 4)
        return false;
    uint64_t x[4], y[4];
    raw_from_bytes(x, bytes + 1);
    raw_from_bytes(y, bytes + 33);
    if (geq_p(x) || geq_p(y))
        return false;
    to_mont(out.x, x);
    to_mont(out.y, y);
    std::memcpy(out.z, constants().one, 32);
    // y^2 = x^3 - 3x + b
    uint64_t lhs[4], rhs[4], t[4];
    fe_sqr(lhs, out.y);
    fe_sqr(t, out.x);
    fe_mul(rhs, t, out.x);
    fe_mul(t, constants().a, out.x);
    fe_add(rhs, rhs, t);
    fe_add(rhs, rhs, constants().b);
    return fe_equal(lhs, rhs);
}

big_integer hash_value(const uint8_t* hash, size_t len)
{
    // FIPS 186-4 6.4: the leftmost min(256, hash bits) bits of the hash.
    return big_integer::from_bytes(hash, len > 32 ? 32 : len);
}

// A uniform scalar in [1, n-1] from the secure source, by rejection.
big_integer random_scalar()
{
    const big_integer& n = order();
    for (;;) {
        uint8_t b[32];
        random_fill(b, sizeof b);
        big_integer k = big_integer::from_bytes(b, sizeof b);
        std::memset(b, 0, sizeof b);
        if (!k.is_zero() && k < n)
            return k;
    }
}

} // namespace

// Elements and points.

p256_element p256_element::from_bytes(const uint8_t bytes[32])
{
    p256_element e;
    uint64_t raw[4];
    raw_from_bytes(raw, bytes);
    to_mont(e.limbs, raw);
    return e;
}

p256_element p256_element::from_big_integer(const big_integer& value)
{
    uint8_t b[32];
    value.to_bytes_fixed(b, 32);
    return from_bytes(b);
}

p256_element p256_element::from_int(uint64_t value)
{
    p256_element e;
    uint64_t raw[4] = {value, 0, 0, 0};
    to_mont(e.limbs, raw);
    return e;
}

void p256_element::to_bytes(uint8_t out[32]) const
{
    uint64_t plain[4];
    from_mont(plain, limbs);
    raw_to_bytes(out, plain);
}

big_integer p256_element::to_big_integer() const
{
    uint8_t b[32];
    to_bytes(b);
    return big_integer::from_bytes(b, 32);
}

bool p256_element::equal(const p256_element& b) const
{
    return fe_equal(limbs, b.limbs);
}

void p256_point::reset()
{
    x = p256_element();
    y = p256_element();
    z = p256_element::from_int(1);
}

void p256_curve::load()
{
    apoint g = generator_affine();
    std::memcpy(generator.x.limbs, g.x, 32);
    std::memcpy(generator.y.limbs, g.y, 32);
    std::memcpy(generator.z.limbs, constants().one, 32);
    std::memcpy(a.limbs, constants().a, 32);
    std::memcpy(b.limbs, constants().b, 32);
    p_integer = hex_integer(p_hex);
    n_integer = order();
}

p256_key::p256_key()
{
    public_key.reset();
    curve.generator.reset();
}

bool p256_key::generate()
{
    curve.load();
    private_key = random_scalar();
    uint8_t k[32];
    private_key.to_bytes_fixed(k, 32);
    jpoint r;
    ct_multiply_generator(r, k);
    std::memset(k, 0, sizeof k);
    public_key = p256_to_affine(*this, from_jpoint(r));
    return true;
}

void p256_key::public_key_bytes(uint8_t out[65]) const
{
    out[0] = 4;
    public_key.x.to_bytes(out + 1);
    public_key.y.to_bytes(out + 33);
}

bool p256_key::shared_secret_bytes(const uint8_t* peer, size_t peer_len, uint8_t out[32]) const
{
    jpoint q;
    if (!parse_public_key(peer, peer_len, q))
        return false;
    uint8_t k[32];
    scalar_bytes(private_key, order(), k);
    jpoint r;
    ct_multiply_point(r, k, q);
    std::memset(k, 0, sizeof k);
    return affine_bytes(r, out, nullptr);
}

p256_point p256_point_from_raw(const uint8_t* bytes, size_t len)
{
    uint8_t x[32] = {}, y[32] = {};
    // Bytes 1..32 and 33..64; a shorter input gives shorter (right-aligned)
    // coordinates, as a big-endian number of fewer bytes.
    size_t x_len = len > 1 ? std::min<size_t>(32, len - 1) : 0;
    size_t y_len = len > 33 ? std::min<size_t>(32, len - 33) : 0;
    std::memcpy(x + 32 - x_len, bytes + 1, x_len);
    std::memcpy(y + 32 - y_len, bytes + 33, y_len);
    p256_point p;
    p.x = p256_element::from_bytes(x);
    p.y = p256_element::from_bytes(y);
    p.z = p256_element::from_int(1);
    return p;
}

bool p256_valid_public_key(const uint8_t* bytes, size_t len)
{
    jpoint q;
    return parse_public_key(bytes, len, q);
}

bool p256_is_on_curve(const p256_key&, const p256_point& point)
{
    // Elements are always reduced below p in this representation, so the
    // coordinate bound holds by construction; check the equation.
    const uint64_t* x = point.x.limbs;
    const uint64_t* y = point.y.limbs;
    uint64_t lhs[4], rhs[4], t[4];
    fe_sqr(lhs, y);
    fe_sqr(t, x);
    fe_mul(rhs, t, x);
    fe_mul(t, constants().a, x);
    fe_add(rhs, rhs, t);
    fe_add(rhs, rhs, constants().b);
    return fe_equal(lhs, rhs);
}

p256_point p256_scalar_multiply(const p256_key&, const big_integer& scalar, const p256_point& point)
{
    uint8_t k[32];
    scalar_bytes(scalar.abs(), order(), k);
    jpoint r;
    apoint g = generator_affine();
    bool is_generator = fe_equal(point.z.limbs, constants().one) && fe_equal(point.x.limbs, g.x) &&
                        fe_equal(point.y.limbs, g.y);
    // The scalar may be a private key: take the constant-time forms.
    if (is_generator)
        ct_multiply_generator(r, k);
    else
        ct_multiply_point(r, k, to_jpoint(point));
    p256_key unused;
    return p256_to_affine(unused, from_jpoint(r));
}

p256_point p256_point_add(const p256_key&, const p256_point& a, const p256_point& b)
{
    jpoint r;
    point_add(r, to_jpoint(a), to_jpoint(b));
    return from_jpoint(r);
}

p256_point p256_point_double(const p256_key&, const p256_point& a)
{
    jpoint r;
    point_double(r, to_jpoint(a));
    return from_jpoint(r);
}

p256_point p256_to_affine(const p256_key&, const p256_point& a)
{
    if (a.z.is_zero()) {
        if (crypto_log_enabled(3))
            crypto_log(3, "Cannot affinify the point at infinity\n");
        return a;
    }
    uint64_t zinv[4], z2[4], z3[4];
    fe_inv(zinv, a.z.limbs);
    fe_sqr(z2, zinv);
    fe_mul(z3, z2, zinv);
    p256_point r;
    fe_mul(r.x.limbs, a.x.limbs, z2);
    fe_mul(r.y.limbs, a.y.limbs, z3);
    std::memcpy(r.z.limbs, constants().one, 32);
    return r;
}

// ECDSA.

namespace {

// Arithmetic modulo n for signing, on four limbs in Montgomery form, so
// that the nonce and the key meet only fixed sequences of operations (a
// variable-time inverse of the nonce leaks enough bits of it, over many
// signatures, to recover the key).
struct order_arithmetic {
    montgomery_context context{order()};
    uint64_t n[4] = {};
    order_arithmetic()
    {
        const auto& l = order().limb_vector();
        for (size_t i = 0; i < 4; i++)
            n[i] = l[i];
    }
    void to_mont(uint64_t r[4], const big_integer& value) const { context.to_montgomery(r, value); }
    void add(uint64_t r[4], const uint64_t a[4], const uint64_t b[4]) const
    {
        uint64_t t[4], d[4], carry = 0, borrow = 0;
        for (int i = 0; i < 4; i++) {
            u128 s = static_cast<u128>(a[i]) + b[i] + carry;
            t[i] = static_cast<uint64_t>(s);
            carry = static_cast<uint64_t>(s >> 64);
        }
        for (int i = 0; i < 4; i++) {
            u128 x = static_cast<u128>(t[i]) - n[i] - borrow;
            d[i] = static_cast<uint64_t>(x);
            borrow = static_cast<uint64_t>(x >> 64) & 1;
        }
        uint64_t keep_sum = 0 - ((carry ^ 1) & borrow);
        for (int i = 0; i < 4; i++)
            r[i] = (t[i] & keep_sum) | (d[i] & ~keep_sum);
    }
    // a^(n-2), the inverse by Fermat: the exponent is public, so its bits
    // may steer the loop; every product is a constant-time kernel call.
    void invert(uint64_t r[4], const uint64_t a[4]) const
    {
        big_integer e = order() - big_integer(2);
        uint64_t acc[4];
        to_mont(acc, big_integer_one);
        for (int i = e.bit_length() - 1; i >= 0; i--) {
            context.square(acc, acc);
            if (e.test_bit(i))
                context.multiply(acc, acc, a);
        }
        std::memcpy(r, acc, sizeof acc);
    }
};

const order_arithmetic& order_math()
{
    static const order_arithmetic m;
    return m;
}

} // namespace

void ecdsa_sign_raw(const big_integer& signing_key, const uint8_t* hash, size_t hash_len, big_integer& r,
                    big_integer& s)
{
    const big_integer& n = order();
    const order_arithmetic& math = order_math();
    big_integer e = hash_value(hash, hash_len) % n;
    big_integer d = signing_key < n && !signing_key.is_negative() ? signing_key : signing_key % n;
    uint64_t dm[4], em[4];
    math.to_mont(dm, d);
    math.to_mont(em, e);
    for (;;) {
        big_integer k = random_scalar();
        uint8_t kb[32], x[32];
        k.to_bytes_fixed(kb, 32);
        jpoint kg;
        ct_multiply_generator(kg, kb);
        std::memset(kb, 0, sizeof kb);
        if (!affine_bytes(kg, x, nullptr))
            continue;
        r = big_integer::from_bytes(x, 32) % n;
        if (r.is_zero())
            continue;
        // s = k^-1 (e + d r) mod n
        uint64_t km[4], kinv[4], rm[4], t[4];
        math.to_mont(km, k);
        math.invert(kinv, km);
        math.to_mont(rm, r);
        math.context.multiply(t, dm, rm);
        math.add(t, t, em);
        math.context.multiply(t, t, kinv);
        s = math.context.from_montgomery(t);
        std::memset(km, 0, sizeof km);
        std::memset(kinv, 0, sizeof kinv);
        if (!s.is_zero())
            break;
    }
    std::memset(dm, 0, sizeof dm);
}

bool ecdsa_verify_raw(const uint8_t* public_key, size_t public_len, const uint8_t* hash, size_t hash_len,
                      const big_integer& r, const big_integer& s)
{
    const big_integer& n = order();
    // FIPS 186-4 6.4.2 step 1: r and s in [1, n-1].
    if (r.is_zero() || s.is_zero() || r.is_negative() || s.is_negative() || !(r < n) || !(s < n))
        return false;
    jpoint q;
    if (!parse_public_key(public_key, public_len, q))
        return false;
    big_integer e = hash_value(hash, hash_len);
    big_integer w = big_integer::mod_inverse(s, n);
    big_integer u1 = (e * w) % n, u2 = (r * w) % n;
    uint8_t b1[32], b2[32];
    u1.to_bytes_fixed(b1, 32);
    u2.to_bytes_fixed(b2, 32);
    jpoint p1, p2, sum;
    multiply_generator(p1, b1);
    multiply_point(p2, b2, q);
    point_add(sum, p1, p2);
    uint8_t x[32];
    if (!affine_bytes(sum, x, nullptr))
        return false;
    big_integer v = big_integer::from_bytes(x, 32) % n;
    bool match = v == r;
    if (crypto_log_enabled(8)) {
        auto hex = [](const big_integer& value) {
            static const char digits[] = "0123456789abcdef";
            std::string h;
            for (uint8_t byte : value.to_byte_vector(0)) {
                h += digits[byte >> 4];
                h += digits[byte & 15];
            }
            return h;
        };
        crypto_log(8, std::string(match ? "EC match" : "EC mismatch") + " Px = " + hex(v) + ", r = " + hex(r));
    }
    return match;
}

std::vector<uint8_t> ecdsa_der_signature(const big_integer& r, const big_integer& s)
{
    auto integer = [](const big_integer& v) {
        std::vector<uint8_t> b = v.to_byte_vector(0);
        if (b.empty() || (b[0] & 0x80))
            b.insert(b.begin(), 0);
        b.insert(b.begin(), static_cast<uint8_t>(b.size()));
        b.insert(b.begin(), 0x02);
        return b;
    };
    std::vector<uint8_t> ri = integer(r), si = integer(s), out = {0x30, static_cast<uint8_t>(ri.size() + si.size())};
    out.insert(out.end(), ri.begin(), ri.end());
    out.insert(out.end(), si.begin(), si.end());
    return out;
}

bool ecdsa_parse_der(const uint8_t* der, size_t len, big_integer& r, big_integer& s)
{
    // Strict DER, 30 L 02 Lr r 02 Ls s: a loose reading would let anyone
    // turn one valid signature into others (extra leading zeros, a negated
    // value, trailing bytes), which breaks callers that key on the bytes.
    // Every length below 128 takes the short form, and a P-256 signature
    // never needs more than 72 bytes.
    if (len < 2 || der[0] != 0x30 || (der[1] & 0x80) || static_cast<size_t>(der[1]) != len - 2)
        return false;
    size_t at = 2;
    for (big_integer* out : {&r, &s}) {
        if (len - at < 2 || der[at] != 0x02)
            return false;
        size_t n = der[at + 1];
        at += 2;
        if ((n & 0x80) || n == 0 || len - at < n)
            return false;
        const uint8_t* v = der + at;
        // A set top bit is a negative number; a 00 byte is allowed only
        // where the next byte would otherwise read as negative.
        if ((v[0] & 0x80) || (n > 1 && v[0] == 0 && !(v[1] & 0x80)))
            return false;
        *out = big_integer::from_bytes(v, n);
        at += n;
    }
    return at == len;
}
