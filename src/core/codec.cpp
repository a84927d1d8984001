#include "core/codec.h"

#include <cstring>

#include "core/format.h"
#include "core/clock.h"

str hex_encode(const str& bytes, bool upper)
{
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    int len = bytes.length();
    str out;
    if (len == 0)
        return out;
    unsigned char* p = out.writable(2 * len);
    for (int i = 0; i < len; i++) {
        unsigned char b = bytes.at(i);
        p[2 * i] = static_cast<unsigned char>(digits[b >> 4]);
        p[2 * i + 1] = static_cast<unsigned char>(digits[b & 15]);
    }
    return out;
}

// ---- decoders and integer packing ------------------------------------

int hex_digit_value(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return int(c - '0');
    if (c >= 'a' && c <= 'f')
        return int(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return int(c - 'A' + 10);
    return -1;
}

str hex_decode(const str& text)
{
    int pairs = text.length() / 2;
    if (pairs == 0)
        return str();
    const unsigned char* in = text.bytes();
    str out;
    out.reserve(pairs);
    for (int i = 0; i < pairs; i++) {
        int hi = hex_digit_value(in[2 * i]);
        int lo = hex_digit_value(in[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return str();
        out.append_char(char(hi * 16 + lo));
    }
    return out;
}

uint32_t str::hex_to_uint() const
{
    uint32_t value = 0;
    const unsigned char* p = bytes();
    for (int i = 0; i < length(); i++) {
        int d = hex_digit_value(p[i]);
        if (d < 0)
            return 0;
        value = value * 16 + uint32_t(d);
    }
    return value;
}

str uint_to_hex(uint32_t value, int width)
{
    static const char digits[] = "0123456789ABCDEF";
    char buf[16 + 8];
    int n = 0;
    bool started = false;
    for (int shift = 28; shift >= 0; shift -= 4) {
        unsigned d = (value >> shift) & 15;
        if (d != 0 || started || shift == 0) {
            buf[n++] = digits[d];
            started = true;
        }
    }
    if (width <= 0)
        return str(reinterpret_cast<const unsigned char*>(buf), n);
    // Behind sixteen zeros, keep the last width characters.
    char padded[16 + 8];
    std::memset(padded, '0', 16);
    std::memcpy(padded + 16, buf, size_t(n));
    int total = 16 + n;
    if (width > total)
        width = total;
    return str(reinterpret_cast<const unsigned char*>(padded + total - width), width);
}

static const char base64_alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int64_t base64_encoded_length(int n, int groups_per_line)
{
    if (n <= 0)
        return 0;
    const int64_t groups = (int64_t(n) + 2) / 3;
    // A break comes before a group whenever groups_per_line stand on the
    // line: before the first one alone for 0, never for fewer.
    int64_t breaks = 0;
    if (groups_per_line == 0)
        breaks = 1;
    else if (groups_per_line > 0)
        breaks = (groups - 1) / groups_per_line;
    return groups * 4 + breaks * 2;
}

unsigned char* base64_encode_to(unsigned char* at, const unsigned char* in, int n, int groups_per_line)
{
    int on_line = 0;
    for (int i = 0; i < n; i += 3) {
        if (on_line == groups_per_line) {
            *at++ = '\r';
            *at++ = '\n';
            on_line = 0;
        }
        uint32_t v = uint32_t(in[i]) << 16;
        const int left = n - i;
        if (left > 1)
            v |= uint32_t(in[i + 1]) << 8;
        if (left > 2)
            v |= in[i + 2];
        *at++ = static_cast<unsigned char>(base64_alphabet[(v >> 18) & 63]);
        *at++ = static_cast<unsigned char>(base64_alphabet[(v >> 12) & 63]);
        *at++ = static_cast<unsigned char>(left > 1 ? base64_alphabet[(v >> 6) & 63] : '=');
        *at++ = static_cast<unsigned char>(left > 2 ? base64_alphabet[v & 63] : '=');
        on_line++;
    }
    return at;
}

str base64_encode(const str& bytes, int groups_per_line)
{
    const int n = bytes.length();
    if (n == 0)
        return str();
    // Written through one pointer into a block of its exact size.
    str out;
    base64_encode_to(out.writable(int(base64_encoded_length(n, groups_per_line))), bytes.bytes(), n, groups_per_line);
    return out;
}

static str base64_decode_with(const str& text, char c62, char c63, bool stop_at_pad)
{
    const unsigned char* in = text.bytes();
    int n = text.length();
    str out;
    out.reserve(n / 4 * 3 + 3);
    uint32_t bits = 0;
    int count = 0;
    for (int i = 0; i < n; i++) {
        unsigned c = in[i];
        int v;
        if (c >= 'A' && c <= 'Z')
            v = int(c - 'A');
        else if (c >= 'a' && c <= 'z')
            v = int(c - 'a' + 26);
        else if (c >= '0' && c <= '9')
            v = int(c - '0' + 52);
        else if (c == unsigned(c62))
            v = 62;
        else if (c == unsigned(c63))
            v = 63;
        else if (c == '=' && stop_at_pad)
            break;
        else
            continue;
        bits = (bits << 6) | uint32_t(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.append_char(char((bits >> count) & 0xff));
        }
    }
    return out;
}

str base64_decode(const str& text)
{
    return base64_decode_with(text, '+', '/', true);
}

str base64url_decode(const str& text)
{
    return base64_decode_with(text, '-', '_', false);
}

uint32_t bytes_to_uint(const str& bytes)
{
    uint32_t value = 0;
    const unsigned char* p = bytes.bytes();
    for (int i = 0; i < bytes.length(); i++)
        value = (value << 8) | p[i];
    return value;
}

str str_from_uint_be(uint32_t value, int n)
{
    if (n < 1)
        return str();
    if (n > 4)
        n = 4;
    unsigned char buf[4];
    for (int k = n - 1, i = 0; k >= 0; k--, i++)
        buf[i] = static_cast<unsigned char>(value >> (8 * k));
    return str(buf, n);
}

str uint_to_bytes(uint32_t value, int n)
{
    return str_from_uint_be(value, n);
}

str str_from_u64_be(uint64_t value, int digits)
{
    int n = digits / 2;
    if (n <= 0)
        return str();
    unsigned char buf[256];
    if (n > int(sizeof buf))
        n = int(sizeof buf);
    std::memset(buf, 0, size_t(n));
    for (int i = n - 1; i >= 0 && value != 0; i--) {
        buf[i] = static_cast<unsigned char>(value & 0xff);
        value >>= 8;
    }
    return str(buf, n);
}

str time_hex()
{
    return hex_encode(str_from_uint_be(uint32_t(time_seconds()), 4), false);
}

bool is_dotted_digits(const str& text)
{
    for (int i = 0; i < 4; i++) {
        str f = text.field(i, '.');
        if (f.is_empty())
            return false;
        const unsigned char* p = f.bytes();
        for (int k = 0; k < f.length(); k++)
            if (p[k] < '0' || p[k] > '9')
                return false;
    }
    return true;
}

str ipv4_text_from_numbers(int a, int b, int c, int d)
{
    return format("%d.%d.%d.%d", format_arg_int(a), format_arg_int(b), format_arg_int(c),
                  format_arg_int(d));
}

// ---- message text ------------------------------------------------------

int str::skip_blank_prefix() const
{
    const unsigned char* p = bytes();
    int n = length();
    int i = 0;
    while (i < n && (p[i] == 0 || p[i] == '\t' || p[i] == '\n' || p[i] == '\r' || p[i] == ' '))
        i++;
    return i;
}

int str::find_header_end() const
{
    const unsigned char* p = bytes();
    int n = length();
    for (int i = skip_blank_prefix(); i < n; i++) {
        if (n - i >= 4 && p[i] == '\r' && p[i + 1] == '\n' && p[i + 2] == '\r' && p[i + 3] == '\n')
            return i + 4;
        if (n - i >= 2 && ((p[i] == '\r' && p[i + 1] == '\r') || (p[i] == '\n' && p[i + 1] == '\n')))
            return i + 2;
    }
    return 0;
}

str get_message_body(const str& message)
{
    int end = message.find_header_end();
    if (end == 0)
        return str();
    return message.substr_from(end);
}

str get_message_headers(const str& message)
{
    int end = message.find_header_end();
    if (end == 0)
        return str();
    int begin = message.skip_blank_prefix();
    return message.substr(begin, end - begin);
}

str take_hex_group(str& bytes, uint32_t mask, uint32_t bits)
{
    uint32_t value = bytes_to_uint(bytes.left(2));
    bytes = bytes.substr_from(2);
    value = ((value & mask) | bits) & 0xffff;
    unsigned char raw[2] = {static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    return hex_encode(str(raw, 2), false);
}

namespace {

bool decodes(char c, const url_decoding& how)
{
    return c == '%' || (c == '+' && how.plus_is_blank) || ((c == '&' || c == '=') && how.form_lines);
}

// The byte of the escape at p[0..1], or -1 when it is kept as it stands.
int escaped_byte(const char* p, url_decoding::invalid_escape invalid)
{
    int high = hex_digit_value(static_cast<unsigned char>(p[0]));
    int low = hex_digit_value(static_cast<unsigned char>(p[1]));
    if (high >= 0 && low >= 0)
        return high * 16 + low;
    if (invalid == url_decoding::as_it_stands)
        return -1;
    const int stand_in = invalid == url_decoding::non_digit_is_32 ? 32 : 0;
    high = high < 0 ? stand_in : high;
    low = low < 0 ? stand_in : low;
    return (high * 16 + low) & 0xFF;
}

} // namespace

str url_decode_form(const str& text, const url_decoding& how)
{
    const char* p = text.data();
    const int n = text.length();
    int i = 0;
    while (i < n && !decodes(p[i], how))
        i++;
    if (i == n)
        return text;
    str out;
    out.reserve(n);
    out.append_bytes(p, i);
    for (; i < n; i++) {
        const char c = p[i];
        const int byte = c == '%' && i + 2 < n ? escaped_byte(p + i + 1, how.invalid) : -1;
        if (byte >= 0) {
            out.append_char(char(byte));
            i += 2;
        } else if (c == '+' && how.plus_is_blank) {
            out.append_char(' ');
        } else if (c == '&' && how.form_lines) {
            out.append_char('\n');
        } else if (c == '=' && how.form_lines) {
            out.append_char(':');
        } else {
            out.append_char(c);
        }
    }
    return out;
}
