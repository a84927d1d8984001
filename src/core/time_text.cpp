#include "core/time_text.h"

#include <cstring>

#include "core/codec.h"
#include "core/format.h"
#include "core/log.h"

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

time_ms parse_seconds_ms(const str& text)
{
    uint64_t seconds = text.field(0, '.').to_unsigned();
    uint64_t milliseconds = text.field(1, '.').to_unsigned();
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
