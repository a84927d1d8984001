// ECDSA signatures and public keys arrive from TLS peers and certificates:
// the DER reader and the point check must refuse anything malformed without
// reading past the input.
#include <cstddef>
#include <cstdint>

#include "crypto/p256.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    big_integer r, s;
    if (ecdsa_parse_der(data, size, r, s) && size >= 65) {
        uint8_t hash[32] = {};
        ecdsa_verify_raw(data, 65, hash, sizeof hash, r, s);
    }
    p256_valid_public_key(data, size);
    return 0;
}
