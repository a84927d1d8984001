#include "system/resource_usage.h"

#include <map>

#include "core/codec.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/pool.h"

int64_t usage_memory_threshold = 0;
int32_t usage_time_threshold = 0;
bool usage_write_location = false;
bool usage_by_location = false;
const char* usage_last_location = "";

namespace {

std::map<str, int64_t>& memory_by_location()
{
    static std::map<str, int64_t> map;
    return map;
}

}  // namespace

int64_t pool_allocated_bytes()
{
    return system_bytes_allocated.load(std::memory_order_relaxed) -
           system_bytes_freed.load(std::memory_order_relaxed);
}

resource_usage_scope::resource_usage_scope(const char* location, const str& detail) : location(location)
{
    usage_last_location = location;
    if (!usage_is_watched())
        return;
    this->detail = detail;
    enter();
}

void resource_usage_scope::enter()
{
    watched = true;
    bytes_at_entry = pool_allocated_bytes();
    if (usage_time_threshold > 0)
        start = monotonic_now();
    if (usage_write_location)
        write_file(format("{\"reason\":\"crash\",\"location\":%j}", format_arg_str(str(location))), str("reboot.txt"));
}

void resource_usage_scope::leave()
{
    int64_t delta = pool_allocated_bytes() - bytes_at_entry;
    if (usage_by_location)
        memory_by_location()[str(location)] += delta;
    if (usage_memory_threshold > 0 && delta > usage_memory_threshold && is_log_enabled(fac_general, 1)) {
        str extra = detail.is_empty() ? str() : printable_detail(detail);
        log_add_message_global(fac_general, 1, 0,
                               format("Resource usage: %s added %d bytes", format_arg_cstr(location),
                                      format_arg_int64(delta)),
                               extra);
    }
    if (usage_time_threshold > 0 && !start.is_zero()) {
        int64_t elapsed = ns_diff_ms(monotonic_now(), start);
        if (elapsed > usage_time_threshold && is_log_enabled(fac_general, 1)) {
            str extra = detail.is_empty() ? str() : printable_detail(detail);
            log_add_message_global(fac_general, 1, 0,
                                   format("Resource usage: %s ran for %dms", format_arg_cstr(location),
                                          format_arg_int64(elapsed)),
                                   extra);
        }
    }
}

str printable_detail(const str& text)
{
    if (text.length() > 4096)
        return format("(%d bytes)", format_arg_int(text.length()));
    for (int i = 0; i < text.length(); i++) {
        unsigned char c = text.at(i);
        if (!(c == 7 || c == 10 || c == 13 || (c >= 32 && c <= 127)))
            return hex_encode(text, false);
    }
    return text;
}

str memory_by_location_json()
{
    str out("{");
    bool first = true;
    for (const auto& [location, delta] : memory_by_location()) {
        if (!first)
            out.append_char(',');
        first = false;
        out.append(format("%j:%d", format_arg_str(location), format_arg_int64(delta)));
    }
    out.append_char('}');
    return out;
}
