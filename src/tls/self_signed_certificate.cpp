#include "tls/self_signed_certificate.h"

#include <cstdio>
#include <ctime>

#include "core/codec.h"
#include "core/format.h"
#include "core/random.h"
#include "crypto/big_integer.h"
#include "crypto/hash.h"
#include "crypto/p256.h"
#include "crypto/rsa.h"
#include "tls/der.h"
#include "tls/tls_suites.h"
#include "tls/x509.h"

namespace {

const str oid_subject_key_identifier("\x55\x1D\x0E", 3);
const str oid_extended_key_usage_ext("\x55\x1D\x25", 3);
const str oid_sha256_rsa("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x0B", 9);
const str oid_ecdsa_sha256("\x2A\x86\x48\xCE\x3D\x04\x03\x02", 8);
const str der_null_element("\x05\x00", 2);

// An INTEGER of a non-negative value: minimal, with a 00 byte where the
// top bit would make it negative.
str positive_integer(const big_integer& value)
{
    str bytes = value.to_bytes(1);
    if (bytes.at(0) & 0x80)
        bytes = nul_str + bytes;
    return der_encode(der_integer, bytes);
}

// RFC 5280 4.1.2.5: UTCTime through 2049, GeneralizedTime after.
str validity_time(int64_t seconds)
{
    const time_t t = time_t(seconds);
    struct tm parts {};
    gmtime_r(&t, &parts);
    const int year = parts.tm_year + 1900;
    char text[32];
    if (year < 2050) {
        snprintf(text, sizeof text, "%02d%02d%02d%02d%02d%02dZ", year % 100, parts.tm_mon + 1, parts.tm_mday,
                 parts.tm_hour, parts.tm_min, parts.tm_sec);
        return der_encode(der_utc_time, str(text));
    }
    snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02dZ", year, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
             parts.tm_min, parts.tm_sec);
    return der_encode(der_generalized_time, str(text));
}

str extension(const str& oid, bool critical, const str& value)
{
    str content = der_encode(der_oid, oid);
    if (critical)
        content.append(der_encode(der_boolean, str("\xFF", 1)));
    content.append(der_encode(der_octet_string, value));
    return der_encode(der_sequence, content);
}

// Everything of the certificate but the signature, for the public key
// (SubjectPublicKeyInfo) and the signature algorithm given.
str to_be_signed(const self_signed_request& request, const str& key_info, const str& public_key_bits,
                 const str& algorithm)
{
    const int64_t now = request.now != 0 ? request.now : int64_t(time(nullptr));
    // A positive serial of up to 20 bytes that no other certificate of the
    // installation shares (RFC 5280 4.1.2.2).
    str serial;
    unsigned char* serial_bytes = serial.writable(16);
    random_fill(serial_bytes, 16);
    serial_bytes[0] = static_cast<unsigned char>((serial_bytes[0] & 0x7F) | 0x40);

    const str name = der_encode(
        der_sequence, der_encode(der_set, der_encode(der_sequence, der_encode(der_oid, oid_common_name) +
                                                                       der_encode(der_utf8_string,
                                                                                  request.common_name))));
    const str validity = der_encode(der_sequence, validity_time(now - 86400) +
                                                      validity_time(now + int64_t(request.valid_days) * 86400));

    str extensions;
    if (request.authority) {
        extensions.append(extension(oid_basic_constraints, true,
                                    der_encode(der_sequence, der_encode(der_boolean, str("\xFF", 1)))));
        // digitalSignature and keyCertSign.
        extensions.append(extension(oid_key_usage, true, der_encode(der_bit_string, str("\x02\x84", 2))));
    } else {
        extensions.append(extension(oid_basic_constraints, true, der_encode(der_sequence, str())));
        // digitalSignature, nonRepudiation, keyEncipherment, dataEncipherment.
        extensions.append(extension(oid_key_usage, true, der_encode(der_bit_string, str("\x04\xF0", 2))));
        extensions.append(extension(oid_extended_key_usage_ext, false,
                                    der_encode(der_sequence, der_encode(der_oid, x509_server_auth) +
                                                                 der_encode(der_oid, x509_client_auth))));
    }
    str names;
    for (const str& dns : request.dns_names)
        names.append(der_encode(der_dns_name, dns));
    for (const str& ip : request.ip_addresses)
        if (ip.length() == 4 || ip.length() == 16)
            names.append(der_encode(der_ip_address, ip));
    if (!names.is_empty())
        extensions.append(extension(oid_subject_alt_name, false, der_encode(der_sequence, names)));
    // RFC 5280 4.2.1.2, method (1).
    extensions.append(
        extension(oid_subject_key_identifier, false, der_encode(der_octet_string, sha1_digest(public_key_bits))));

    return der_encode(der_sequence, str("\xA0\x03\x02\x01\x02", 5) + der_encode(der_integer, serial) + algorithm +
                                        name + validity + name + key_info +
                                        der_encode(der_context_3, der_encode(der_sequence, extensions)));
}

str signed_certificate(const str& tbs, const str& algorithm, const str& signature)
{
    return der_encode(der_sequence, tbs + algorithm + der_encode(der_bit_string, nul_str + signature));
}

} // namespace

str pem_encode(const str& der, const char* label)
{
    str out = format("-----BEGIN %s-----\r\n", format_arg_cstr(label));
    out.append(base64_encode(der, 16));
    out.append(format("\r\n-----END %s-----\r\n", format_arg_cstr(label)));
    return out;
}

bool make_self_signed_rsa(const self_signed_request& request, str& certificate_pem, str& key_pem)
{
    certificate_pem = key_pem = str();
    rsa_key key;
    if (!rsa_generate_key(2048, key))
        return false;
    const str public_key = der_encode(der_sequence, positive_integer(key.modulus) +
                                                        positive_integer(key.public_exponent));
    const str key_info = der_encode(
        der_sequence, der_encode(der_sequence, der_encode(der_oid, oid_rsa_encryption) + der_null_element) +
                          der_encode(der_bit_string, nul_str + public_key));
    const str algorithm = der_encode(der_sequence, der_encode(der_oid, oid_sha256_rsa) + der_null_element);
    const str tbs = to_be_signed(request, key_info, public_key, algorithm);
    const str signature = key.sign(sha256_digest(tbs), digest_info_sha256);
    if (signature.is_empty())
        return false;
    // RFC 8017 A.1.2.
    const big_integer one = big_integer_one;
    const str private_key = der_encode(
        der_sequence, str("\x02\x01\x00", 3) + positive_integer(key.modulus) + positive_integer(key.public_exponent) +
                          positive_integer(key.private_exponent) + positive_integer(key.prime_p) +
                          positive_integer(key.prime_q) + positive_integer(key.private_exponent % (key.prime_p - one)) +
                          positive_integer(key.private_exponent % (key.prime_q - one)) +
                          positive_integer(big_integer::mod_inverse(key.prime_q, key.prime_p)));
    certificate_pem = pem_encode(signed_certificate(tbs, algorithm, signature), "CERTIFICATE");
    key_pem = pem_encode(private_key, "RSA PRIVATE KEY");
    return true;
}

bool make_self_signed_ec(const self_signed_request& request, str& certificate_pem, str& key_pem)
{
    certificate_pem = key_pem = str();
    p256_key key;
    if (!key.generate())
        return false;
    key.signing_key = key.private_key;
    const str point = key.public_key_bytes();
    const str curve = der_encode(der_oid, oid_prime256v1);
    const str key_info = der_encode(der_sequence,
                                    der_encode(der_sequence, der_encode(der_oid, oid_ec_public_key) + curve) +
                                        der_encode(der_bit_string, nul_str + point));
    const str algorithm = der_encode(der_sequence, der_encode(der_oid, oid_ecdsa_sha256));
    const str tbs = to_be_signed(request, key_info, point, algorithm);
    const str signature = ecdsa_sign(key, sha256_digest(tbs));
    if (signature.is_empty())
        return false;
    // RFC 5915 3.
    const str private_key =
        der_encode(der_sequence, str("\x02\x01\x01", 3) + der_encode(der_octet_string, key.private_key.to_bytes(32)) +
                                     der_encode(der_context_0, curve) +
                                     der_encode(0xA1, der_encode(der_bit_string, nul_str + point)));
    certificate_pem = pem_encode(signed_certificate(tbs, algorithm, signature), "CERTIFICATE");
    key_pem = pem_encode(private_key, "EC PRIVATE KEY");
    return true;
}
