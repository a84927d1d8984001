#pragma once
// SDES key lines (RFC 4568 "a=crypto") of an SDP media section.
//
// A line is usable only when its suite is one this system speaks (the
// unauthenticated one only when srtp_allow_unauthenticated is set) and its
// inline key decodes to exactly 30 bytes (16 key, 14 salt). Any other line is
// ignored, never padded. An SRTP offer left without a usable line is
// answered 488 by the dialog.
#include <cstdint>
#include <vector>

#include "core/str.h"

struct sdes_crypto {
    int32_t tag = 0;
    str suite;
    str key_material;  // 30 bytes
    int32_t tag_length = 0;
    uint32_t mki = 0;
    int32_t mki_length = 0;
};

// The value of one crypto attribute ("1 AES_CM_128_HMAC_SHA1_80
// inline:<base64>[|lifetime][|mki:length]"); false when it is not usable.
bool parse_sdes_crypto(const str& value, sdes_crypto& out);
// The first usable one of a section's crypto values; false when none.
bool choose_sdes_crypto(const std::vector<str>& values, sdes_crypto& out);
// The system's own line: "a=crypto:<tag> <suite> inline:<base64 key>",
// without lifetime or MKI.
str sdes_crypto_line(int tag, const str& suite, const str& key_material);
