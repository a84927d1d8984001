// The str face of RC4.
#include "crypto/rc4.h"

void rc4_init(rc4_state& state, const str& key)
{
    rc4_init_bytes(state, key.bytes(), static_cast<size_t>(key.length()));
}

str rc4_crypt(rc4_state& state, const str& data)
{
    if (data.is_empty())
        return str();
    str out;
    unsigned char* p = out.writable(data.length());
    rc4_crypt_bytes(state, data.bytes(), p, static_cast<size_t>(data.length()));
    return out;
}
