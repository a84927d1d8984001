#pragma once
// The ten cipher suites, the version limits of the settings and the TLS
// pseudo-random functions. Suite codes are 2-byte strings compared byte for
// byte; every classification of an unknown code gives 0 (false).
#include "core/str.h"

int suite_cipher_kind(const str& code);   // 1 RC4-128, 2 AES-128, 3 AES-256
int suite_mac_kind(const str& code);      // 1 MD5, 2 SHA-1, 3 SHA-256
int suite_block_size(const str& code);    // 16 for AES suites, else 1
bool suite_is_block_cipher(const str& code);
bool suite_is_aead(const str& code);
bool suite_is_rsa_key_exchange(const str& code);
bool suite_is_ecdhe(const str& code);
bool suite_is_ecdsa(const str& code);
// "RSA_WITH_AES_128_CBC_SHA" and so on, as the "Matched cipher suite" line
// shows it; empty for an unknown code.
const char* suite_match_text(const str& code);
// The standard name ("TLS_RSA_WITH_AES_128_CBC_SHA"); "unknown" otherwise.
const char* suite_standard_name(const str& code);

// Version limits: "tls10".."tls13" for TLS (0x0301..0x0304), "tls10",
// "tls11", "tls12" for DTLS (0xFEFF, 0xFEFE, 0xFEFD); anything else the
// default.
int tls_version_from_name(const str& text, int default_version);
int dtls_version_from_name(const str& text, int default_version);

// Exactly length bytes. TLS 1.0/1.1 and DTLS 1.0: P_MD5 over the first half
// of the secret XOR P_SHA1 over the second (halves share the middle byte of
// an odd-length secret). TLS 1.2 and DTLS 1.2: P_SHA256.
str prf_tls10(const str& secret, const str& label, const str& seed, int length);
str prf_tls12(const str& secret, const str& label, const str& seed, int length);

// The DigestInfo prefixes of PKCS#1 v1.5 signatures (RFC 8017 9.2).
extern const str digest_info_sha1;
extern const str digest_info_sha256;
extern const str digest_info_sha384;
extern const str digest_info_sha512;
