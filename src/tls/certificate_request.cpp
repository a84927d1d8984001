#include "tls/certificate_request.h"

#include "crypto/hash.h"
#include "crypto/rsa.h"
#include "tls/certificate.h"
#include "tls/der.h"

const char csr_default_country[] = "US";
const char csr_default_state[] = "Massachusetts";
const char csr_default_locality[] = "Boston";
const char csr_default_organization[] = "PBX Operator";
const char csr_default_email[] = "admin@localhost";

namespace {

const str oid_country("\x55\x04\x06", 3);
const str oid_state("\x55\x04\x08", 3);
const str oid_locality("\x55\x04\x07", 3);
const str oid_organization("\x55\x04\x0A", 3);
const str oid_common_name_attribute("\x55\x04\x03", 3);
const str oid_email_address("\x2A\x86\x48\x86\xF7\x0D\x01\x09\x01", 9);
const str oid_extension_request("\x2A\x86\x48\x86\xF7\x0D\x01\x09\x0E", 9);
const str oid_subject_alt_name_ext("\x55\x1D\x11", 3);

const str rsa_encryption_algorithm("\x30\x0D\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01\x05\x00", 15);
const str sha256_rsa_algorithm("\x30\x0D\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x01\x0B\x05\x00", 15);
const str sha256_digest_info("\x30\x31\x30\x0D\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x05\x00\x04\x20", 19);

// One RDN: a SET of one AttributeTypeAndValue with a UTF8String value.
str relative_name(const str& oid, const str& value)
{
    return der_encode(der_set, der_encode(der_sequence, der_encode(der_oid, oid) + der_encode(der_utf8_string, value)));
}

} // namespace

str map_get_or_default(const std::map<str, str>& map, const str& key, const str& default_value)
{
    const auto found = map.find(key);
    return found == map.end() ? default_value : found->second;
}

str create_certificate_request(const certificate& key, const std::vector<str>& names,
                               const std::map<str, str>& attributes)
{
    if (names.empty())
        return str();

    str subject;
    subject.append(relative_name(oid_country, map_get_or_default(attributes, "C", csr_default_country)));
    subject.append(relative_name(oid_state, map_get_or_default(attributes, "ST", csr_default_state)));
    subject.append(relative_name(oid_locality, map_get_or_default(attributes, "L", csr_default_locality)));
    subject.append(relative_name(oid_organization, map_get_or_default(attributes, "O", csr_default_organization)));
    subject.append(relative_name(oid_common_name_attribute, names.front()));
    subject.append(relative_name(oid_email_address, map_get_or_default(attributes, "emailAddress", csr_default_email)));

    // The modulus always gets a 0x00 byte so it reads as positive; the
    // exponent is written as it is.
    const str rsa_public_key =
        der_encode(der_sequence, der_encode(der_integer, nul_str + key.rsa_n) + der_encode(der_integer, key.rsa_e));
    const str key_info = der_encode(der_sequence, rsa_encryption_algorithm +
                                                      der_encode(der_bit_string, nul_str + rsa_public_key));

    str general_names;
    for (const str& name : names)
        general_names.append(der_encode(der_dns_name, name));
    const str extension = der_encode(der_sequence, der_encode(der_oid, oid_subject_alt_name_ext) +
                                                       der_encode(der_octet_string, der_encode(der_sequence, general_names)));
    const str attribute = der_encode(
        der_sequence, der_encode(der_oid, oid_extension_request) +
                          der_encode(der_set, der_encode(der_sequence, extension)));

    const str request_info = der_encode(der_sequence, str("\x02\x01\x00", 3) + der_encode(der_sequence, subject) +
                                                          key_info + der_encode(der_context_0, attribute));

    rsa_key signer;
    signer.set_private_key(key.rsa_d, key.rsa_e, key.rsa_n, key.rsa_p, key.rsa_q);
    const str signature = signer.sign(sha256_digest(request_info), sha256_digest_info);

    return der_encode(der_sequence,
                      request_info + sha256_rsa_algorithm + der_encode(der_bit_string, nul_str + signature));
}
