#include "core/ip_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <cstdio>
#include <cstring>

#include "core/decimal_text.h"

const str ipv4_any(str('\0', 4));
const str ipv6_any(str('\0', 16));

namespace {

// Bytes 0 to 3, a missing byte reading as 0.
struct octets {
    uint8_t b[4] = {0, 0, 0, 0};
    explicit octets(const str& bytes)
    {
        int n = bytes.length() < 4 ? bytes.length() : 4;
        for (int i = 0; i < n; i++)
            b[i] = bytes.at(i);
    }
};

int hex_digit_value(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 0;
}

// Groups are collected in a window of the last four characters; each ":"
// turns the window into two bytes. "::" marks where the missing zero groups
// go.
str parse_ipv6(const str& text)
{
    unsigned char window[4] = {'0', '0', '0', '0'};
    str out;
    int colons = 0;
    int insert_after = 0;
    unsigned char prev = 0;
    auto flush = [&] {
        unsigned char pair[2] = {
            static_cast<unsigned char>(hex_digit_value(window[0]) << 4 | hex_digit_value(window[1])),
            static_cast<unsigned char>(hex_digit_value(window[2]) << 4 | hex_digit_value(window[3])),
        };
        out.append_bytes(pair, 2);
        std::memset(window, '0', 4);
    };
    int len = text.length();
    for (int i = 0; i < len; i++) {
        unsigned char c = text.at(i);
        if (c == ':') {
            flush();
            if (prev == ':')
                insert_after = colons;
            colons++;
        } else {
            std::memmove(window, window + 1, 3);
            window[3] = c;
        }
        prev = c;
    }
    flush();
    if (out.length() < 16) {
        // The insertion point never lies past the groups collected.
        int at = 2 * (insert_after + 1);
        str filled = out.left(at);
        filled.append(str('\0', 16 - out.length()));
        filled.append(out.substr_from(at));
        return filled;
    }
    return out;
}

str parse_ipv4(const str& text)
{
    unsigned char bytes[4];
    for (int i = 0; i < 4; i++)
        bytes[i] = static_cast<unsigned char>(text.field(i, '.').to_int() & 0xFF);
    return str(bytes, 4);
}

void append_group(str& out, unsigned group)
{
    static const char digits[] = "0123456789abcdef";
    char buf[4];
    int n = 0;
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
        unsigned d = (group >> shift) & 15;
        if (d == 0 && !started && shift != 0)
            continue;
        started = true;
        buf[n++] = digits[d];
    }
    out.append_bytes(buf, n);
}

void append_groups(str& out, const unsigned* groups, int from, int to)
{
    for (int i = from; i < to; i++) {
        if (i > from)
            out.append_char(':');
        append_group(out, groups[i]);
    }
}

void append_ipv6(str& out, const str& bytes)
{
    unsigned groups[8];
    for (int i = 0; i < 8; i++)
        groups[i] = unsigned(bytes.at(2 * i)) << 8 | bytes.at(2 * i + 1);
    // The longest run of zero groups (the first of equal ones) becomes "::".
    int best_start = -1, best_length = 0;
    for (int i = 0; i < 8;) {
        if (groups[i] != 0) {
            i++;
            continue;
        }
        int j = i;
        while (j < 8 && groups[j] == 0)
            j++;
        if (j - i > best_length) {
            best_start = i;
            best_length = j - i;
        }
        i = j;
    }
    if (best_start < 0) {
        append_groups(out, groups, 0, 8);
        return;
    }
    append_groups(out, groups, 0, best_start);
    out.append_bytes("::", 2);
    append_groups(out, groups, best_start + best_length, 8);
}

// "%d.%d.%d.%d" of the four bytes. Written by hand: an address is printed
// into every registration key and every Via, and the formatter costs more
// than the digits.
void append_dotted(str& out, const str& bytes)
{
    octets o(bytes);
    char buf[16];
    int n = 0;
    for (int i = 0; i < 4; i++) {
        if (i > 0)
            buf[n++] = '.';
        n += write_decimal(buf + n, o.b[i]);
    }
    out.append_bytes(buf, n);
}

// Four groups of one to three decimal digits, nothing else: the form of
// nearly every address read (Via, candidate lines), taken over the bytes.
// What parse_ipv4 would give for it.
bool read_dotted_quad(const str& text, unsigned char out[4])
{
    const int len = text.length();
    if (len < 7 || len > 15)
        return false;
    int group = 0, digits = 0;
    unsigned value = 0;
    for (int i = 0; i <= len; i++) {
        const unsigned char c = i < len ? text.at(i) : '.';
        if (c == '.') {
            if (digits == 0 || group == 4)
                return false;
            out[group++] = static_cast<unsigned char>(value & 0xFF);
            digits = 0;
            value = 0;
        } else if (c >= '0' && c <= '9' && digits < 3) {
            value = value * 10 + unsigned(c - '0');
            digits++;
        } else {
            return false;
        }
    }
    return group == 4;
}

} // namespace

str parse_ip(const str& text)
{
    unsigned char quad[4];
    if (read_dotted_quad(text, quad))
        return str(quad, 4);
    // Unwrapped in a loop, not by recursion: the text may come from a peer.
    str t = text;
    while (t.length() > 2 && t.at(0) == '[' && t.at(t.length() - 1) == ']')
        t = t.substr(1, t.length() - 2);
    int len = t.length();
    for (int i = 0; i < len; i++) {
        unsigned char c = t.at(i);
        if (c == ':')
            return parse_ipv6(t);
        if (c == '.')
            break;
    }
    return parse_ipv4(t);
}

bool is_address_literal(const str& text)
{
    str t = text;
    if (t.length() > 2 && t.at(0) == '[' && t.at(t.length() - 1) == ']')
        t = t.substr(1, t.length() - 2);
    if (t.is_empty() || t.length() > 45)
        return false;
    if (t.find_char(':') < 0)
        return is_ipv4_text(t) && t.trim(str(" \t")).length() == t.length();
    // parse_ip reads groups of hexadecimal digits only: an embedded dotted
    // IPv4 tail ("::ffff:192.0.2.1") would come out wrong.
    if (t.find_char('.') >= 0)
        return false;
    char buffer[46];
    std::memcpy(buffer, t.data(), size_t(t.length()));
    buffer[t.length()] = 0;
    in6_addr out;
    return inet_pton(AF_INET6, buffer, &out) == 1;
}

bool is_ipv4_text(const str& text)
{
    for (int i = 0; i < 4; i++) {
        str f = text.field(i, '.');
        if (!f.is_integer())
            return false;
        int v = f.to_int();
        if (v < 0 || v > 255)
            return false;
    }
    return text.field(4, '.').is_empty();
}

str ip_to_string(const str& address_bytes, bool bracket)
{
    str out;
    if (address_bytes.length() == 4) {
        append_dotted(out, address_bytes);
    } else if (address_bytes.length() == 16) {
        if (bracket)
            out.append_char('[');
        append_ipv6(out, address_bytes);
        if (bracket)
            out.append_char(']');
    } else {
        out.append_bytes("0.0.0.0", 7);
    }
    return out;
}

// Built directly rather than through format("%s:%d"): addresses are printed
// in many log lines.
str ip_address::to_string() const
{
    str out;
    out.reserve(48);
    append_to(out);
    return out;
}

void ip_address::append_to(str& out) const
{
    if (ip.length() == 16) {
        out.append_char('[');
        append_ipv6(out, ip);
        out.append_char(']');
    } else if (ip.length() == 4) {
        append_dotted(out, ip);
    } else {
        out.append_bytes("0.0.0.0", 7);
    }
    out.append_char(':');
    char buf[12];
    out.append_bytes(buf, write_decimal(buf, port));
}

void ip_address::to_sockaddr_in(sockaddr_in& out) const
{
    std::memset(&out, 0, sizeof out);
    out.sin_family = AF_INET;
    out.sin_port = htons(static_cast<uint16_t>(port));
    octets o(ip);
    uint32_t a = uint32_t(o.b[0]) << 24 | uint32_t(o.b[1]) << 16 | uint32_t(o.b[2]) << 8 | o.b[3];
    out.sin_addr.s_addr = htonl(a);
}

void ip_address::to_sockaddr_in6(sockaddr_in6& out) const
{
    std::memset(&out, 0, sizeof out);
    out.sin6_family = AF_INET6;
    out.sin6_port = htons(static_cast<uint16_t>(port));
    if (ip.length() == 16)
        for (int i = 0; i < 16; i++)
            out.sin6_addr.s6_addr[i] = ip.at(i);
}

bool is_private_ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    if (a == 10)
        return true;
    if (a == 172 && b >= 16 && b <= 31)
        return true;
    if (a == 192 && b == 168)
        return true;
    if (a == 169 && b == 254)
        return true;
    if (a == 0 && b == 0 && c == 0 && d == 0)
        return true;
    return a == 255 && b == 255 && c == 255 && d == 255;
}

bool is_private_ip(const str& address_bytes)
{
    octets o(address_bytes);
    return is_private_ipv4(o.b[0], o.b[1], o.b[2], o.b[3]);
}

bool is_public_ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    if (a == 10)
        return false;
    if (a == 172 && b >= 16 && b <= 31)
        return false;
    if (a == 192 && b == 168)
        return false;
    if (a == 0 && b == 0 && c == 0 && d == 0)
        return false;
    if (a == 255 && b == 255 && c == 255 && d == 255)
        return false;
    return !(a == 127 && b == 0 && c == 0 && d == 1);
}

bool is_public_ip(const str& address_bytes)
{
    octets o(address_bytes);
    return is_public_ipv4(o.b[0], o.b[1], o.b[2], o.b[3]);
}

bool is_link_local_ipv4(uint8_t a, uint8_t b, uint8_t, uint8_t)
{
    return a == 169 && b == 254;
}
