// Placeholder; see locale.h and SEAMS.md.
#include "pbx/locale.h"

#include <ctime>

#include "core/format.h"

void load_timezones()
{
}

// Placeholder (SEAMS.md): no domain has a zone of its own yet; every day is
// the day in the system's zone.
str get_domain_timezone(int domain_row)
{
    (void)domain_row;
    return str();
}

str format_date_yyyymmdd(int64_t seconds, const str& timezone)
{
    (void)timezone;
    time_t when = static_cast<time_t>(seconds);
    struct tm local = {};
    localtime_r(&when, &local);
    return format("%04d%02d%02d", format_arg_int(local.tm_year + 1900), format_arg_int(local.tm_mon + 1),
                  format_arg_int(local.tm_mday));
}

str get_domain_web_language(int domain_row)
{
    (void)domain_row;
    return str("en");
}

void get_localtime3(struct tm& out, int64_t seconds, const str& timezone)
{
    (void)timezone;
    time_t when = static_cast<time_t>(seconds);
    localtime_r(&when, &out);
}
