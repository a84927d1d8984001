#include "crypto/aes.h"

#include <cstring>

#include "crypto/aes_internal.h"
#include "core/byte_order.h"
#include "crypto/cpu_features.h"

namespace {

// The process-wide tables, built once from GF(2^8) arithmetic.
struct aes_tables {
    uint8_t sbox[256];
    uint8_t inverse_sbox[256];
    uint32_t round_constant[11];
    uint32_t forward[4][256]; // column (2s, s, s, 3s) and its byte rotations
    uint32_t inverse[4][256]; // column (14si, 9si, 13si, 11si) and rotations
};

uint8_t gf256_multiply(uint8_t a, uint8_t b)
{
    uint8_t p = 0;
    for (int i = 0; i < 8; i++) {
        if (b & 1)
            p ^= a;
        bool high = a & 0x80;
        a = static_cast<uint8_t>(a << 1);
        if (high)
            a ^= 0x1b; // x^8 + x^4 + x^3 + x + 1
        b >>= 1;
    }
    return p;
}

aes_tables build_tables()
{
    aes_tables t{};
    uint8_t inverse[256] = {};
    for (int i = 1; i < 256; i++) {
        for (int j = 1; j < 256; j++) {
            if (gf256_multiply(static_cast<uint8_t>(i), static_cast<uint8_t>(j)) == 1) {
                inverse[i] = static_cast<uint8_t>(j);
                break;
            }
        }
    }
    for (int i = 0; i < 256; i++) {
        // FIPS 197 5.1.1: the affine transform of the inverse.
        uint8_t b = inverse[i], s = 0x63;
        for (int bit = 0; bit < 8; bit++) {
            int v = (b >> bit) ^ (b >> ((bit + 4) & 7)) ^ (b >> ((bit + 5) & 7)) ^ (b >> ((bit + 6) & 7)) ^
                    (b >> ((bit + 7) & 7));
            s ^= static_cast<uint8_t>((v & 1) << bit);
        }
        t.sbox[i] = s;
    }
    for (int i = 0; i < 256; i++)
        t.inverse_sbox[t.sbox[i]] = static_cast<uint8_t>(i);
    uint8_t rc = 1;
    t.round_constant[0] = 0;
    for (int i = 1; i < 11; i++) {
        t.round_constant[i] = static_cast<uint32_t>(rc) << 24;
        rc = gf256_multiply(rc, 2);
    }
    for (int i = 0; i < 256; i++) {
        uint8_t s = t.sbox[i], si = t.inverse_sbox[i];
        uint32_t f = static_cast<uint32_t>(gf256_multiply(s, 2)) << 24 | static_cast<uint32_t>(s) << 16 |
                     static_cast<uint32_t>(s) << 8 | gf256_multiply(s, 3);
        uint32_t v = static_cast<uint32_t>(gf256_multiply(si, 14)) << 24 |
                     static_cast<uint32_t>(gf256_multiply(si, 9)) << 16 |
                     static_cast<uint32_t>(gf256_multiply(si, 13)) << 8 | gf256_multiply(si, 11);
        for (int r = 0; r < 4; r++) {
            t.forward[r][i] = rotr32(f, 8 * r);
            t.inverse[r][i] = rotr32(v, 8 * r);
        }
    }
    return t;
}

const aes_tables& tables()
{
    static const aes_tables t = build_tables();
    return t;
}

uint32_t sub_word(const aes_tables& t, uint32_t w)
{
    return static_cast<uint32_t>(t.sbox[w >> 24]) << 24 | static_cast<uint32_t>(t.sbox[(w >> 16) & 255]) << 16 |
           static_cast<uint32_t>(t.sbox[(w >> 8) & 255]) << 8 | t.sbox[w & 255];
}

void encrypt_block_words(const uint32_t* rk, int rounds, const uint8_t in[16], uint8_t out[16])
{
    const aes_tables& t = tables();
    const auto& f = t.forward;
    uint32_t s0 = load_be32(in) ^ rk[0];
    uint32_t s1 = load_be32(in + 4) ^ rk[1];
    uint32_t s2 = load_be32(in + 8) ^ rk[2];
    uint32_t s3 = load_be32(in + 12) ^ rk[3];
    for (int r = 1; r < rounds; r++) {
        rk += 4;
        uint32_t t0 = f[0][s0 >> 24] ^ f[1][(s1 >> 16) & 255] ^ f[2][(s2 >> 8) & 255] ^ f[3][s3 & 255] ^ rk[0];
        uint32_t t1 = f[0][s1 >> 24] ^ f[1][(s2 >> 16) & 255] ^ f[2][(s3 >> 8) & 255] ^ f[3][s0 & 255] ^ rk[1];
        uint32_t t2 = f[0][s2 >> 24] ^ f[1][(s3 >> 16) & 255] ^ f[2][(s0 >> 8) & 255] ^ f[3][s1 & 255] ^ rk[2];
        uint32_t t3 = f[0][s3 >> 24] ^ f[1][(s0 >> 16) & 255] ^ f[2][(s1 >> 8) & 255] ^ f[3][s2 & 255] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    const uint8_t* s = t.sbox;
    auto last = [s](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        return static_cast<uint32_t>(s[a >> 24]) << 24 | static_cast<uint32_t>(s[(b >> 16) & 255]) << 16 |
               static_cast<uint32_t>(s[(c >> 8) & 255]) << 8 | s[d & 255];
    };
    store_be32(out, last(s0, s1, s2, s3) ^ rk[0]);
    store_be32(out + 4, last(s1, s2, s3, s0) ^ rk[1]);
    store_be32(out + 8, last(s2, s3, s0, s1) ^ rk[2]);
    store_be32(out + 12, last(s3, s0, s1, s2) ^ rk[3]);
}

void decrypt_block_words(const uint32_t* rk, int rounds, const uint8_t in[16], uint8_t out[16])
{
    const aes_tables& t = tables();
    const auto& v = t.inverse;
    uint32_t s0 = load_be32(in) ^ rk[0];
    uint32_t s1 = load_be32(in + 4) ^ rk[1];
    uint32_t s2 = load_be32(in + 8) ^ rk[2];
    uint32_t s3 = load_be32(in + 12) ^ rk[3];
    for (int r = 1; r < rounds; r++) {
        rk += 4;
        uint32_t t0 = v[0][s0 >> 24] ^ v[1][(s3 >> 16) & 255] ^ v[2][(s2 >> 8) & 255] ^ v[3][s1 & 255] ^ rk[0];
        uint32_t t1 = v[0][s1 >> 24] ^ v[1][(s0 >> 16) & 255] ^ v[2][(s3 >> 8) & 255] ^ v[3][s2 & 255] ^ rk[1];
        uint32_t t2 = v[0][s2 >> 24] ^ v[1][(s1 >> 16) & 255] ^ v[2][(s0 >> 8) & 255] ^ v[3][s3 & 255] ^ rk[2];
        uint32_t t3 = v[0][s3 >> 24] ^ v[1][(s2 >> 16) & 255] ^ v[2][(s1 >> 8) & 255] ^ v[3][s0 & 255] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    const uint8_t* s = t.inverse_sbox;
    auto last = [s](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        return static_cast<uint32_t>(s[a >> 24]) << 24 | static_cast<uint32_t>(s[(b >> 16) & 255]) << 16 |
               static_cast<uint32_t>(s[(c >> 8) & 255]) << 8 | s[d & 255];
    };
    store_be32(out, last(s0, s3, s2, s1) ^ rk[0]);
    store_be32(out + 4, last(s1, s0, s3, s2) ^ rk[1]);
    store_be32(out + 8, last(s2, s1, s0, s3) ^ rk[2]);
    store_be32(out + 12, last(s3, s2, s1, s0) ^ rk[3]);
}

void xor_block(uint8_t* out, const uint8_t* a, const uint8_t* b, size_t n = 16)
{
    for (size_t i = 0; i < n; i++)
        out[i] = a[i] ^ b[i];
}

} // namespace

aes_cipher::aes_cipher()
{
    tables();
    init(128, mode_cbc);
}

aes_cipher& aes_cipher::init(int key_bits, int new_mode)
{
    mode = static_cast<uint32_t>(new_mode);
    switch (key_bits) {
    case 128:
    case 192:
    case 256:
        block_words = 4;
        key_words = key_bits / 32;
        rounds = key_words + 6; // 10, 12, 14
        break;
    default:
        block_words = key_words = rounds = 0;
        break;
    }
    return *this;
}

void aes_cipher::expand_key(const uint8_t* key, size_t key_len, const uint8_t* new_iv, size_t iv_len)
{
    std::memset(iv, 0, sizeof iv);
    size_t iv_take = mode == mode_gcm ? 4 : 16;
    if (iv_len < iv_take)
        iv_take = iv_len;
    if (iv_take > 0)
        std::memcpy(iv, new_iv, iv_take);
    if (rounds == 0)
        return;
    const aes_tables& t = tables();
    uint8_t k[32] = {};
    size_t take = static_cast<size_t>(key_words) * 4;
    std::memcpy(k, key, key_len < take ? key_len : take);
    int nk = key_words, total = block_words * (rounds + 1);
    for (int i = 0; i < nk; i++)
        round_keys[i] = load_be32(k + 4 * i);
    for (int i = nk; i < total; i++) {
        uint32_t temp = round_keys[i - 1];
        if (i % nk == 0)
            temp = sub_word(t, rotl32(temp, 8)) ^ t.round_constant[i / nk];
        else if (nk > 6 && i % nk == 4)
            temp = sub_word(t, temp);
        round_keys[i] = round_keys[i - nk] ^ temp;
    }
    std::memset(k, 0, sizeof k);
}

void aes_cipher::set_encrypt_key_bytes(const uint8_t* key, size_t key_len, const uint8_t* new_iv, size_t iv_len)
{
    expand_key(key, key_len, new_iv, iv_len);
    for (int i = 0; i < block_words * (rounds + 1); i++)
        store_be32(round_key_bytes + 4 * i, round_keys[i]);
    if (mode == mode_gcm && rounds > 0)
        build_ghash_table();
}

void aes_cipher::set_decrypt_key_bytes(const uint8_t* key, size_t key_len, const uint8_t* new_iv, size_t iv_len)
{
    set_encrypt_key_bytes(key, key_len, new_iv, iv_len);
    if (mode != mode_cbc || rounds == 0)
        return; // CFB and GCM run the forward cipher both ways
    // The equivalent inverse cipher (FIPS 197 5.3.5): InvMixColumns on the
    // inner round keys, then the rounds in reverse order.
    const aes_tables& t = tables();
    for (int i = 4; i < 4 * rounds; i++) {
        uint32_t w = round_keys[i];
        round_keys[i] = t.inverse[0][t.sbox[w >> 24]] ^ t.inverse[1][t.sbox[(w >> 16) & 255]] ^
                        t.inverse[2][t.sbox[(w >> 8) & 255]] ^ t.inverse[3][t.sbox[w & 255]];
    }
    for (int i = 0, j = 4 * rounds; i < j; i += 4, j -= 4) {
        for (int k = 0; k < 4; k++) {
            uint32_t w = round_keys[i + k];
            round_keys[i + k] = round_keys[j + k];
            round_keys[j + k] = w;
        }
    }
    for (int i = 0; i < 4 * (rounds + 1); i++)
        store_be32(round_key_bytes + 4 * i, round_keys[i]);
}

void aes_cipher::encrypt_block_bytes(const uint8_t in[16], uint8_t out[16]) const
{
    if (rounds == 0) {
        std::memset(out, 0, 16);
        return;
    }
    if (cpu_has_aes())
        aesni_encrypt_block(round_key_bytes, rounds, in, out);
    else
        encrypt_block_words(round_keys, rounds, in, out);
}

void aes_cipher::decrypt_block_bytes(const uint8_t in[16], uint8_t out[16]) const
{
    if (rounds == 0) {
        std::memset(out, 0, 16);
        return;
    }
    if (cpu_has_aes())
        aesni_decrypt_block(round_key_bytes, rounds, in, out);
    else
        decrypt_block_words(round_keys, rounds, in, out);
}

size_t aes_cipher::encrypt_size(size_t len) const
{
    switch (mode) {
    case mode_cbc:
        return len & ~size_t{15};
    case mode_cfb:
        return len;
    case mode_gcm:
        return len + 16;
    default:
        return 0;
    }
}

size_t aes_cipher::decrypt_size(size_t len) const
{
    switch (mode) {
    case mode_cbc:
        return len & ~size_t{15};
    case mode_cfb:
        return len;
    case mode_gcm:
        return len < 16 ? 0 : len - 16;
    default:
        return 0;
    }
}

long aes_cipher::encrypt_bytes(const uint8_t* in, size_t len, const uint8_t* aad, size_t aad_len,
                               const uint8_t* nonce, size_t nonce_len, uint8_t* out)
{
    if (rounds == 0)
        return -1;
    switch (mode) {
    case mode_cbc: {
        size_t blocks = len / 16;
        if (cpu_has_aes()) {
            aesni_cbc_encrypt(round_key_bytes, rounds, iv, in, out, blocks);
        } else {
            for (size_t b = 0; b < blocks; b++) {
                uint8_t x[16];
                xor_block(x, in + 16 * b, iv);
                encrypt_block_words(round_keys, rounds, x, out + 16 * b);
                std::memcpy(iv, out + 16 * b, 16);
            }
        }
        return static_cast<long>(blocks * 16);
    }
    case mode_cfb:
        if (cpu_has_aes()) {
            aesni_cfb_encrypt(round_key_bytes, rounds, iv, in, out, len);
        } else {
            for (size_t at = 0; at < len; at += 16) {
                uint8_t k[16];
                encrypt_block_words(round_keys, rounds, iv, k);
                size_t n = len - at < 16 ? len - at : 16;
                xor_block(out + at, in + at, k, n);
                if (n == 16)
                    std::memcpy(iv, out + at, 16);
            }
        }
        return static_cast<long>(len);
    case mode_gcm: {
        uint8_t j[16] = {};
        std::memcpy(j, iv, 4);
        std::memcpy(j + 4, nonce, nonce_len < 8 ? nonce_len : 8);
        gcm_crypt(j, in, len, out);
        gcm_tag(j, aad, aad_len, out, len, out + len);
        return static_cast<long>(len + 16);
    }
    default:
        return -1;
    }
}

long aes_cipher::decrypt_bytes(const uint8_t* in, size_t len, const uint8_t* aad, size_t aad_len,
                               const uint8_t* nonce, size_t nonce_len, uint8_t* out)
{
    if (rounds == 0)
        return -1;
    switch (mode) {
    case mode_cbc: {
        size_t blocks = len / 16;
        if (cpu_has_aes()) {
            aesni_cbc_decrypt(round_key_bytes, rounds, iv, in, out, blocks);
        } else {
            for (size_t b = 0; b < blocks; b++) {
                uint8_t c[16], p[16];
                std::memcpy(c, in + 16 * b, 16); // in and out may be the same
                decrypt_block_words(round_keys, rounds, c, p);
                xor_block(out + 16 * b, p, iv);
                std::memcpy(iv, c, 16);
            }
        }
        return static_cast<long>(blocks * 16);
    }
    case mode_cfb:
        if (cpu_has_aes()) {
            aesni_cfb_decrypt(round_key_bytes, rounds, iv, in, out, len);
        } else {
            for (size_t at = 0; at < len; at += 16) {
                uint8_t k[16], c[16];
                encrypt_block_words(round_keys, rounds, iv, k);
                size_t n = len - at < 16 ? len - at : 16;
                std::memcpy(c, in + at, n);
                xor_block(out + at, c, k, n);
                if (n == 16)
                    std::memcpy(iv, c, 16);
            }
        }
        return static_cast<long>(len);
    case mode_gcm: {
        if (len < 16)
            return -1;
        size_t text_len = len - 16;
        uint8_t j[16] = {};
        std::memcpy(j, iv, 4);
        std::memcpy(j + 4, nonce, nonce_len < 8 ? nonce_len : 8);
        uint8_t tag[16];
        gcm_tag(j, aad, aad_len, in, text_len, tag);
        uint8_t diff = 0;
        for (int i = 0; i < 16; i++)
            diff |= tag[i] ^ in[text_len + i];
        if (diff != 0)
            return -1;
        gcm_crypt(j, in, text_len, out);
        return static_cast<long>(text_len);
    }
    default:
        return -1;
    }
}

void aes_cipher::gcm_crypt(const uint8_t j[16], const uint8_t* in, size_t len, uint8_t* out) const
{
    // Block i of the text takes E(J || i + 2); counter 1 is kept for the tag.
    uint8_t counter[16];
    std::memcpy(counter, j, 12);
    store_be32(counter + 12, 2);
    if (cpu_has_aes()) {
        aesni_ctr32(round_key_bytes, rounds, counter, in, out, len);
        return;
    }
    uint32_t n = 2;
    for (size_t at = 0; at < len; at += 16) {
        uint8_t k[16];
        store_be32(counter + 12, n++);
        encrypt_block_words(round_keys, rounds, counter, k);
        xor_block(out + at, in + at, k, len - at < 16 ? len - at : 16);
    }
}

void aes_cipher::gcm_tag(const uint8_t j[16], const uint8_t* aad, size_t aad_len, const uint8_t* ciphertext,
                         size_t len, uint8_t tag[16]) const
{
    uint8_t x[16] = {};
    ghash(x, aad, aad_len);
    ghash(x, ciphertext, len);
    uint8_t lengths[16];
    store_be64(lengths, static_cast<uint64_t>(aad_len) * 8);
    store_be64(lengths + 8, static_cast<uint64_t>(len) * 8);
    ghash(x, lengths, 16);
    uint8_t j0[16];
    std::memcpy(j0, j, 12);
    store_be32(j0 + 12, 1);
    uint8_t e[16];
    encrypt_block_bytes(j0, e);
    xor_block(tag, e, x);
}
