#pragma once
// Keyed message authentication (HMAC, RFC 2104) over MD5, SHA-1 and SHA-256,
// and P_hash, the data expansion of the TLS pseudo-random function
// (RFC 2246 5, RFC 5246 5). The key always comes first, the data second. No
// function fails: an empty key or empty data is used as such.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/str.h"
#include "crypto/hash.h"

enum class hmac_kind { md5, sha1, sha256 };

// Digest size of the kind: 16, 20 or 32 bytes.
size_t hmac_size(hmac_kind kind);

// Writes hmac_size(kind) bytes to out.
void hmac_bytes(hmac_kind kind, const uint8_t* key, size_t key_len, const uint8_t* data, size_t data_len,
                uint8_t* out);

// P_hash(secret, seed) as whole digests, at least length bytes: the output
// is NOT cut to length (callers take what they need); length <= 0 gives
// nothing. The seed is the TLS label followed by the seed proper.
std::vector<uint8_t> p_hash_bytes(hmac_kind kind, const uint8_t* secret, size_t secret_len, const uint8_t* seed,
                                  size_t seed_len, int length);

// The str forms: 16, 20 or 32 raw bytes; P_hash as above.
str hmac_md5(const str& key, const str& data);
str hmac_sha1(const str& key, const str& data);
str hmac_sha256(const str& key, const str& data);
str p_hash_md5(const str& secret, const str& seed, int length);
str p_hash_sha1(const str& secret, const str& seed, int length);
str p_hash_sha256(const str& secret, const str& seed, int length);

// HMAC-SHA-256 under one key used for many values: the padded key is hashed
// once, and each digest goes on from those two states. digest(data) is
// hmac_sha256(key, data). Const use from several threads is safe.
class hmac_sha256_key {
public:
    explicit hmac_sha256_key(const str& key);
    str digest(const str& data) const;

private:
    sha256_context inner;
    sha256_context outer;
};
