#pragma once
// big_integer: the arbitrary-precision signed integer behind RSA and the
// scalar arithmetic of P-256.
//
// A value is a sign and a magnitude of 64-bit limbs, least significant
// first, always normalised (no zero top limb; zero has no limbs and is never
// negative). Values are plain copies. No operation fails: division or
// remainder by zero gives zero, and mod_inverse gives zero when there is no
// inverse. Nothing is constant-time except montgomery_context's kernels
// and pow_secret.
//
// Bytes in and out are big-endian. The modular exponentiation uses
// Montgomery multiplication with sliding windows for odd moduli (every
// modulus the system uses) and plain reduction otherwise.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/str.h"

class big_integer {
public:
    big_integer() = default;
    big_integer(int value);
    big_integer(unsigned value);

    static big_integer from_bytes(const uint8_t* bytes, size_t len);
    static big_integer from_bytes(const str& bytes);
    // Limbs least significant first.
    static big_integer from_limbs(const uint64_t* limbs, size_t count);
    // Big-endian bytes of the magnitude (the sign is ignored): the minimal
    // encoding, extended with leading zero bytes to min_len; never cut.
    str to_bytes(int min_len) const;
    std::vector<uint8_t> to_byte_vector(size_t min_len) const;
    // Writes exactly len bytes, big-endian, high bytes that do not fit dropped.
    void to_bytes_fixed(uint8_t* out, size_t len) const;

    // The lowest 32 bits as an int, negated for a negative value.
    int to_int() const;
    // Length in 32-bit words, and that times 4.
    int word_count() const;
    int byte_length() const { return 4 * word_count(); }
    int bit_length() const;
    int minimal_byte_length() const { return (bit_length() + 7) / 8; }
    bool test_bit(int index) const;
    bool is_zero() const { return limbs.empty(); }
    bool is_odd() const { return !limbs.empty() && (limbs[0] & 1); }
    bool is_even() const { return !is_odd(); }
    bool is_negative() const { return negative; }
    big_integer abs() const;
    void negate();
    const std::vector<uint64_t>& limb_vector() const { return limbs; }

    big_integer operator+(const big_integer& b) const;
    big_integer operator-(const big_integer& b) const;
    big_integer& operator+=(const big_integer& b) { return *this = *this + b; }
    big_integer& operator-=(const big_integer& b) { return *this = *this - b; }
    big_integer operator*(const big_integer& b) const;
    // Truncated toward zero; negative when the signs differ.
    big_integer operator/(const big_integer& b) const;
    big_integer operator/(int divisor) const;
    // The least non-negative residue for a positive divisor.
    big_integer operator%(const big_integer& b) const;
    // Magnitude shifted, sign kept (-3 >> 1 is -1); a count <= 0 changes nothing.
    big_integer operator<<(int bits) const;
    big_integer operator>>(int bits) const;

    bool operator==(const big_integer& b) const { return negative == b.negative && limbs == b.limbs; }
    bool operator!=(const big_integer& b) const { return !(*this == b); }
    bool operator<(const big_integer& b) const { return compare(*this, b) < 0; }
    bool operator>(const big_integer& b) const { return compare(*this, b) > 0; }
    bool operator<=(const big_integer& b) const { return compare(*this, b) <= 0; }
    bool operator>=(const big_integer& b) const { return compare(*this, b) >= 0; }
    bool operator==(int b) const;
    bool operator!=(int b) const { return !(*this == b); }

    // base^exponent mod modulus, for a positive modulus and a non-negative
    // exponent; an exponent of zero gives 1.
    static big_integer mod_pow(const big_integer& base, const big_integer& exponent, const big_integer& modulus);
    // The inverse modulo a positive modulus, in [0, modulus) (for a negative
    // value the negation of the inverse of its magnitude); zero when there is
    // none.
    static big_integer mod_inverse(const big_integer& value, const big_integer& modulus);

    static int compare(const big_integer& a, const big_integer& b);

private:
    void normalize();
    bool negative = false;
    std::vector<uint64_t> limbs;
};

extern const big_integer big_integer_zero;
extern const big_integer big_integer_one;

// Montgomery arithmetic modulo a fixed odd modulus of n limbs, for callers
// that run many products under one modulus (RSA, the scalars of P-256).
// Values in Montgomery form are arrays of exactly n limbs below the modulus.
class montgomery_context {
public:
    explicit montgomery_context(const big_integer& odd_modulus);
    size_t size() const { return n; }
    // r := a * b / R mod m and r := a * a / R mod m (r may alias a or b).
    void multiply(uint64_t* r, const uint64_t* a, const uint64_t* b) const;
    void square(uint64_t* r, const uint64_t* a) const;
    // Into and out of Montgomery form (value must be below the modulus).
    void to_montgomery(uint64_t* r, const big_integer& value) const;
    big_integer from_montgomery(const uint64_t* a) const;
    // base^exponent mod m for base below m (1 mod m for a zero exponent).
    big_integer pow(const big_integer& base, const big_integer& exponent) const;
    // The same for a secret exponent below 2^exponent_bits: a fixed 5-bit
    // window over exactly exponent_bits bits and a table read that touches
    // every entry, so time and memory accesses depend on the sizes only.
    big_integer pow_secret(const big_integer& base, const big_integer& exponent, int exponent_bits) const;

private:
    size_t n;
    uint64_t m0_inverse; // -m^-1 mod 2^64
    std::vector<uint64_t> m;
    std::vector<uint64_t> r_squared; // R^2 mod m, R = 2^(64n)
};
