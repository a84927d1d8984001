#pragma once
// One X.509 certificate read from DER (RFC 5280, the subset the system
// needs), the names taken from certificates, the RFC 6125 host-name check
// and the conversion of certificate times.
//
// Values are the raw contents of DER elements (no tag, no length) unless a
// field says otherwise; big numbers are unsigned big-endian bytes. Reading
// never fails: what cannot be read stays empty.
#include <vector>

#include "core/clock.h"
#include "core/str.h"

// Object identifier contents (the bytes after tag and length).
extern const str oid_ec_public_key;      // 1.2.840.10045.2.1
extern const str oid_prime256v1;         // 1.2.840.10045.3.1.7
extern const str oid_rsa_encryption;     // 1.2.840.113549.1.1.1
extern const str oid_common_name;        // 2.5.4.3
extern const str oid_organizational_unit; // 2.5.4.11
extern const str oid_subject_alt_name;   // 2.5.29.17
extern const str oid_basic_constraints;  // 2.5.29.19
extern const str oid_key_usage;          // 2.5.29.15

class x509_certificate {
public:
    explicit x509_certificate(const str& der);

    bool is_ec = false;
    str issuer;              // content of the issuer Name SEQUENCE
    str subject;             // content of the subject Name SEQUENCE
    str extensions;          // content of [3]: the Extensions SEQUENCE with its header
    str key_algorithm;       // public-key algorithm OID content
    str rsa_modulus;         // leading zero bytes removed
    str rsa_exponent;        // leading zero bytes removed
    str ec_point;            // X then Y, without the unused-bits and 0x04 bytes
    str signed_part;         // the whole tbsCertificate element
    str serial;              // serialNumber content as encoded
    str not_before;          // validity texts as stored
    str not_after;
    str ec_curve;            // curve OID content; empty for RSA
    str signature_algorithm; // content of the outer signatureAlgorithm SEQUENCE
    // signatureValue without its unused-bits byte: the RSA signature at its
    // full length (it may begin with 0x00), or the DER SEQUENCE of r and s.
    str signature;
    std::vector<str> names;  // x509_names(subject, extensions)
    int version = 1;         // 1, 2 or 3
};

// Common names of the subject (a value of tag 12, 19 or 20; the first
// attribute of each RDN), or the last organizational unit when there is no
// common name; then, when extensions are present, the content of every
// entry of each subjectAltName (DNS names, e-mail addresses, the raw 4 or 16
// bytes of IP addresses, URIs), critical or not.
std::vector<str> x509_names(const str& subject, const str& extensions);
// The common-name and organizational-unit values of a Name content, in
// order, joined with '#': the name under which certificates are stored and
// issuers are looked up.
str x509_name_values(const str& name);
// The name to show for a certificate: the last PrintableString common name,
// else the last UTF8String common name or unit, else empty.
str x509_common_name(const str& name);
// The first of x509_names of a DER certificate, "???" when it has none.
str x509_first_name(const str& der);

// One extension of an Extensions element (as in x509_certificate); false
// when it is absent. value is the extnValue content.
bool x509_find_extension(const str& extensions, const str& oid, str& value, bool& critical);

// basicConstraints and keyUsage, as the chain check needs them.
struct x509_constraints {
    bool has_basic_constraints = false;
    bool is_ca = false;
    int path_length = -1;     // -1: no pathLenConstraint
    bool has_key_usage = false;
    bool key_cert_sign = false;
};
x509_constraints x509_read_constraints(const str& extensions);

// RFC 5280 4.2: the OID of the first critical extension this system does not
// process (anything but basicConstraints, keyUsage, subjectAltName and
// extendedKeyUsage); empty when there is none.
str x509_unknown_critical_extension(const str& extensions);
// RFC 5280 4.2.1.12: without an extendedKeyUsage extension every purpose is
// allowed; with one, only the purposes it lists (or anyExtendedKeyUsage).
// purpose is the OID content, such as x509_server_auth.
bool x509_allows_purpose(const str& extensions, const str& purpose);
extern const str x509_server_auth; // id-kp-serverAuth, 1.3.6.1.5.5.7.3.1
extern const str x509_client_auth; // id-kp-clientAuth, 1.3.6.1.5.5.7.3.2

// RFC 6125 host-name check (also RFC 2818 for addresses). The reference
// names of a certificate are its subjectAltName dNSName entries, or, only
// when it has none, the common names of its subject.
std::vector<str> x509_reference_names(const str& subject, const str& extensions);
// One presented name against a host, ASCII case ignored, a trailing dot of
// either ignored. "*.example.com" covers exactly one left-most label
// ("a.example.com", not "example.com" nor "a.b.example.com"); the star must
// be the whole label and at least two labels must follow it.
bool certificate_name_matches(const str& name, const str& host);
// The host (a name, or an IPv4 or IPv6 literal, brackets allowed) against
// the certificate: an address against the iPAddress entries, a name against
// the reference names.
bool x509_host_matches(const str& subject, const str& extensions, const str& host);

// Certificate time to milliseconds since 1970 (RFC 5280 4.1.2.5): a text of
// 15 or more characters is GeneralizedTime YYYYMMDDHHMMSS, any other
// UTCTime YYMMDDHHMMSS with YY below 50 in 20YY, else in 19YY. The zone
// character is not examined. A malformed text, or a time before 1970,
// gives 0.
time_ms asn1_time_to_ms(const str& text);
