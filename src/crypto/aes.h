#pragma once
// AES (FIPS 197) with 128-, 192- and 256-bit keys in three modes: CBC, CFB
// with 128-bit segments, and GCM (SP 800-38D, 96-bit nonces only).
//
// One object holds one key for one direction. Calling order: construct,
// init, one key set-up, then any number of encrypt (after set_encrypt_key)
// or decrypt (after set_decrypt_key) calls. CBC and CFB carry their chaining
// value from call to call until the next key set-up; GCM keeps only the key,
// H and the 4-byte fixed part of the nonce. The object is a plain value:
// copying copies the whole state. One thread uses an object at a time.
//
// The portable code works on 32-bit words with precomputed round tables; on
// processors with AES-NI and PCLMULQDQ (cpu_features.h) the same operations
// run on those instructions.
#include <cstddef>
#include <cstdint>

#include "core/str.h"

class aes_cipher {
public:
    enum : uint32_t { mode_cbc = 0, mode_cfb = 1, mode_gcm = 3 };

    // AES-128 in CBC mode, no key yet.
    aes_cipher();

    // Sets the key size (128, 192 or 256 bits) and mode. Another size leaves
    // the object without rounds: every later operation then yields nothing.
    aes_cipher& init(int key_bits, int mode);

    // Expands the first Nk*4 bytes of key (missing bytes count as zero) and
    // loads the IV: 16 bytes for CBC and CFB, the 4 fixed nonce bytes for
    // GCM (missing bytes count as zero).
    void set_encrypt_key_bytes(const uint8_t* key, size_t key_len, const uint8_t* iv, size_t iv_len);
    // The same; CBC then holds the schedule of the equivalent inverse cipher.
    void set_decrypt_key_bytes(const uint8_t* key, size_t key_len, const uint8_t* iv, size_t iv_len);

    // Size of the result of encrypt_bytes/decrypt_bytes for an input of len
    // bytes (GCM opening: the size if the tag matches).
    size_t encrypt_size(size_t len) const;
    size_t decrypt_size(size_t len) const;

    // The str forms. encrypt and decrypt give the empty value for an object
    // without a valid size or mode, and decrypt for a GCM input whose tag
    // does not match or that holds no ciphertext. ghash_multiply gives the
    // empty value for an input longer than 16 bytes.
    void set_encrypt_key(const str& key, const str& iv);
    void set_decrypt_key(const str& key, const str& iv);
    str encrypt(const str& input, const str& aad, const str& nonce);
    str decrypt(const str& input, const str& aad, const str& nonce);
    str encrypt_block(const str& block) const;
    str decrypt_block(const str& block) const;
    str ghash_multiply(const str& value) const;

    // CBC: whole blocks only (a trailing partial block is left out, no
    // padding). CFB: as long as the input. GCM sealing: ciphertext then the
    // 16-byte tag; the explicit nonce gives bytes 5 to 12 of the nonce.
    // Returns the number of bytes written to out (encrypt_size), or -1 for an
    // object without a valid size or mode.
    long encrypt_bytes(const uint8_t* in, size_t len, const uint8_t* aad, size_t aad_len, const uint8_t* nonce,
                       size_t nonce_len, uint8_t* out);
    // CBC and CFB as above. GCM opening: -1 when the input is shorter than
    // the tag or the tag does not match (out is then wiped), else the
    // plaintext length.
    long decrypt_bytes(const uint8_t* in, size_t len, const uint8_t* aad, size_t aad_len, const uint8_t* nonce,
                       size_t nonce_len, uint8_t* out);

    // One block with the current schedule (forward, or inverse after a CBC
    // set_decrypt_key).
    void encrypt_block_bytes(const uint8_t in[16], uint8_t out[16]) const;
    void decrypt_block_bytes(const uint8_t in[16], uint8_t out[16]) const;

    // x := x * H in GF(2^128), GCM bit order.
    void ghash_multiply_bytes(uint8_t x[16]) const;

    uint32_t mode = mode_cbc;
    int block_words = 0; // Nb
    int key_words = 0;   // Nk
    int rounds = 0;      // Nr

private:
    void expand_key(const uint8_t* key, size_t key_len, const uint8_t* iv, size_t iv_len);
    void build_ghash_table();
    void ghash(uint8_t x[16], const uint8_t* data, size_t len) const;
    void gcm_crypt(const uint8_t j[16], const uint8_t* in, size_t len, uint8_t* out) const;
    void gcm_tag(const uint8_t j[16], const uint8_t* aad, size_t aad_len, const uint8_t* ciphertext, size_t len,
                 uint8_t tag[16]) const;

    uint32_t round_keys[60] = {};      // big-endian words, Nb*(Nr+1) used
    alignas(16) uint8_t round_key_bytes[240] = {}; // the same as bytes, for AES-NI
    uint64_t ghash_high[16] = {};      // multiples of H, 4-bit table method
    uint64_t ghash_low[16] = {};
    alignas(16) uint8_t h_reflected[16] = {}; // H byte-reversed, for PCLMULQDQ
    uint8_t iv[16] = {};
};
