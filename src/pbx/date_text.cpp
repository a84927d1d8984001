#include "pbx/date_text.h"

#include <ctime>

#include "core/format.h"

str format_gmt_month_date(int64_t seconds)
{
    static const char* const months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const time_t t = static_cast<time_t>(seconds);
    struct tm g = {};
    gmtime_r(&t, &g);
    const int month = g.tm_mon >= 0 && g.tm_mon < 12 ? g.tm_mon : 0;
    return format("%s, %d %d %02d:%02d:%02d GMT", format_arg_cstr(months[month]), format_arg_int(g.tm_mday),
                  format_arg_int(g.tm_year + 1900), format_arg_int(g.tm_hour), format_arg_int(g.tm_min),
                  format_arg_int(g.tm_sec));
}
