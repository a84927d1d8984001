// The str face of P-256 and ECDSA.
#include "crypto/p256.h"

str p256_key::public_key_bytes() const
{
    uint8_t b[65];
    public_key_bytes(b);
    return str(b, 65);
}

str p256_key::shared_secret(const str& peer) const
{
    uint8_t out[32];
    if (!shared_secret_bytes(peer.bytes(), static_cast<size_t>(peer.length()), out))
        return str();
    return str(out, 32);
}

p256_point p256_point_from_bytes(const str& bytes)
{
    return p256_point_from_raw(bytes.bytes(), static_cast<size_t>(bytes.length()));
}

void ecdsa_sign_values(p256_key& key, const str& hash, str& r, str& s)
{
    key.curve.load();
    big_integer rv, sv;
    ecdsa_sign_raw(key.signing_key, hash.bytes(), static_cast<size_t>(hash.length()), rv, sv);
    r = rv.to_bytes(0);
    s = sv.to_bytes(0);
}

str ecdsa_sign(p256_key& key, const str& hash)
{
    key.curve.load();
    big_integer r, s;
    ecdsa_sign_raw(key.signing_key, hash.bytes(), static_cast<size_t>(hash.length()), r, s);
    std::vector<uint8_t> der = ecdsa_der_signature(r, s);
    return str(der.data(), static_cast<int>(der.size()));
}

bool ecdsa_verify(p256_key& key, const str& public_key, const str& hash, const str& signature)
{
    key.curve.load();
    big_integer r, s;
    if (!ecdsa_parse_der(signature.bytes(), static_cast<size_t>(signature.length()), r, s))
        return false;
    return ecdsa_verify_raw(public_key.bytes(), static_cast<size_t>(public_key.length()), hash.bytes(),
                            static_cast<size_t>(hash.length()), r, s);
}

void ecdsa_parse_signature(const str& signature, str& r, str& s)
{
    big_integer rv, sv;
    if (!ecdsa_parse_der(signature.bytes(), static_cast<size_t>(signature.length()), rv, sv)) {
        r = str();
        s = str();
        return;
    }
    r = rv.to_bytes(0);
    s = sv.to_bytes(0);
}
