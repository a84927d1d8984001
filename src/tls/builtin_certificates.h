#pragma once
// The certificates the system carries in its program text: the default RSA
// certificate (a "localhost" leaf and the built-in root CA that issued it)
// with its key, a self-signed P-256 certificate with its key for DTLS, the
// built-in root CA on its own, one public intermediate CA that completes
// chains whose servers leave it out, and the public root CAs written into
// the table "certificates" at first start.
//
// The private keys here ship with every copy of the program, so they are
// public: the texts are only the defaults of settings that an operator can
// replace, each installation replaces the default certificate and the DTLS
// one with its own at its first start (tls/installation_certificates.h),
// and the built-in root is never trusted to verify a peer.
//
// Filled once at start-up (load_default_certificates) on the control side
// and only read afterwards.
#include <map>

#include "core/str.h"

class certificate;

enum builtin_text : int {
    builtin_rsa_chain = 0,       // PEM: the "localhost" leaf, then the root CA
    builtin_rsa_key = 1,         // PKCS#1 PEM of the leaf's key
    builtin_root_ca = 2,         // PEM of the root CA alone
    builtin_ec_certificate_text = 3, // PEM of the self-signed P-256 "WebRTC" certificate
    builtin_ec_key = 4,          // RFC 5915 PEM of its key
};

// The shipped text (CR LF line ends).
str builtin_certificate_default(builtin_text which);
// The text in use: the setting of that name, its default when unset.
str read_builtin_certificate_setting(builtin_text which);

// The public intermediate "Sectigo RSA Organization Validation Secure
// Server CA", and the public roots (a list ended by "").
extern const char trusted_intermediate_text[];
extern const char* const builtin_root_cas[];
// This system's own device authority "Fenk Technology AG CA" (self-signed
// P-256; its key is kept outside the program).
extern const char fenk_device_ca_text[];

certificate& builtin_rsa_certificate();
certificate& builtin_ec_certificate();
// Lower-cased subject name values to DER: the trusted intermediate and the
// certificates of the folder "certs" (load_trusted_certificates).
std::map<str, str>& trusted_certificates();

// Fills the two records and trusted_certificates and stores the RSA one as
// the store's "default" entry.
void load_default_certificates();
// True for the DER of the shipped root CA, whatever the settings hold.
bool is_builtin_root_certificate(const str& der);
