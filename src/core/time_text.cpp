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
    return format("%d.%03d", format_arg_uint(static_cast<uint32_t>(value.value / 1000)),
                  format_arg_uint(static_cast<uint32_t>(value.value % 1000)));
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
