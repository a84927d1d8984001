#pragma once
// Shared by the AES translation units: the accelerated routines (defined in
// aes_ni.cpp, compiled for AES-NI, PCLMULQDQ and SSE4.1 and called only when
// cpu_features.h says the processor has them).
#include <cstddef>
#include <cstdint>

// rk: the round keys as bytes, (rounds + 1) * 16 of them.
void aesni_encrypt_block(const uint8_t* rk, int rounds, const uint8_t in[16], uint8_t out[16]);
void aesni_decrypt_block(const uint8_t* rk, int rounds, const uint8_t in[16], uint8_t out[16]);
void aesni_cbc_encrypt(const uint8_t* rk, int rounds, uint8_t iv[16], const uint8_t* in, uint8_t* out, size_t blocks);
void aesni_cbc_decrypt(const uint8_t* rk, int rounds, uint8_t iv[16], const uint8_t* in, uint8_t* out, size_t blocks);
// CFB-128 over len bytes; a whole last segment updates iv, a partial one not.
void aesni_cfb_encrypt(const uint8_t* rk, int rounds, uint8_t iv[16], const uint8_t* in, uint8_t* out, size_t len);
void aesni_cfb_decrypt(const uint8_t* rk, int rounds, uint8_t iv[16], const uint8_t* in, uint8_t* out, size_t len);
// Counter mode from the counter block: the last 4 bytes count up big-endian.
void aesni_ctr32(const uint8_t* rk, int rounds, const uint8_t counter[16], const uint8_t* in, uint8_t* out,
                 size_t len);
// x := (x XOR each 16-byte block of data, the last zero-padded) * H.
void pclmul_ghash(const uint8_t h_reflected[16], uint8_t x[16], const uint8_t* data, size_t len);
