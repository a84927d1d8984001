#include "crypto/digest_response.h"

#include <cstdint>

#include "crypto/hash.h"

namespace {

// The 32 lower-case hexadecimal digits of the context's digest.
void hex_digest_into(md5_context& context, char out[32])
{
    static const char digits[] = "0123456789abcdef";
    uint8_t digest[16];
    context.final_bytes(digest);
    for (int i = 0; i < 16; i++) {
        out[2 * i] = digits[digest[i] >> 4];
        out[2 * i + 1] = digits[digest[i] & 15];
    }
}

void add_colon(md5_context& context)
{
    context.update_bytes(":", 1);
}

}  // namespace

// Every part is hashed where it lies: a digest is worked out for each
// request that answers a challenge, and joining the parts first would make
// a value for each of them.
str digest_response(const str& nonce, const str& username, const str& realm, const str& password, const str& method,
                    const str& uri, const str& qop, const str& nc, const str& cnonce)
{
    char ha1[32], ha2[32], response[32];
    md5_context first;
    first.update(username);
    add_colon(first);
    first.update(realm);
    add_colon(first);
    first.update(password);
    hex_digest_into(first, ha1);
    md5_context second;
    second.update(method);
    add_colon(second);
    second.update(uri);
    hex_digest_into(second, ha2);
    md5_context whole;
    whole.update_bytes(ha1, sizeof ha1);
    add_colon(whole);
    whole.update(nonce);
    add_colon(whole);
    if (!qop.is_empty()) {
        whole.update(nc);
        add_colon(whole);
        whole.update(cnonce);
        add_colon(whole);
        whole.update(qop);
        add_colon(whole);
    }
    whole.update_bytes(ha2, sizeof ha2);
    hex_digest_into(whole, response);
    return str(response, int(sizeof response));
}
