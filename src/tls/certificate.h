#pragma once
// certificate: one certificate chain as the system holds it, the fields of
// its leaf that TLS and the administrative interfaces need, and, for the
// system's own certificates, the private key.
//
// A plain value: built, filled once by load or a constructor, then copied.
// Copies share their bytes as str values do; no lock is taken. An empty
// chain means "no certificate" everywhere. A record whose chain is not empty
// but whose leaf fields are all empty holds a chain that verification
// refused (kinds "client" and "server") or whose leaf could not be read.
//
// The kind given to the constructors, load and parse is a store kind
// ("domain", "server", "client", "default") or empty; only "client" and
// "server" verify the chain against the trusted certificates of that kind.
#include <memory>
#include <vector>

#include "core/clock.h"
#include "core/str.h"

class rsa_key;

class certificate {
public:
    certificate() = default;
    // chain = { der }, then parse(kind).
    certificate(const str& kind, const str& der);
    // chain = list, parse(kind); a non-empty key DER becomes
    // private_key_der and is decoded.
    certificate(const str& kind, const std::vector<str>& list, const str& key_der);

    // Reads a PEM chain and a private key text: PKCS#1 "RSA PRIVATE KEY",
    // PKCS#8 "PRIVATE KEY", RFC 5915 "EC PRIVATE KEY", or a JSON object with
    // base64url members n, e, d, p, q. True when the key text is empty, or
    // when the key was decoded and belongs to the leaf's public key. False
    // (logged) when no key block is found, the key cannot be decoded, or it
    // does not match; the key parts read so far stay filled.
    bool load(const str& kind, const str& chain_text, const str& key_text);
    // Fills the leaf fields from chain; "client" and "server" verify the
    // chain first and leave the fields empty when it is refused.
    void parse(const str& kind);
    // Decodes private_key_der. False (logged) when it is not empty and holds
    // no key this system can use (unknown version, an algorithm other than
    // RSA or P-256).
    bool parse_private_key();

    // RFC 6125: does the leaf cover the host name or address?
    bool matches_host(const str& host) const;

    // The leaf's public side.
    str get_rsa_modulus() const { return rsa_modulus; }
    str get_rsa_exponent() const { return rsa_exponent; }
    str get_ec_point() const { return ec_point; }
    str get_ec_curve() const { return ec_curve; }
    str get_subject() const { return subject; }
    // The leaf's issuer Name (what a TLS CertificateRequest lists).
    str get_issuer() const { return issuer; }
    // The leaf's subject Name content, the form x509_name_values reads.
    str get_subject_der() const { return subject; }
    // The private key parts, for RSA signing and decryption.
    str get_modulus() const { return rsa_n; }
    str get_public_exponent() const { return rsa_e; }
    str get_private_exponent() const { return rsa_d; }
    str get_prime1() const { return rsa_p; }
    str get_prime2() const { return rsa_q; }
    // The RSA private key with its CRT values, built once when the key was
    // read and shared by every copy; null without an RSA private key.
    std::shared_ptr<const ::rsa_key> private_rsa_key() const;
    // not_after as milliseconds since 1970 (0 when it cannot be read).
    time_ms not_after_ms() const;

    std::vector<str> chain;  // DER certificates, the leaf first
    str serial;              // serialNumber content as encoded
    str issuer;              // issuer Name content
    str subject;             // subject Name content
    str extensions;          // the Extensions SEQUENCE with its header; empty when absent
    std::vector<str> names;  // x509_names of the leaf
    str rsa_modulus;         // leading zero bytes removed; empty for EC
    str rsa_exponent;
    str not_before;          // validity texts as stored (13 or 15 characters)
    str not_after;
    str key_algorithm;       // public-key algorithm OID content
    str ec_curve;            // named curve OID content; empty for RSA
    str ec_point;            // X then Y
    bool is_ec = false;
    str private_key_der;     // as read; the inner key when wrapped in PKCS#8
    str ec_private_key;      // the EC private scalar
    str rsa_n, rsa_e, rsa_d, rsa_p, rsa_q; // leading zero bytes removed

private:
    bool decode_private_key(bool inside_pkcs8);
    void build_rsa_key();
    std::shared_ptr<const ::rsa_key> rsa_private;
    str rsa_private_d; // the rsa_d that rsa_private was built from
    bool key_matches_leaf() const;
};
