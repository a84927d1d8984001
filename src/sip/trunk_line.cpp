#include "sip/trunk_line.h"

#include "core/codec.h"
#include "core/text_util.h"
#include "crypto/hmac.h"

namespace {

// 32 bytes, the size of the hash: a longer key adds nothing to HMAC-SHA256.
const str& line_secret()
{
    static const str secret = random_bytes(32);
    return secret;
}

}  // namespace

str trunk_line_key(const str& trunk_id)
{
    return hex_encode(hmac_sha256(line_secret(), trunk_id), false).left(8);
}
