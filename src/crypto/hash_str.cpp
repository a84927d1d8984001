// The str face of the digests.
#include "crypto/hash.h"

namespace {

template <typename context, int size>
str digest_of(const str& data)
{
    context c;
    c.update_bytes(data.bytes(), static_cast<size_t>(data.length()));
    uint8_t out[size];
    c.final_bytes(out);
    return str(out, size);
}

str hex_of(const uint8_t* bytes, int n)
{
    static const char digits[] = "0123456789abcdef";
    str out;
    unsigned char* p = out.writable(2 * n);
    for (int i = 0; i < n; i++) {
        p[2 * i] = static_cast<unsigned char>(digits[bytes[i] >> 4]);
        p[2 * i + 1] = static_cast<unsigned char>(digits[bytes[i] & 15]);
    }
    return out;
}

} // namespace

void md5_context::update(const str& data)
{
    update_bytes(data.bytes(), static_cast<size_t>(data.length()));
}

str md5_context::digest()
{
    uint8_t out[16];
    final_bytes(out);
    return str(out, 16);
}

str md5_context::hex_digest()
{
    uint8_t out[16];
    final_bytes(out);
    return hex_of(out, 16);
}

void sha1_context::update(const str& data)
{
    if (!data.is_empty())
        update_bytes(data.bytes(), static_cast<size_t>(data.length()));
}

void sha256_context::update(const str& data)
{
    if (!data.is_empty())
        update_bytes(data.bytes(), static_cast<size_t>(data.length()));
}

str sha256_context::final()
{
    uint8_t out[32];
    final_bytes(out);
    return str(out, 32);
}

void sha384_context::update(const str& data)
{
    if (!data.is_empty())
        update_bytes(data.bytes(), static_cast<size_t>(data.length()));
}

str sha384_context::final()
{
    uint8_t out[48];
    final_bytes(out);
    return str(out, 48);
}

void sha512_context::update(const str& data)
{
    if (!data.is_empty())
        update_bytes(data.bytes(), static_cast<size_t>(data.length()));
}

str sha512_context::final()
{
    uint8_t out[64];
    final_bytes(out);
    return str(out, 64);
}

str md5_hex(const str& data)
{
    uint8_t out[16];
    md5_bytes(data.bytes(), static_cast<size_t>(data.length()), out);
    return hex_of(out, 16);
}

str md5_digest(const str& data)
{
    return digest_of<md5_context, 16>(data);
}

str sha1_digest(const str& data)
{
    return digest_of<sha1_context, 20>(data);
}

str sha256_digest(const str& data)
{
    return digest_of<sha256_context, 32>(data);
}

str sha384_digest(const str& data)
{
    return digest_of<sha384_context, 48>(data);
}

str sha512_digest(const str& data)
{
    return digest_of<sha512_context, 64>(data);
}
