#pragma once
// PKCS#10 certificate signing requests (RFC 2986) made with the system's RSA
// key, for an administrator to hand to an outside certificate authority.
#include <map>
#include <vector>

#include "core/str.h"

class certificate;

// The value under key, else the default.
str map_get_or_default(const std::map<str, str>& map, const str& key, const str& default_value);

// The DER request: subject C, ST, L, O, CN (the first name) and
// emailAddress, all UTF8String, from attributes "C", "ST", "L", "O" and
// "emailAddress" (a present key wins even when empty; absent ones take the
// defaults below), the RSA public key, every name as a dNSName of a
// subjectAltName extension request, signed with SHA-256. Empty when names
// is empty. The certificate must hold the RSA private key parts (load it
// first); without them the request carries an empty key and signature.
str create_certificate_request(const certificate& key, const std::vector<str>& names,
                               const std::map<str, str>& attributes);

// Defaults of the subject attributes.
extern const char csr_default_country[];
extern const char csr_default_state[];
extern const char csr_default_locality[];
extern const char csr_default_organization[];
extern const char csr_default_email[];
