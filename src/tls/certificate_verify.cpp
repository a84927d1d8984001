#include "tls/certificate_verify.h"

#include "core/log.h"
#include "crypto/hash.h"
#include "crypto/p256.h"
#include "crypto/rsa.h"
#include "tls/builtin_certificates.h"
#include "tls/certificate.h"
#include "tls/certificate_store.h"
#include "tls/der.h"
#include "tls/x509.h"

namespace {

// Chains longer than this are refused without looking at them.
constexpr size_t max_chain_length = 10;

const str oid_md5_rsa("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x04", 9);
const str oid_sha1_rsa("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x05", 9);
const str oid_sha256_rsa("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x0B", 9);
const str oid_sha384_rsa("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x0C", 9);
const str oid_ecdsa_sha256("\x2A\x86\x48\xCE\x3D\x04\x03\x02", 8);

// DigestInfo prefixes (RFC 8017 9.2, note 1).
const str digest_info_sha1("\x30\x21\x30\x09\x06\x05\x2B\x0E\x03\x02\x1A\x05\x00\x04\x14", 15);
const str digest_info_sha256("\x30\x31\x30\x0D\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x05\x00\x04\x20", 19);
const str digest_info_sha384("\x30\x41\x30\x0D\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x02\x05\x00\x04\x30", 19);

// The public key that signed a certificate.
struct issuer_key {
    bool is_ec = false;
    str rsa_modulus;
    str rsa_exponent;
    str ec_point;
    str ec_curve;
};

issuer_key key_of(const x509_certificate& c)
{
    issuer_key key;
    key.is_ec = c.is_ec;
    key.rsa_modulus = c.rsa_modulus;
    key.rsa_exponent = c.rsa_exponent;
    key.ec_point = c.ec_point;
    key.ec_curve = c.ec_curve;
    return key;
}

bool check_signature(const x509_certificate& c, const issuer_key& key, bool use_cache)
{
    str algorithm_element = c.signature_algorithm;
    const str algorithm = der_read(der_oid, algorithm_element);

    if (key.is_ec) {
        if (algorithm != oid_ecdsa_sha256) {
            PBX_LOG(fac_tls, 4, "Unknown DSA hash algorithm %x", format_arg_str(algorithm));
            return false;
        }
        if (key.ec_curve != oid_prime256v1 || key.ec_point.length() != 64)
            return false;
        p256_key verifier;
        verifier.curve.load();
        str point("\x04", 1);
        point.append(key.ec_point);
        return ecdsa_verify(verifier, point, sha256_digest(c.signed_part), c.signature);
    }

    if (key.rsa_modulus.is_empty() || key.rsa_exponent.is_empty())
        return false;
    // MD5 signatures are forgeable and are refused like any unknown hash.
    str digest_info;
    if (algorithm == oid_sha1_rsa)
        digest_info = digest_info_sha1 + sha1_digest(c.signed_part);
    else if (algorithm == oid_sha256_rsa)
        digest_info = digest_info_sha256 + sha256_digest(c.signed_part);
    else if (algorithm == oid_sha384_rsa)
        digest_info = digest_info_sha384 + sha384_digest(c.signed_part);
    if (digest_info.is_empty()) {
        PBX_LOG(fac_tls, 4, "Unknown hash algorithm %x", format_arg_str(algorithm));
        return false;
    }
    // The whole PKCS#1 v1.5 block is checked, padding and DigestInfo
    // included: a block that merely ends in the digest is forgeable with a
    // small exponent.
    return rsa_verify_block(key.rsa_exponent, key.rsa_modulus, c.signature, digest_info, use_cache);
}

// RFC 5280 6.1.4 (k), (l), (n): may this certificate issue one that has
// intermediates_below CA certificates under it down to the leaf?
// A version-1 self-signed trust anchor predates extensions and is taken as
// a CA, as it always was.
bool may_issue(const x509_certificate& issuer, int intermediates_below, bool is_trust_anchor)
{
    const x509_constraints constraints = x509_read_constraints(issuer.extensions);
    if (!constraints.has_basic_constraints) {
        return is_trust_anchor && issuer.version == 1 && issuer.subject == issuer.issuer;
    }
    if (!constraints.is_ca)
        return false;
    if (constraints.has_key_usage && !constraints.key_cert_sign)
        return false;
    if (constraints.path_length >= 0 && intermediates_below > constraints.path_length)
        return false;
    return true;
}

str names_joined(const std::vector<str>& names)
{
    str joined;
    for (size_t i = 0; i < names.size(); i++) {
        if (i)
            joined.append_char(' ');
        joined.append(names[i]);
    }
    return joined;
}

} // namespace

int verify_certificate_chain(const str& kind, time_ms now, std::vector<str>& chain, int position, int depth)
{
    if (depth < 0 || size_t(depth) > chain.size() || chain.size() > max_chain_length)
        return -1;
    if (position < 0 || size_t(position) >= chain.size())
        return -1;

    const x509_certificate c(chain[size_t(position)]);
    if (now.seconds() > certificate_clock_set_seconds &&
        (now < asn1_time_to_ms(c.not_before) || now > asn1_time_to_ms(c.not_after))) {
        PBX_LOG(fac_tls, 4, "Certificate for %s expired: %s - %s", format_arg_str(names_joined(c.names)),
                format_arg_str(c.not_before), format_arg_str(c.not_after));
        return -1;
    }

    // RFC 5280 4.2: an extension marked critical that we do not process
    // refuses the certificate, whatever its place in the chain.
    const str unknown = x509_unknown_critical_extension(c.extensions);
    if (!unknown.is_empty()) {
        PBX_LOG(fac_tls, 4, "Certificate for %s has an unknown critical extension %x",
                format_arg_str(names_joined(c.names)), format_arg_str(unknown));
        return -1;
    }
    // The leaf must be meant for the side it stands for: a server's for
    // serverAuth, a client's for clientAuth (RFC 5280 4.2.1.12).
    if (depth == 0 && (kind == "server" || kind == "client") &&
        !x509_allows_purpose(c.extensions, kind == "server" ? x509_server_auth : x509_client_auth)) {
        PBX_LOG(fac_tls, 4, "Certificate for %s is not meant for TLS %s use", format_arg_str(names_joined(c.names)),
                format_arg_str(kind));
        return -1;
    }

    const str issuer_names = x509_name_values(c.issuer);

    // A trusted store entry ends the chain. The built-in root is never one:
    // its private key is public.
    if (certificate_exists(kind, issuer_names)) {
        const certificate anchor = get_certificate(kind, issuer_names, false);
        if (!anchor.chain.empty() && !is_builtin_root_certificate(anchor.chain.front())) {
            const x509_certificate anchor_leaf(anchor.chain.front());
            const bool pinned = anchor.chain.front() == chain[size_t(position)];
            if (!pinned && !may_issue(anchor_leaf, depth, true))
                return -1;
            return check_signature(c, key_of(anchor_leaf), true) ? 0 : -1;
        }
    }

    int issuer_position = -1;
    for (size_t i = 1; i < chain.size(); i++) {
        if (int(i) == position)
            continue;
        if (x509_name_values(x509_certificate(chain[i]).subject) == issuer_names) {
            issuer_position = int(i);
            break;
        }
    }
    if (issuer_position < 0) {
        const auto trusted = trusted_certificates().find(issuer_names.to_lower());
        if (trusted == trusted_certificates().end())
            return -1;
        // A trusted root (an operator's own authority in the folder certs)
        // ends the chain as a stored one does: appended, it would only be
        // found again as its own issuer until the depth ran out.
        const x509_certificate root(trusted->second);
        if (root.subject == root.issuer) {
            const bool pinned = trusted->second == chain[size_t(position)];
            if (!pinned && !may_issue(root, depth, true))
                return -1;
            return check_signature(c, key_of(root), true) ? 0 : -1;
        }
        chain.push_back(trusted->second);
        issuer_position = int(chain.size()) - 1;
    }

    const x509_certificate issuer(chain[size_t(issuer_position)]);
    if (!may_issue(issuer, depth, false))
        return -1;
    if (!check_signature(c, key_of(issuer), true))
        return -1;
    return verify_certificate_chain(kind, now, chain, issuer_position, depth + 1);
}

bool check_self_signature(const str& der)
{
    const x509_certificate c(der);
    return check_signature(c, key_of(c), false);
}

str find_chain_root(const std::vector<str>& chain, int position, int depth, str& root)
{
    if (depth < 0 || size_t(depth) > chain.size() || position < 0 || size_t(position) >= chain.size())
        return str();
    const x509_certificate c(chain[size_t(position)]);
    const str issuer_names = x509_name_values(c.issuer);
    const str subject_names = x509_name_values(c.subject);
    if (issuer_names == subject_names) {
        root = chain[size_t(position)];
        return issuer_names;
    }
    if (certificate_exists("server", issuer_names)) {
        const certificate stored = get_certificate("server", issuer_names, false);
        root = stored.chain.empty() ? str() : stored.chain.front();
        return issuer_names;
    }
    for (size_t i = 1; i < chain.size(); i++) {
        if (int(i) == position)
            continue;
        if (x509_name_values(x509_certificate(chain[i]).subject) == issuer_names)
            return find_chain_root(chain, int(i), depth + 1, root);
    }
    root = chain[size_t(position)];
    return issuer_names;
}

str chain_root_name(const certificate& cert, str& root)
{
    return find_chain_root(cert.chain, 0, 0, root);
}
