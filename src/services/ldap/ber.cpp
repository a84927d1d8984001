#include "services/ldap/ber.h"

ber_status ber_take(str& buffer, unsigned char& tag, str& value, int64_t max_length)
{
    const int have = buffer.length();
    if (have < 2)
        return ber_status::incomplete;
    const unsigned char first = buffer.at(1);
    int header = 2;
    uint64_t length = first;
    if (first >= 0x80) {
        const int count = first & 0x7f;
        // The indefinite form (0x80) has no place in LDAP (RFC 4511 5.1),
        // and a length beyond four bytes exceeds any message we take.
        if (count == 0 || count > 4)
            return ber_status::invalid;
        header = 2 + count;
        if (have < header)
            return ber_status::incomplete;
        length = 0;
        for (int i = 0; i < count; i++)
            length = (length << 8) | buffer.at(2 + i);
    }
    if (length > uint64_t(max_length) || length > uint64_t(INT32_MAX - header))
        return ber_status::invalid;
    if (uint64_t(have) < uint64_t(header) + length)
        return ber_status::incomplete;
    tag = buffer.at(0);
    value = buffer.substr(header, int(length));
    buffer = buffer.substr_from(header + int(length));
    return ber_status::complete;
}

bool ber_read_tlv(str& buffer, unsigned char& tag, str& value)
{
    return ber_take(buffer, tag, value, INT32_MAX) == ber_status::complete;
}

str ber_tlv(unsigned char tag, const str& value)
{
    const uint32_t n = uint32_t(value.length());
    str out;
    out.reserve(value.length() + 6);
    out.append_char(char(tag));
    if (n < 128) {
        out.append_char(char(n));
    } else if (n < 256) {
        out.append_char(char(0x81));
        out.append_char(char(n));
    } else if (n <= 65535) {
        out.append_char(char(0x82));
        out.append_char(char(n >> 8));
        out.append_char(char(n & 0xff));
    } else {
        out.append_char(char(0x84));
        out.append_char(char(n >> 24));
        out.append_char(char((n >> 16) & 0xff));
        out.append_char(char((n >> 8) & 0xff));
        out.append_char(char(n & 0xff));
    }
    out.append(value);
    return out;
}
