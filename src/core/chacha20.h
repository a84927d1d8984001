#pragma once
// The ChaCha20 stream cipher (20 rounds, 256-bit key, 96-bit nonce, 32-bit
// block counter): the block function and the keystream XOR. It drives the
// process-wide random generator (random.cpp); the TLS and SRTP code has
// ciphers of its own.
#include <cstddef>
#include <cstdint>

constexpr size_t chacha20_key_bytes = 32;
constexpr size_t chacha20_nonce_bytes = 12;
constexpr size_t chacha20_block_bytes = 64;

// One 64-byte keystream block for the counter.
void chacha20_block(const uint8_t key[chacha20_key_bytes], uint32_t counter,
                    const uint8_t nonce[chacha20_nonce_bytes], uint8_t out[chacha20_block_bytes]);

// out = in XOR the keystream that starts at block counter; in and out may be
// the same buffer.
void chacha20_xor(const uint8_t key[chacha20_key_bytes], uint32_t counter, const uint8_t nonce[chacha20_nonce_bytes],
                  const uint8_t* in, uint8_t* out, size_t len);
