#pragma once
// SipHash-2-4 (Aumasson and Bernstein, 2012): a keyed 64-bit pseudo-random
// function, fast on short inputs. For values that must look random to a
// peer and be the same for the same input, such as tags derived from a
// request, where an HMAC would cost several hash blocks per value. Not for
// signatures or anything a peer may check: the output is only 64 bits.
// No state, no lock; never fails.
#include <cstddef>
#include <cstdint>

#include "core/str.h"

// The 128-bit key as two little-endian words (key bytes 0..7 and 8..15).
struct siphash_key {
    uint64_t k0 = 0;
    uint64_t k1 = 0;
};

// The key read from 16 bytes, little-endian as the reference does.
siphash_key siphash_key_from_bytes(const uint8_t bytes[16]);

uint64_t siphash24(const siphash_key& key, const void* data, size_t length);
uint64_t siphash24(const siphash_key& key, const str& data);
