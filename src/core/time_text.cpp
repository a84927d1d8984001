#include "core/time_text.h"

#include <cstring>

#include "core/codec.h"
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
    // Written directly: a call stamps its rows and records with this some
    // sixteen times, and the format's scan cost more than the digits.
    char text[16];
    char* end = text + sizeof text;
    char* at = end;
    *--at = char('0' + milliseconds % 10);
    *--at = char('0' + milliseconds / 10 % 10);
    *--at = char('0' + milliseconds / 100);
    *--at = '.';
    uint32_t rest = seconds;
    do {
        *--at = char('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    return str(at, int(end - at));
}

namespace {

// The number a field's text starts with, read as str::to_unsigned reads it
// (blanks, an optional "+", digits; 32 bits that wrap), without the field
// made as a value: a call's rows and records read these stamps some ten
// times per call.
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

}  // namespace

time_ms parse_seconds_ms(const str& text)
{
    // The two fields as str::field(0 and 1, '.') cuts them: runs of points
    // separate, a field ends at a point, CR or LF, and the second starts
    // after the first's run of other bytes (CR and LF included).
    const unsigned char* p = str_key(text).bytes();
    const int len = text.length();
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

void log_scheduler_precision()
{
    PBX_LOG(fac_general, 8, "Scheduler precision is %d us", format_arg_int(scheduler_precision_us));
}

void log_tick(time_ns value)
{
    PBX_LOG(fac_general, 5, "tick: %s", format_arg_str(time_to_hex(value)));
}
