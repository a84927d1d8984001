#pragma once
// The RC4 stream cipher. Encryption and decryption are the same operation;
// the state carries i and j between calls, so a stream may be processed in
// pieces of any size. A state belongs to one user at a time.
#include <cstddef>
#include <cstdint>

#include "core/str.h"

struct rc4_state {
    uint32_t i = 0;
    uint32_t j = 0;
    uint32_t permutation[256] = {};
};

// The key schedule. A key position past the end of the key reads as 0, so an
// empty key acts as one zero byte; only the first 256 key bytes take part.
void rc4_init_bytes(rc4_state& state, const uint8_t* key, size_t key_len);

// out = in XOR keystream (out may equal in); the state advances.
void rc4_crypt_bytes(rc4_state& state, const uint8_t* in, uint8_t* out, size_t len);

// The str forms.
void rc4_init(rc4_state& state, const str& key);
str rc4_crypt(rc4_state& state, const str& data);
