#include "tls/certificate.h"

#include "crypto/rsa.h"

#include "core/codec.h"
#include "core/json.h"
#include "core/log.h"
#include "crypto/big_integer.h"
#include "crypto/p256.h"
#include "tls/certificate_verify.h"
#include "tls/der.h"
#include "tls/x509.h"

namespace {

// 06 09 2A 86 48 86 F7 0D 01 01 01 05 00: rsaEncryption with NULL parameters.
const str rsa_algorithm_identifier("\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01\x05\x00", 13);

// True when scalar * G is the point X || Y (64 bytes) on P-256.
bool p256_scalar_matches_point(const str& scalar_bytes, const str& point)
{
    if (point.length() != 64)
        return false;
    p256_key key;
    key.curve.load();
    const big_integer scalar = big_integer::from_bytes(scalar_bytes);
    if (scalar.is_zero() || scalar >= key.curve.n_integer)
        return false;
    key.public_key = p256_to_affine(key, p256_scalar_multiply(key, scalar, key.curve.generator));
    const str computed = key.public_key_bytes();
    return computed.substr_from(1) == point;
}

} // namespace

certificate::certificate(const str& kind, const str& der)
{
    chain.push_back(der);
    parse(kind);
}

certificate::certificate(const str& kind, const std::vector<str>& list, const str& key_der)
{
    chain = list;
    parse(kind);
    if (!key_der.is_empty()) {
        private_key_der = key_der;
        parse_private_key();
    }
}

bool certificate::load(const str& kind, const str& chain_text, const str& key_text)
{
    chain = pem_decode_blocks(chain_text, "BEGIN CERTIFICATE", "END CERTIFICATE");
    parse(kind);
    if (key_text.is_empty())
        return true;

    if (key_text.at(0) == '{') {
        const json_value key(key_text);
        rsa_n = der_strip_zeros(base64url_decode(json_get_string(key, "n")));
        rsa_e = der_strip_zeros(base64url_decode(json_get_string(key, "e")));
        rsa_d = der_strip_zeros(base64url_decode(json_get_string(key, "d")));
        rsa_p = der_strip_zeros(base64url_decode(json_get_string(key, "p")));
        rsa_q = der_strip_zeros(base64url_decode(json_get_string(key, "q")));
    } else {
        static const char* const labels[3][2] = {
            {"BEGIN RSA PRIVATE KEY", "END RSA PRIVATE KEY"},
            {"BEGIN PRIVATE KEY", "END PRIVATE KEY"},
            {"BEGIN EC PRIVATE KEY", "END EC PRIVATE KEY"},
        };
        std::vector<str> blocks;
        for (const auto& label : labels) {
            blocks = pem_decode_blocks(key_text, label[0], label[1]);
            if (!blocks.empty())
                break;
        }
        if (blocks.empty()) {
            PBX_LOG(fac_tls, 5, "Could not read private key (BEGIN/END RSA/EC PRIVATE KEY)");
            return false;
        }
        private_key_der = blocks.front();
        if (!parse_private_key())
            return false;
    }

    if (!key_matches_leaf()) {
        if (!chain_text.is_empty())
            PBX_LOG(fac_tls, 2, "Private and public key don't match");
        return false;
    }
    build_rsa_key();
    return true;
}

void certificate::build_rsa_key()
{
    rsa_private.reset();
    if (rsa_d.is_empty() || rsa_n.is_empty())
        return;
    auto key = std::make_shared<::rsa_key>();
    key->set_private_key(rsa_d, rsa_e, rsa_n, rsa_p, rsa_q);
    rsa_private = key;
    rsa_private_d = rsa_d;
}

std::shared_ptr<const ::rsa_key> certificate::private_rsa_key() const
{
    if (rsa_d.is_empty() || rsa_n.is_empty())
        return nullptr;
    // Built with the key at load; a record whose key parts were set another
    // way gets a key of its own.
    if (rsa_private && rsa_private_d == rsa_d)
        return rsa_private;
    auto key = std::make_shared<::rsa_key>();
    key->set_private_key(rsa_d, rsa_e, rsa_n, rsa_p, rsa_q);
    return key;
}

bool certificate::key_matches_leaf() const
{
    if (rsa_modulus != rsa_n)
        return false;
    // An EC leaf needs an EC scalar whose public point is the leaf's; a
    // curve this system cannot compute on is taken as it comes.
    if (is_ec) {
        if (ec_private_key.is_empty())
            return false;
        if (ec_curve == oid_prime256v1 && !p256_scalar_matches_point(ec_private_key, ec_point))
            return false;
    }
    return true;
}

void certificate::parse(const str& kind)
{
    if (chain.empty())
        return;
    if (kind == "client" || kind == "server") {
        std::vector<str> working = chain;
        if (verify_certificate_chain(kind, time_ms::now(), working, 0, 0) != 0)
            return;
    }
    const x509_certificate leaf(chain.front());
    serial = leaf.serial;
    issuer = leaf.issuer;
    subject = leaf.subject;
    extensions = leaf.extensions;
    names = leaf.names;
    rsa_modulus = leaf.rsa_modulus;
    rsa_exponent = leaf.rsa_exponent;
    not_before = leaf.not_before;
    not_after = leaf.not_after;
    key_algorithm = leaf.key_algorithm;
    ec_curve = leaf.ec_curve;
    ec_point = leaf.ec_point;
    is_ec = leaf.is_ec;
}

bool certificate::parse_private_key()
{
    bool good = decode_private_key(false);
    build_rsa_key();
    return good;
}

bool certificate::decode_private_key(bool inside_pkcs8)
{
    if (private_key_der.is_empty())
        return true;
    str input = private_key_der;
    str key = der_read(der_sequence, input);
    const str version = der_read(der_integer, key);

    if (version == one_str) {
        // RFC 5915 ECPrivateKey; the curve and public key that may follow
        // are the certificate's business.
        ec_private_key = der_read(der_octet_string, key);
        return true;
    }
    if (version != nul_str) {
        PBX_LOG(fac_tls, 5, "Cannot read private RSA key");
        return false;
    }
    if (key.at(0) == der_sequence) {
        // PKCS#8 PrivateKeyInfo: algorithm, then the inner key.
        str algorithm = der_read(der_sequence, key);
        PBX_LOG(fac_tls, 9, "Private key algorithm %x", format_arg_str(algorithm));
        private_key_der = der_read(der_octet_string, key);
        if (inside_pkcs8) {
            PBX_LOG(fac_tls, 5, "Cannot read private key: nested PKCS#8");
            return false;
        }
        if (algorithm == rsa_algorithm_identifier)
            return decode_private_key(true);
        str parameters = algorithm;
        const str oid = der_read(der_oid, parameters);
        if (oid == oid_ec_public_key && der_read(der_oid, parameters) == oid_prime256v1) {
            if (decode_private_key(true) && !ec_private_key.is_empty())
                return true;
            PBX_LOG(fac_tls, 5, "Cannot read private EC key");
            return false;
        }
        PBX_LOG(fac_tls, 5, "Unsupported private key algorithm %x", format_arg_str(oid));
        return false;
    }
    // PKCS#1 RSAPrivateKey; the CRT values that follow q are derived by RSA.
    rsa_n = der_strip_zeros(der_read(der_integer, key));
    rsa_e = der_strip_zeros(der_read(der_integer, key));
    rsa_d = der_strip_zeros(der_read(der_integer, key));
    rsa_p = der_strip_zeros(der_read(der_integer, key));
    rsa_q = der_strip_zeros(der_read(der_integer, key));
    return true;
}

bool certificate::matches_host(const str& host) const
{
    if (chain.empty())
        return false;
    return x509_host_matches(subject, extensions, host);
}

time_ms certificate::not_after_ms() const
{
    return asn1_time_to_ms(not_after);
}
