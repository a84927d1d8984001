#include "tls/x509.h"

#include <arpa/inet.h>

#include "core/calendar.h"
#include "tls/der.h"

const str oid_ec_public_key("\x2A\x86\x48\xCE\x3D\x02\x01", 7);
const str oid_prime256v1("\x2A\x86\x48\xCE\x3D\x03\x01\x07", 8);
const str oid_rsa_encryption("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01", 9);
const str oid_common_name("\x55\x04\x03", 3);
const str oid_organizational_unit("\x55\x04\x0B", 3);
const str oid_subject_alt_name("\x55\x1D\x11", 3);
const str oid_basic_constraints("\x55\x1D\x13", 3);
const str oid_key_usage("\x55\x1D\x0F", 3);
const str oid_extended_key_usage("\x55\x1D\x25", 3);
const str oid_any_extended_key_usage("\x55\x1D\x25\x00", 4);
const str x509_server_auth("\x2B\x06\x01\x05\x05\x07\x03\x01", 8);
const str x509_client_auth("\x2B\x06\x01\x05\x05\x07\x03\x02", 8);

x509_certificate::x509_certificate(const str& der)
{
    str input = der;
    str certificate = der_read(der_sequence, input);

    str tbs = der_read_element(der_sequence, certificate, signed_part);
    signature_algorithm = der_read(der_sequence, certificate);
    // The first content byte of a BIT STRING counts its unused bits; an RSA
    // signature keeps its own leading zero bytes, since the check needs it
    // at the modulus length.
    signature = der_read(der_bit_string, certificate).substr_from(1);

    if (tbs.at(0) == der_context_0) {
        str version_element = der_read(der_context_0, tbs);
        version = int(der_read(der_integer, version_element).at(0)) + 1;
    }
    serial = der_read(der_integer, tbs);
    der_read(der_sequence, tbs); // inner signature algorithm, same as the outer one
    issuer = der_read(der_sequence, tbs);
    str validity = der_read(der_sequence, tbs);
    not_before = der_read(der_utc_time, validity);
    not_after = der_read(der_utc_time, validity);
    subject = der_read(der_sequence, tbs);
    str key_info = der_read(der_sequence, tbs);
    extensions = der_read(der_context_3, tbs);

    str algorithm = der_read(der_sequence, key_info);
    str key = der_read(der_bit_string, key_info);
    key_algorithm = der_read(der_oid, algorithm);
    ec_curve = der_read(der_oid, algorithm);
    if (key_algorithm == oid_ec_public_key) {
        is_ec = true;
        ec_point = key.substr_from(2);
    } else {
        str rsa = der_read(der_sequence, key);
        rsa_modulus = der_strip_zeros(der_read(der_integer, rsa));
        rsa_exponent = der_strip_zeros(der_read(der_integer, rsa));
    }
    names = x509_names(subject, extensions);
}

namespace {

bool is_name_string_tag(int tag)
{
    return tag == der_utf8_string || tag == der_printable_string || tag == der_t61_string;
}

// Calls visit(oid, tag, value) for the first attribute of every RDN of a
// Name content, stopping at the first element that is not a SET.
template <typename Visit>
void for_each_first_attribute(const str& name, Visit visit)
{
    str rest = name;
    for (;;) {
        int tag = 0;
        str rdn = der_read_any(rest, tag);
        if (tag != der_set)
            return;
        str attribute = der_read(der_sequence, rdn);
        str oid = der_read(der_oid, attribute);
        int value_tag = 0;
        str value = der_read_any(attribute, value_tag);
        visit(oid, value_tag, value);
    }
}

// Calls visit(oid, critical, value) for every Extension until one reads
// empty.
template <typename Visit>
void for_each_extension(const str& extensions, Visit visit)
{
    str element = extensions;
    str list = der_read(der_sequence, element);
    for (;;) {
        str extension = der_read(der_sequence, list);
        if (extension.is_empty())
            return;
        str oid = der_read(der_oid, extension);
        bool critical = false;
        if (extension.at(0) == der_boolean)
            critical = der_read(der_boolean, extension).at(0) != 0;
        visit(oid, critical, der_read(der_octet_string, extension));
    }
}

// Calls visit(tag, content) for every GeneralName of a subjectAltName value.
template <typename Visit>
void for_each_general_name(const str& value, Visit visit)
{
    str element = value;
    str names = der_read(der_sequence, element);
    while (names.length() >= 2) {
        const int before = names.length();
        int tag = 0;
        str content = der_read_any(names, tag);
        // Only zero bytes left: nothing more can be read.
        if (names.length() == before)
            return;
        visit(tag, content);
    }
}

} // namespace

std::vector<str> x509_names(const str& subject, const str& extensions)
{
    std::vector<str> names;
    bool found_common_name = false;
    str unit;
    for_each_first_attribute(subject, [&](const str& oid, int tag, const str& value) {
        if (!is_name_string_tag(tag))
            return;
        if (oid == oid_common_name) {
            names.push_back(value);
            found_common_name = true;
        } else if (oid == oid_organizational_unit) {
            unit = value;
        }
    });
    if (!found_common_name && !unit.is_empty())
        names.push_back(unit);
    if (extensions.is_empty())
        return names;
    for_each_extension(extensions, [&](const str& oid, bool, const str& value) {
        if (oid != oid_subject_alt_name)
            return;
        for_each_general_name(value, [&](int, const str& content) { names.push_back(content); });
    });
    return names;
}

str x509_name_values(const str& name)
{
    str values;
    bool first = true;
    for_each_first_attribute(name, [&](const str& oid, int tag, const str& value) {
        if (!is_name_string_tag(tag) || (oid != oid_common_name && oid != oid_organizational_unit))
            return;
        if (!first)
            values.append_char('#');
        values.append(value);
        first = false;
    });
    return values;
}

str x509_common_name(const str& name)
{
    str printable_common_name;
    str other;
    for_each_first_attribute(name, [&](const str& oid, int tag, const str& value) {
        if (oid == oid_common_name && tag == der_printable_string)
            printable_common_name = value;
        else if (oid == oid_common_name && tag == der_utf8_string)
            other = value;
        else if (oid == oid_organizational_unit && is_name_string_tag(tag))
            other = value;
    });
    return printable_common_name.is_empty() ? other : printable_common_name;
}

str x509_first_name(const str& der)
{
    x509_certificate parsed(der);
    if (parsed.names.empty())
        return "???";
    return parsed.names.front();
}

bool x509_find_extension(const str& extensions, const str& oid, str& value, bool& critical)
{
    bool found = false;
    for_each_extension(extensions, [&](const str& id, bool is_critical, const str& content) {
        if (found || id != oid)
            return;
        found = true;
        critical = is_critical;
        value = content;
    });
    return found;
}

x509_constraints x509_read_constraints(const str& extensions)
{
    x509_constraints out;
    str value;
    bool critical = false;
    if (x509_find_extension(extensions, oid_basic_constraints, value, critical)) {
        out.has_basic_constraints = true;
        str element = value;
        str fields = der_read(der_sequence, element);
        if (fields.at(0) == der_boolean)
            out.is_ca = der_read(der_boolean, fields).at(0) != 0;
        if (fields.at(0) == der_integer) {
            const str length = der_read(der_integer, fields);
            // Anything longer than two bytes is a limit no chain reaches.
            if (length.length() > 2 || (length.at(0) & 0x80))
                out.path_length = length.at(0) & 0x80 ? 0 : 0xFFFF;
            else
                out.path_length = length.length() == 2 ? (length.at(0) << 8) | length.at(1) : length.at(0);
        }
    }
    if (x509_find_extension(extensions, oid_key_usage, value, critical)) {
        out.has_key_usage = true;
        str element = value;
        const str bits = der_read(der_bit_string, element);
        // bits.at(0) is the unused-bits count; keyCertSign is bit 5.
        out.key_cert_sign = (bits.at(1) & 0x04) != 0;
    }
    return out;
}

str x509_unknown_critical_extension(const str& extensions)
{
    str unknown;
    for_each_extension(extensions, [&](const str& oid, bool critical, const str&) {
        if (critical && unknown.is_empty() && oid != oid_basic_constraints && oid != oid_key_usage &&
            oid != oid_subject_alt_name && oid != oid_extended_key_usage)
            unknown = oid;
    });
    return unknown;
}

bool x509_allows_purpose(const str& extensions, const str& purpose)
{
    str value;
    bool critical = false;
    if (!x509_find_extension(extensions, oid_extended_key_usage, value, critical))
        return true;
    str element = value;
    str purposes = der_read(der_sequence, element);
    for (;;) {
        const str oid = der_read(der_oid, purposes);
        if (oid.is_empty())
            return false;
        if (oid == purpose || oid == oid_any_extended_key_usage)
            return true;
    }
}

std::vector<str> x509_reference_names(const str& subject, const str& extensions)
{
    std::vector<str> names;
    str value;
    bool critical = false;
    if (x509_find_extension(extensions, oid_subject_alt_name, value, critical)) {
        for_each_general_name(value, [&](int tag, const str& content) {
            if (tag == der_dns_name)
                names.push_back(content);
        });
    }
    if (!names.empty())
        return names;
    for_each_first_attribute(subject, [&](const str& oid, int tag, const str& content) {
        if (oid == oid_common_name && (is_name_string_tag(tag) || tag == der_ia5_string))
            names.push_back(content);
    });
    return names;
}

namespace {

str without_trailing_dot(const str& name)
{
    if (name.length() > 1 && name.at(name.length() - 1) == '.')
        return name.left(name.length() - 1);
    return name;
}

int count_char(const str& text, char c)
{
    int n = 0;
    for (int i = 0; i < text.length(); i++)
        n += text.at(i) == uint8_t(c);
    return n;
}

// The raw 4 or 16 bytes of an address literal; empty for a name.
str address_bytes(const str& host)
{
    str text = host;
    if (text.at(0) == '[' && text.at(text.length() - 1) == ']')
        text = text.substr(1, text.length() - 2);
    const str c_text = text + nul_str;
    unsigned char buffer[16];
    if (inet_pton(AF_INET, c_text.data(), buffer) == 1)
        return str(buffer, 4);
    if (inet_pton(AF_INET6, c_text.data(), buffer) == 1)
        return str(buffer, 16);
    return str();
}

} // namespace

bool certificate_name_matches(const str& presented, const str& host_name)
{
    const str name = without_trailing_dot(presented);
    const str host = without_trailing_dot(host_name);
    if (host.is_empty() || name.is_empty() || host.contains_char('*'))
        return false;
    if (name.equals_nocase(host))
        return true;
    if (name.length() < 2 || name.at(0) != '*' || name.at(1) != '.')
        return false;
    // "*.com" would cover a whole top-level domain.
    const str parent = name.substr_from(2);
    if (count_char(parent, '.') < 1 || parent.contains_char('*'))
        return false;
    const int dot = host.find_char('.');
    if (dot <= 0)
        return false;
    return host.substr_from(dot + 1).equals_nocase(parent);
}

bool x509_host_matches(const str& subject, const str& extensions, const str& host)
{
    const str address = address_bytes(host);
    if (!address.is_empty()) {
        bool matched = false;
        str value;
        bool critical = false;
        if (x509_find_extension(extensions, oid_subject_alt_name, value, critical)) {
            for_each_general_name(value, [&](int tag, const str& content) {
                if (tag == der_ip_address && content == address)
                    matched = true;
            });
        }
        return matched;
    }
    for (const str& name : x509_reference_names(subject, extensions)) {
        if (certificate_name_matches(name, host))
            return true;
    }
    return false;
}

namespace {

// The decimal value of n digits at the position; -1 when one is not a digit.
int digits_at(const str& text, int position, int n)
{
    int value = 0;
    for (int i = 0; i < n; i++) {
        const unsigned char c = text.at(position + i);
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

time_ms asn1_time_to_ms(const str& text)
{
    int year = 0;
    int position = 0;
    if (text.length() >= 15) {
        year = digits_at(text, 0, 4);
        position = 4;
    } else {
        year = digits_at(text, 0, 2);
        if (year >= 0)
            year += year < 50 ? 2000 : 1900;
        position = 2;
    }
    const int month = digits_at(text, position, 2);
    const int day = digits_at(text, position + 2, 2);
    const int hour = digits_at(text, position + 4, 2);
    const int minute = digits_at(text, position + 6, 2);
    const int second = digits_at(text, position + 8, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0)
        return time_ms();
    int64_t seconds = 0;
    if (!utc_seconds_from_civil(year, month, day, hour, minute, second, seconds) || seconds < 0)
        return time_ms();
    return time_ms(uint64_t(seconds) * 1000);
}
