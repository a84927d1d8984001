#include "services/ldap/ldap_controls.h"

#include "services/ldap/ber.h"

const char* const ldap_paged_results_oid = "1.2.840.113556.1.4.319";

namespace {

constexpr int operation_search = 3;

// realSearchControlValue ::= SEQUENCE { size INTEGER, cookie OCTET STRING }
bool read_paging_value(const str& value, ldap_paging& paging)
{
    str rest = value;
    unsigned char tag = 0;
    str sequence, size, cookie;
    if (!ber_read_tlv(rest, tag, sequence) || tag != 0x30)
        return false;
    unsigned char size_tag = 0, cookie_tag = 0;
    if (!ber_read_tlv(sequence, size_tag, size) || size_tag != 0x02 || size.is_empty() || (size.at(0) & 0x80) ||
        !ber_read_tlv(sequence, cookie_tag, cookie) || cookie_tag != 0x04)
        return false;
    paging.asked = true;
    paging.page_size = ldap_integer_value(size);
    // A size beyond four bytes reads as 0 above, which would end the
    // search: it asks for everything in one page.
    if (size.length() > 4)
        paging.page_size = INT32_MAX;
    paging.cookie = cookie;
    return true;
}

} // namespace

int64_t ldap_integer_value(const str& bytes)
{
    if (bytes.is_empty() || bytes.length() > 4 || (bytes.at(0) & 0x80))
        return 0;
    int64_t v = 0;
    for (int i = 0; i < bytes.length(); i++)
        v = (v << 8) | bytes.at(i);
    return v;
}

str ldap_integer_bytes(int64_t n)
{
    str out;
    do {
        out = str(char(n & 0xff), 1) + out;
        n >>= 8;
    } while (n > 0);
    // A high bit would read as negative.
    if (out.at(0) & 0x80)
        out = str(char(0), 1) + out;
    return out;
}

ldap_request_controls ldap_read_controls(const str& rest, int operation)
{
    ldap_request_controls out;
    if (rest.is_empty())
        return out;
    str after = rest;
    unsigned char tag = 0;
    str list;
    if (!ber_read_tlv(after, tag, list) || tag != 0xa0) {
        out.malformed = true;
        return out;
    }
    unsigned char control_tag = 0;
    str control;
    while (!list.is_empty()) {
        if (!ber_read_tlv(list, control_tag, control) || control_tag != 0x30) {
            out.malformed = true;
            return out;
        }
        // Control ::= SEQUENCE { controlType, criticality BOOLEAN DEFAULT
        // FALSE, controlValue OCTET STRING OPTIONAL }
        unsigned char t = 0;
        str type, element, value;
        bool critical = false, has_value = false;
        if (!ber_read_tlv(control, t, type) || t != 0x04) {
            out.malformed = true;
            return out;
        }
        while (!control.is_empty()) {
            if (!ber_read_tlv(control, t, element)) {
                out.malformed = true;
                return out;
            }
            if (t == 0x01 && !has_value)
                critical = element.length() == 1 && element.at(0) != 0;
            else if (t == 0x04 && !has_value) {
                value = element;
                has_value = true;
            } else {
                out.malformed = true;
                return out;
            }
        }
        if (type == ldap_paged_results_oid && operation == operation_search) {
            if (!read_paging_value(value, out.paging)) {
                out.malformed = true;
                return out;
            }
            continue;
        }
        if (critical && !out.refused) {
            out.refused = true;
            out.refused_type = type;
        }
    }
    return out;
}

str ldap_paging_response_controls(int64_t size, const str& cookie)
{
    const str value = ber_tlv(0x30, ber_tlv(0x02, ldap_integer_bytes(size)) + ber_tlv(0x04, cookie));
    const str control = ber_tlv(0x30, ber_tlv(0x04, str(ldap_paged_results_oid)) + ber_tlv(0x04, value));
    return ber_tlv(0xa0, control);
}
