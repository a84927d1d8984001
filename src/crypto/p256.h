#pragma once
// P-256 (secp256r1, FIPS 186-4, TLS named curve 23): ECDH key pairs and
// shared secrets, and ECDSA signatures in DER.
//
// Field elements are four 64-bit limbs in Montgomery form modulo p, with the
// special form of p making each reduction a few word operations; points are
// Jacobian (X/Z^2, Y/Z^3), Z = 0 being the point at infinity. Multiples of
// the generator come from a table of precomputed affine points built at the
// first use; other points use a 4-bit fixed window.
//
// Every use of a private scalar (key generation, ECDH with our key, the
// nonce and key of an ECDSA signature, p256_scalar_multiply) runs in
// constant time: a fixed sequence of field operations, table entries read
// in full and chosen by mask, and the signature's arithmetic modulo n on
// fixed-size Montgomery values. Signature checks handle public values only
// and keep the faster variable-time forms.
//
// Every private scalar and nonce is drawn from core/random.h by rejection
// sampling in [1, n-1]. A peer's public key is used only after it is found
// to be 65 bytes 04 || x || y with x and y below p on the curve.
#include <cstddef>
#include <cstdint>

#include "core/str.h"
#include "crypto/big_integer.h"

// A field element in Montgomery form, fully reduced below p.
struct p256_element {
    uint64_t limbs[4] = {};

    // 32 big-endian bytes (a value at or above p is reduced).
    static p256_element from_bytes(const uint8_t bytes[32]);
    static p256_element from_big_integer(const big_integer& value);
    static p256_element from_int(uint64_t value);
    void to_bytes(uint8_t out[32]) const;
    big_integer to_big_integer() const;
    bool is_zero() const { return (limbs[0] | limbs[1] | limbs[2] | limbs[3]) == 0; }
    bool equal(const p256_element& b) const;
};

struct p256_point {
    p256_element x, y, z;
    // (0, 0, 1).
    void reset();
    bool is_infinity() const { return z.is_zero(); }
};

struct p256_curve {
    p256_point generator;
    p256_element a; // p - 3
    p256_element b;
    big_integer p_integer;
    big_integer n_integer;
    void load();
};

class p256_key {
public:
    p256_key();

    big_integer private_key; // the ephemeral ECDH scalar d
    p256_point public_key;   // d*G, affine
    big_integer signing_key; // the ECDSA scalar, set by its owner
    p256_curve curve;

    // Loads the curve, draws d in [1, n-1] and computes d*G. Returns true.
    bool generate();
    // 04 || x || y, 65 bytes.
    str public_key_bytes() const;
    void public_key_bytes(uint8_t out[65]) const;
    // The x coordinate of d * peer, 32 bytes; empty when the peer's key is
    // not a valid point (or the product is the point at infinity).
    str shared_secret(const str& peer) const;
    bool shared_secret_bytes(const uint8_t* peer, size_t peer_len, uint8_t out[32]) const;
};

// X := bytes 1..32, Y := bytes 33..64, Z := 1; the first byte is not looked
// at and missing bytes read as zero.
p256_point p256_point_from_bytes(const str& bytes);
p256_point p256_point_from_raw(const uint8_t* bytes, size_t len);
// y^2 = x^3 - 3x + b with both coordinates below p (Z is not looked at).
bool p256_is_on_curve(const p256_key& key, const p256_point& point);
// Affine coordinates x, y as big-endian bytes, both below p, on the curve.
bool p256_valid_public_key(const uint8_t* bytes, size_t len);

p256_point p256_scalar_multiply(const p256_key& key, const big_integer& scalar, const p256_point& point);
p256_point p256_point_add(const p256_key& key, const p256_point& a, const p256_point& b);
p256_point p256_point_double(const p256_key& key, const p256_point& a);
// The same point with Z = 1; the point at infinity is logged and left as it is.
p256_point p256_to_affine(const p256_key& key, const p256_point& a);

// ECDSA (FIPS 186-4 6.4) with signing_key over a hash; a hash longer than
// 32 bytes is cut to its leftmost 256 bits. The DER form is
// 30 L 02 Lr r 02 Ls s.
str ecdsa_sign(p256_key& key, const str& hash);
void ecdsa_sign_values(p256_key& key, const str& hash, str& r, str& s);
void ecdsa_sign_raw(const big_integer& signing_key, const uint8_t* hash, size_t hash_len, big_integer& r,
                    big_integer& s);
// True when the DER signature matches; r and s must lie in [1, n-1] and the
// public key must be a valid point.
bool ecdsa_verify(p256_key& key, const str& public_key, const str& hash, const str& signature);
bool ecdsa_verify_raw(const uint8_t* public_key, size_t public_len, const uint8_t* hash, size_t hash_len,
                      const big_integer& r, const big_integer& s);
// The bytes of r and s from a DER signature (each empty when missing).
void ecdsa_parse_signature(const str& signature, str& r, str& s);
// DER of two non-negative integers, with a 00 byte before a high first byte.
std::vector<uint8_t> ecdsa_der_signature(const big_integer& r, const big_integer& s);
// The integers of a DER signature; false when it is malformed.
bool ecdsa_parse_der(const uint8_t* der, size_t len, big_integer& r, big_integer& s);
