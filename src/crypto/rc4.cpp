#include "crypto/rc4.h"

void rc4_init_bytes(rc4_state& state, const uint8_t* key, size_t key_len)
{
    state.i = 0;
    state.j = 0;
    for (uint32_t n = 0; n < 256; n++)
        state.permutation[n] = n;
    uint32_t j = 0;
    size_t k = 0;
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t key_byte = k < key_len ? key[k] : 0;
        j = (j + key_byte + state.permutation[n]) & 255;
        uint32_t t = state.permutation[n];
        state.permutation[n] = state.permutation[j];
        state.permutation[j] = t;
        if (++k >= key_len)
            k = 0;
    }
}

void rc4_crypt_bytes(rc4_state& state, const uint8_t* in, uint8_t* out, size_t len)
{
    uint32_t i = state.i, j = state.j;
    uint32_t* s = state.permutation;
    for (size_t n = 0; n < len; n++) {
        i = (i + 1) & 255;
        uint32_t a = s[i];
        j = (j + a) & 255;
        uint32_t b = s[j];
        s[i] = b;
        s[j] = a;
        out[n] = static_cast<uint8_t>(in[n] ^ s[(a + b) & 255]);
    }
    state.i = i;
    state.j = j;
}
