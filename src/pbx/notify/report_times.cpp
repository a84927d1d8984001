#include "pbx/notify/report_times.h"

#include "core/format.h"
#include "pbx/locale/timezones.h"

namespace {

time_ms local_midnight(int64_t seconds, const str& zone)
{
    const local_time l = get_localtime3(seconds, zone);
    return time_ms(uint64_t(get_time(zone, l.year, l.month, l.day, 0, 0, 0)) * 1000);
}

}  // namespace

time_ms start_of_day(time_ms time, const str& zone)
{
    return local_midnight(int64_t(time.seconds()), zone);
}

time_ms start_of_previous_day(time_ms time, const str& zone)
{
    return local_midnight(int64_t(time.seconds()) - 86400, zone);
}

str format_local_hour_minute(const str& zone, time_ms time)
{
    const local_time l = get_localtime3(int64_t(time.seconds()), zone);
    return format("%d:%02d", format_arg_int(l.hours), format_arg_int(l.minutes));
}

str format_report_duration(int64_t seconds)
{
    if (seconds < 0)
        return str();
    if (seconds >= 3600)
        return format("%d:%02d:%02d", format_arg_int64(seconds / 3600), format_arg_int64(seconds / 60 % 60),
                      format_arg_int64(seconds % 60));
    return format("%02d:%02d", format_arg_int64(seconds / 60), format_arg_int64(seconds % 60));
}
