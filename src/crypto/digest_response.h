#pragma once
// The request digest ("response") of HTTP Digest authentication with MD5
// (RFC 2617 3.2.2.1), which SIP uses too (RFC 3261 22.4). Every argument is
// used unchanged (no unquoting, trimming or case change). Only plain MD5:
// no MD5-sess, and HA2 never covers the body.
#include "core/str.h"

// 32 lower-case hexadecimal digits; with an empty qop, nc and cnonce take no
// part (RFC 2069 form).
str digest_response(const str& nonce, const str& username, const str& realm, const str& password, const str& method,
                    const str& uri, const str& qop, const str& nc, const str& cnonce);
