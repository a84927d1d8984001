// The str face of aes_cipher.
#include "crypto/aes.h"

void aes_cipher::set_encrypt_key(const str& key, const str& new_iv)
{
    set_encrypt_key_bytes(key.bytes(), static_cast<size_t>(key.length()), new_iv.bytes(),
                          static_cast<size_t>(new_iv.length()));
}

void aes_cipher::set_decrypt_key(const str& key, const str& new_iv)
{
    set_decrypt_key_bytes(key.bytes(), static_cast<size_t>(key.length()), new_iv.bytes(),
                          static_cast<size_t>(new_iv.length()));
}

str aes_cipher::encrypt(const str& input, const str& aad, const str& nonce)
{
    size_t len = static_cast<size_t>(input.length());
    size_t size = encrypt_size(len);
    if (size == 0)
        return str();
    str out;
    unsigned char* p = out.writable(static_cast<int>(size));
    long n = encrypt_bytes(input.bytes(), len, aad.bytes(), static_cast<size_t>(aad.length()), nonce.bytes(),
                           static_cast<size_t>(nonce.length()), p);
    if (n <= 0)
        return str();
    return out.left(static_cast<int>(n));
}

str aes_cipher::decrypt(const str& input, const str& aad, const str& nonce)
{
    size_t len = static_cast<size_t>(input.length());
    size_t size = decrypt_size(len);
    if (size == 0)
        return str(); // also a GCM input holding only a tag
    str out;
    unsigned char* p = out.writable(static_cast<int>(size));
    long n = decrypt_bytes(input.bytes(), len, aad.bytes(), static_cast<size_t>(aad.length()), nonce.bytes(),
                           static_cast<size_t>(nonce.length()), p);
    if (n <= 0)
        return str();
    return out.left(static_cast<int>(n));
}

str aes_cipher::encrypt_block(const str& block) const
{
    uint8_t in[16] = {}, out[16];
    for (int i = 0; i < 16; i++)
        in[i] = block.at(i);
    encrypt_block_bytes(in, out);
    return str(out, 16);
}

str aes_cipher::decrypt_block(const str& block) const
{
    uint8_t in[16] = {}, out[16];
    for (int i = 0; i < 16; i++)
        in[i] = block.at(i);
    decrypt_block_bytes(in, out);
    return str(out, 16);
}

str aes_cipher::ghash_multiply(const str& value) const
{
    if (value.length() > 16)
        return str();
    uint8_t x[16] = {};
    for (int i = 0; i < value.length(); i++)
        x[i] = value.at(i);
    ghash_multiply_bytes(x);
    return str(x, 16);
}
