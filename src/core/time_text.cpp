#include "core/time_text.h"

#include <cstring>

#include "core/codec.h"
#include "core/decimal_text.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str_hash.h"

namespace {

str hex_of_u64(uint64_t value)
{
    unsigned char bytes[8];
    for (int i = 0; i < 8; i++)
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    return hex_encode(str(bytes, 8), false);
}

}  // namespace

str time_to_hex(time_ns value)
{
    return hex_of_u64(static_cast<uint64_t>(value.value));
}

str time_to_hex(time_ms value)
{
    return hex_of_u64(value.value);
}

time_ns time_from_hex(const str& text)
{
    str bytes = hex_decode(text);
    if (bytes.length() != 8)
        return time_ns();
    uint64_t value = 0;
    for (int i = 7; i >= 0; i--)
        value = (value << 8) | bytes.at(i);
    return time_ns(static_cast<int64_t>(value));
}

str format_seconds_ms(time_ms value)
{
    const uint32_t seconds = static_cast<uint32_t>(value.value / 1000);
    const uint32_t milliseconds = static_cast<uint32_t>(value.value % 1000);
    // Written directly, two digits at a time: a call stamps its rows and
    // records with this some sixteen times, and the format's scan cost more
    // than the digits.
    char text[16];
    char* end = text + sizeof text;
    const uint32_t tens = milliseconds % 100 * 2;
    end[-1] = decimal_digit_pairs[tens + 1];
    end[-2] = decimal_digit_pairs[tens];
    end[-3] = char('0' + milliseconds / 100);
    end[-4] = '.';
    const char* first = write_digits_before(end - 4, seconds);
    return str(first, int(end - first));
}

namespace {

// The number a field's text starts with, read as str::to_unsigned reads it
// (blanks, an optional "+", digits; 32 bits that wrap), without the field
// made as a value.
uint32_t leading_unsigned(const unsigned char* p, int i, int end)
{
    while (i < end && (p[i] == ' ' || p[i] == '\t'))
        i++;
    if (i < end && p[i] == '+')
        i++;
    uint32_t value = 0;
    for (; i < end && p[i] >= '0' && p[i] <= '9'; i++)
        value = value * 10 + uint32_t(p[i] - '0');
    return value;
}

// Any text: the two fields as str::field(0 and 1, '.') cuts them, runs of
// points separating, a field ending at a point, CR or LF, and the second
// starting after the first's run of other bytes (CR and LF included).
time_ms parse_fields(const unsigned char* p, int len)
{
    int i = 0;
    while (i < len && p[i] == '.')
        i++;
    if (i >= len)
        return time_ms(0);
    int end = i;
    while (end < len && p[end] != '.' && p[end] != '\r' && p[end] != '\n')
        end++;
    const uint64_t seconds = leading_unsigned(p, i, end);
    int j = i;
    while (j < len && p[j] != '.')
        j++;
    while (j < len && p[j] == '.')
        j++;
    uint64_t milliseconds = 0;
    if (j < len) {
        int k = j;
        while (k < len && p[k] != '.' && p[k] != '\r' && p[k] != '\n')
            k++;
        milliseconds = leading_unsigned(p, j, k);
    }
    return time_ms(seconds * 1000 + milliseconds);
}

bool is_digit_byte(unsigned char c)
{
    return unsigned(c) - '0' <= 9;
}

// The digits from p[i] on, added to value (32 bits that wrap, as
// leading_unsigned reads them); i moves past them. Eight digits at a time
// while eight bytes are left: a stamp's seconds are ten digits.
uint32_t add_digits(const unsigned char* p, int& i, int len, uint32_t value)
{
    if (len - i >= 8) {
        uint64_t w;
        std::memcpy(&w, p + i, sizeof w);
        // Every byte 0x30..0x39: its high half 3, and still 3 after adding 6.
        if ((w & 0xF0F0F0F0F0F0F0F0ull) == 0x3030303030303030ull &&
            ((w + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull) == 0x3030303030303030ull) {
            // The first byte is the most significant digit (little-endian
            // load): pairs, then fours, then the eight.
            uint64_t v = w - 0x3030303030303030ull;
            v = v * 10 + (v >> 8);
            v = (((v & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
                 (((v >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >>
                32;
            value = value * 100000000u + uint32_t(v);
            i += 8;
        }
    }
    for (; i < len && is_digit_byte(p[i]); i++)
        value = value * 10 + uint32_t(p[i] - '0');
    return value;
}

}  // namespace

time_ms parse_seconds_ms(const str& text)
{
    // The usual stamp, digits, a point and digits, in one walk; any other
    // text the way its fields are cut.
    const unsigned char* p = str_key(text).bytes();
    const int len = text.length();
    if (len > 0 && is_digit_byte(p[0])) {
        int i = 0;
        const uint32_t seconds = add_digits(p, i, len, 0);
        if (i == len)
            return time_ms(uint64_t(seconds) * 1000);
        if (p[i] == '.') {
            int j = i + 1;
            while (j < len && p[j] == '.')
                j++;
            if (j == len)
                return time_ms(uint64_t(seconds) * 1000);
            if (is_digit_byte(p[j])) {
                const uint32_t milliseconds = add_digits(p, j, len, 0);
                return time_ms(uint64_t(seconds) * 1000 + milliseconds);
            }
        }
    }
    return parse_fields(p, len);
}

void log_scheduler_precision()
{
    PBX_LOG(fac_general, 8, "Scheduler precision is %d us", format_arg_int(scheduler_precision_us));
}

void log_tick(time_ns value)
{
    PBX_LOG(fac_general, 5, "tick: %s", format_arg_str(time_to_hex(value)));
}
