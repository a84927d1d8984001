#include "crypto/digest_response.h"

#include "crypto/hash.h"

str digest_response(const str& nonce, const str& username, const str& realm, const str& password, const str& method,
                    const str& uri, const str& qop, const str& nc, const str& cnonce)
{
    const str colon(":");
    str ha1 = md5_hex(username + colon + realm + colon + password);
    str ha2 = md5_hex(method + colon + uri);
    if (qop.is_empty())
        return md5_hex(ha1 + colon + nonce + colon + ha2);
    return md5_hex(ha1 + colon + nonce + colon + nc + colon + cnonce + colon + qop + colon + ha2);
}
