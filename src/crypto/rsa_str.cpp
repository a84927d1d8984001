// The str face of RSA.
#include "crypto/rsa.h"

#include <string>

namespace {

big_integer value_of(const str& s)
{
    return big_integer::from_bytes(s);
}

str to_str(const std::vector<uint8_t>& v)
{
    return str(v.data(), static_cast<int>(v.size()));
}

} // namespace

void rsa_key::set_public_key(const str& exponent, const str& modulus_bytes)
{
    public_exponent = value_of(exponent);
    modulus = value_of(modulus_bytes);
}

void rsa_key::set_private_key(const str& d, const str& e, const str& n, const str& p, const str& q)
{
    set_private_values(value_of(d), value_of(e), value_of(n), value_of(p), value_of(q));
}

str rsa_key::public_op(const str& input) const
{
    if (modulus.is_zero())
        return str();
    return big_integer::mod_pow(value_of(input), public_exponent, modulus).to_bytes(input.length());
}

str rsa_key::private_op(const str& input) const
{
    big_integer m;
    if (!private_value(value_of(input), m))
        return str();
    return m.to_bytes(input.length());
}

str rsa_key::sign(const str& digest, const str& prefix) const
{
    str data = prefix + digest;
    return to_str(sign_bytes(data.bytes(), static_cast<size_t>(data.length())));
}

str rsa_sign_block(const rsa_key& key, const str& data)
{
    return to_str(key.sign_bytes(data.bytes(), static_cast<size_t>(data.length())));
}

str rsa_public_op(const str& exponent, const str& modulus, const str& signature, bool use_cache)
{
    std::vector<uint8_t> result;
    if (!rsa_public_op_bytes(exponent.bytes(), static_cast<size_t>(exponent.length()), modulus.bytes(),
                             static_cast<size_t>(modulus.length()), signature.bytes(),
                             static_cast<size_t>(signature.length()), use_cache, result))
        return str();
    return to_str(result);
}

bool rsa_verify_block(const str& exponent, const str& modulus, const str& signature, const str& data, bool use_cache)
{
    return rsa_verify_bytes(exponent.bytes(), static_cast<size_t>(exponent.length()), modulus.bytes(),
                            static_cast<size_t>(modulus.length()), signature.bytes(),
                            static_cast<size_t>(signature.length()), data.bytes(), static_cast<size_t>(data.length()),
                            use_cache);
}

str rsa_cache_json()
{
    std::string text = "{\"cache:\":" + std::to_string(rsa_cache_size()) + "}";
    return str(text.data(), static_cast<int>(text.size()));
}
