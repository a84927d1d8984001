#pragma once
// RSA for TLS and certificates: the private-key operation with the Chinese
// remainder theorem, the public-key operation, PKCS#1 v1.5 signatures
// (RFC 8017, block type 1) and signature checks, whose public-key results
// are kept in a process-wide cache. Inputs and outputs are big-endian bytes.
//
// Encryption padding (block type 2) and its removal belong to the TLS code.
// The private operation checks its CRT result with the public exponent (or
// against the plain exponentiation) before releasing it, so a fault in the
// computation never leaks a factor of the modulus. It is blinded (the input
// times r^e for a fresh random r, the result times r^-1) and exponentiates
// with a fixed window and a full-table read, so its time does not depend on
// the key or on the input.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/str.h"
#include "crypto/big_integer.h"

class rsa_key {
public:
    big_integer public_exponent;
    big_integer private_exponent;
    big_integer modulus;
    big_integer prime_p;
    big_integer prime_q;
    big_integer exponent_q;        // d mod (q - 1)
    big_integer exponent_p;        // d mod (p - 1)
    big_integer crt_coefficient_p; // 1 mod p, 0 mod q
    big_integer crt_coefficient_q; // 0 mod p, 1 mod q
    // Montgomery constants of n, p and q, computed once by
    // set_private_values; null for a key built field by field.
    std::shared_ptr<const montgomery_context> context_n, context_p, context_q;
    // The blinding pair (r^e, r^-1 mod n), shared by copies of the key and
    // squared after each use, with a fresh r every few uses; the inverse is
    // by far the dearest part of blinding.
    struct blinding_state;
    std::shared_ptr<blinding_state> blinding;

    void set_public_key(const str& exponent, const str& modulus_bytes);
    void set_private_key(const str& d, const str& e, const str& n, const str& p, const str& q);
    // Sets d, e, n, p and q; with a non-zero p also the four CRT values.
    void set_private_values(const big_integer& d, const big_integer& e, const big_integer& n, const big_integer& p,
                            const big_integer& q);

    // input^e mod n, padded with leading zeros to the input's length.
    str public_op(const str& input) const;
    // input^d mod n (with the CRT when its values exist), padded to the
    // input's length; empty when the result fails its check.
    str private_op(const str& input) const;
    // PKCS#1 v1.5 signature of prefix || digest, block_size() bytes; empty
    // when the padding would be shorter than 8 bytes.
    str sign(const str& digest, const str& prefix) const;
    // k, the modulus length in bytes.
    int block_size() const { return modulus.minimal_byte_length(); }

    // c^d mod n, checked; false when the check fails (result unset).
    bool private_value(const big_integer& c, big_integer& result) const;
    // The type-1 block 00 01 FF.. 00 data signed, k bytes; empty when data
    // leaves less than 8 bytes of padding or the check fails.
    std::vector<uint8_t> sign_bytes(const uint8_t* data, size_t len) const;
};

// A new private key with a modulus of bits bits (even, at least 512) and
// e = 65537, its primes from the secure random source (core/random.h);
// false, the key unchanged, for a size it does not make. A 2048-bit key
// takes a fraction of a second.
bool rsa_generate_key(int bits, rsa_key& key);

// signature^e mod n as minimal big-endian bytes, through the cache when
// use_cache is set. Empty for an exponent over 3 bytes or a modulus over 512
// bytes (logged) and for an empty signature.
str rsa_public_op(const str& exponent, const str& modulus, const str& signature, bool use_cache);
bool rsa_public_op_bytes(const uint8_t* e, size_t e_len, const uint8_t* n, size_t n_len, const uint8_t* sig,
                         size_t sig_len, bool use_cache, std::vector<uint8_t>& result);

// True when signature is a PKCS#1 v1.5 type-1 signature of data (for
// example a DigestInfo followed by the hash): the signature is as long as
// the modulus and below it, and the whole recovered block equals
// 00 01 FF..FF 00 data with at least 8 bytes FF. Same limits as
// rsa_public_op.
bool rsa_verify_block(const str& exponent, const str& modulus, const str& signature, const str& data,
                      bool use_cache);
bool rsa_verify_bytes(const uint8_t* e, size_t e_len, const uint8_t* n, size_t n_len, const uint8_t* sig,
                      size_t sig_len, const uint8_t* data, size_t data_len, bool use_cache);

// The type-1 signature of data as given (TLS: DigestInfo and hash, or the
// MD5 and SHA-1 hashes of TLS 1.0), k bytes; empty when the padding would be
// shorter than 8 bytes.
str rsa_sign_block(const rsa_key& key, const str& data);

// {"cache:":N}, N the number of cached public-key results.
str rsa_cache_json();
size_t rsa_cache_size();
