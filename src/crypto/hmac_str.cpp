// The str face of HMAC and P_hash.
#include "crypto/hmac.h"

#include <cstring>

namespace {

str hmac_of(hmac_kind kind, const str& key, const str& data)
{
    uint8_t out[32];
    hmac_bytes(kind, key.bytes(), static_cast<size_t>(key.length()), data.bytes(),
               static_cast<size_t>(data.length()), out);
    return str(out, static_cast<int>(hmac_size(kind)));
}

str p_hash_of(hmac_kind kind, const str& secret, const str& seed, int length)
{
    std::vector<uint8_t> out = p_hash_bytes(kind, secret.bytes(), static_cast<size_t>(secret.length()), seed.bytes(),
                                            static_cast<size_t>(seed.length()), length);
    return str(out.data(), static_cast<int>(out.size()));
}

} // namespace

str hmac_md5(const str& key, const str& data)
{
    return hmac_of(hmac_kind::md5, key, data);
}

str hmac_sha1(const str& key, const str& data)
{
    return hmac_of(hmac_kind::sha1, key, data);
}

str hmac_sha256(const str& key, const str& data)
{
    return hmac_of(hmac_kind::sha256, key, data);
}

str p_hash_md5(const str& secret, const str& seed, int length)
{
    return p_hash_of(hmac_kind::md5, secret, seed, length);
}

str p_hash_sha1(const str& secret, const str& seed, int length)
{
    return p_hash_of(hmac_kind::sha1, secret, seed, length);
}

str p_hash_sha256(const str& secret, const str& seed, int length)
{
    return p_hash_of(hmac_kind::sha256, secret, seed, length);
}

hmac_sha256_key::hmac_sha256_key(const str& key)
{
    constexpr size_t block_size = 64;
    uint8_t k[block_size] = {};
    if (key.length() > int(block_size)) {
        sha256_context c;
        c.update_bytes(key.bytes(), static_cast<size_t>(key.length()));
        c.final_bytes(k);
    } else if (key.length() > 0) {
        std::memcpy(k, key.bytes(), static_cast<size_t>(key.length()));
    }
    uint8_t pad[block_size];
    for (size_t i = 0; i < block_size; i++)
        pad[i] = k[i] ^ 0x36;
    inner.update_bytes(pad, block_size);
    for (size_t i = 0; i < block_size; i++)
        pad[i] = k[i] ^ 0x5c;
    outer.update_bytes(pad, block_size);
}

str hmac_sha256_key::digest(const str& data) const
{
    uint8_t middle[32];
    sha256_context c = inner;
    c.update_bytes(data.bytes(), static_cast<size_t>(data.length()));
    c.final_bytes(middle);
    uint8_t out[32];
    sha256_context o = outer;
    o.update_bytes(middle, sizeof middle);
    o.final_bytes(out);
    return str(out, 32);
}
