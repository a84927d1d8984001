#pragma once
// Self-signed X.509 v3 certificates (RFC 5280) with new keys, for the
// certificates an installation makes for itself at its first start: the
// default RSA certificate that TLS presents where a domain has none, and
// the P-256 certificate of DTLS.
//
// Plain functions; the keys come from the process's secure random source.
#include <cstdint>
#include <vector>

#include "core/str.h"

struct self_signed_request {
    str common_name;
    std::vector<str> dns_names;     // subjectAltName dNSName entries
    std::vector<str> ip_addresses;  // subjectAltName iPAddress entries: 4 or 16 raw bytes each
    int valid_days = 0;
    // basicConstraints CA with keyCertSign, else an end entity with
    // digitalSignature, nonRepudiation, keyEncipherment and dataEncipherment.
    bool authority = false;
    // Seconds since 1970 when the validity begins (it starts a day earlier,
    // for clocks that lag); 0 for now.
    int64_t now = 0;
};

// A new 2048-bit RSA key (PKCS#1 "RSA PRIVATE KEY") and its certificate,
// signed with sha256WithRSAEncryption; PEM texts with CR LF line ends.
// False, both texts empty, when no key could be made.
bool make_self_signed_rsa(const self_signed_request& request, str& certificate_pem, str& key_pem);
// The same with a new P-256 key (RFC 5915 "EC PRIVATE KEY"), signed with
// ecdsa-with-SHA256.
bool make_self_signed_ec(const self_signed_request& request, str& certificate_pem, str& key_pem);

// The PEM text of one DER block: "-----BEGIN <label>-----", base64 lines
// of 64 characters, "-----END <label>-----", each line ended by CR LF.
str pem_encode(const str& der, const char* label);
