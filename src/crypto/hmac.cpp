#include "crypto/hmac.h"

#include <cstring>

#include "crypto/hash.h"

namespace {

// The three digests share a 64-byte block.
constexpr size_t block_size = 64;

template <typename context, size_t size>
void hmac_with(const uint8_t* key, size_t key_len, const uint8_t* data, size_t data_len, uint8_t* out)
{
    uint8_t k[block_size] = {};
    if (key_len > block_size) {
        context c;
        c.update_bytes(key, key_len);
        c.final_bytes(k);
    } else if (key_len > 0) {
        std::memcpy(k, key, key_len);
    }
    uint8_t pad[block_size];
    for (size_t i = 0; i < block_size; i++)
        pad[i] = k[i] ^ 0x36;
    uint8_t inner[size];
    context c;
    c.update_bytes(pad, block_size);
    c.update_bytes(data, data_len);
    c.final_bytes(inner);
    for (size_t i = 0; i < block_size; i++)
        pad[i] = k[i] ^ 0x5c;
    context o;
    o.update_bytes(pad, block_size);
    o.update_bytes(inner, size);
    o.final_bytes(out);
}

} // namespace

size_t hmac_size(hmac_kind kind)
{
    switch (kind) {
    case hmac_kind::md5:
        return 16;
    case hmac_kind::sha1:
        return 20;
    case hmac_kind::sha256:
        return 32;
    }
    __builtin_trap(); // not a kind: a broken caller
}

void hmac_bytes(hmac_kind kind, const uint8_t* key, size_t key_len, const uint8_t* data, size_t data_len,
                uint8_t* out)
{
    switch (kind) {
    case hmac_kind::md5:
        hmac_with<md5_context, 16>(key, key_len, data, data_len, out);
        return;
    case hmac_kind::sha1:
        hmac_with<sha1_context, 20>(key, key_len, data, data_len, out);
        return;
    case hmac_kind::sha256:
        hmac_with<sha256_context, 32>(key, key_len, data, data_len, out);
        return;
    }
    __builtin_trap();
}

std::vector<uint8_t> p_hash_bytes(hmac_kind kind, const uint8_t* secret, size_t secret_len, const uint8_t* seed,
                                  size_t seed_len, int length)
{
    std::vector<uint8_t> out;
    if (length <= 0)
        return out;
    size_t size = hmac_size(kind);
    // A(1) = HMAC(secret, seed); each output block is HMAC(secret, A(i) + seed).
    std::vector<uint8_t> a_seed(size + seed_len);
    if (seed_len > 0)
        std::memcpy(a_seed.data() + size, seed, seed_len);
    hmac_bytes(kind, secret, secret_len, seed, seed_len, a_seed.data());
    out.reserve((static_cast<size_t>(length) + size - 1) / size * size);
    uint8_t block[32];
    while (out.size() < static_cast<size_t>(length)) {
        hmac_bytes(kind, secret, secret_len, a_seed.data(), a_seed.size(), block);
        out.insert(out.end(), block, block + size);
        hmac_bytes(kind, secret, secret_len, a_seed.data(), size, block);
        std::memcpy(a_seed.data(), block, size);
    }
    return out;
}
