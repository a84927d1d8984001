#include "pbx/locale/date_formats.h"

#include "core/calendar.h"
#include "core/clock.h"
#include "core/format.h"
#include "pbx/locale/timezones.h"
#include "system/registry.h"
#include "net/dictionary.h"
#include "net/connection/session_table.h"
#include "net/connection/web_sessions.h"

namespace {

str day_text(int64_t year, int month, int day)
{
    return format("%04d%02d%02d", format_arg_int(int(year)), format_arg_int(month), format_arg_int(day));
}

}  // namespace

str get_previous_day(const str& date)
{
    int64_t year = date.left(4).to_int();
    int month = date.substr(4, 2).to_int();
    int day = date.substr(6, 2).to_int();
    if (day > 1) {
        day--;
    } else {
        if (--month < 1) {
            month = 12;
            year--;
        }
        day = days_in_month(year, month);
    }
    return day_text(year, month, day);
}

str get_next_day(const str& date)
{
    int64_t year = date.left(4).to_int();
    int month = date.substr(4, 2).to_int();
    int day = date.substr(6, 2).to_int();
    if (day < days_in_month(year, month)) {
        day++;
    } else {
        day = 1;
        if (++month > 12) {
            month = 1;
            year++;
        }
    }
    return day_text(year, month, day);
}

str get_timezone_list(const str& language)
{
    zone_mutex.lock("get_timezone_list", 1);
    const std::vector<str> names = list_timezone_names();
    zone_mutex.unlock("get_timezone_list", 2);
    str items;
    for (const str& name : names) {
        if (!items.is_empty())
            items += ',';
        if (language.is_empty())
            items += format("%j", format_arg_str(name));
        else
            items += format("{%j:%j}", format_arg_str(name),
                            format_arg_str(translate_text(str("timezones"), name.to_upper(), language)));
    }
    return format("[%s]", format_arg_str(items));
}

str get_json_timezone_options(web_session& session, const str& setting, const str& empty_label,
                              const str& language)
{
    const int index = registry_index_of(setting);
    const str current =
        index != registry_not_found ? ctrl_read_registry(index) : get_session_table_value(session, setting);
    str dictionary = get_timezone_dictionary();
    const int dot = dictionary.rfind(str("."));
    if (dot >= 0)
        dictionary = dictionary.left(dot);
    str out = format("{\"name\":%j,\"value\":\"\",\"selected\":%j}",
                     format_arg_str(translate_text(dictionary, empty_label, language)),
                     format_arg_str(str(empty_label.is_empty() ? "true" : "false")));
    zone_mutex.lock("get_json_timezone_options", 1);
    const int64_t now = int64_t(time_ms::now().value / 1000);
    for (const str& name : list_timezone_names()) {
        const local_time l = get_localtime_nolock(now, name);
        const str when = format("%d/%d %s:%s", format_arg_int(l.month), format_arg_int(l.day),
                                format_arg_str(str(l.hours, 2)), format_arg_str(str(l.minutes, 2)));
        // A zone the dictionary does not name is shown by its own name:
        // the box must never offer a row of blank names.
        const str* translated = find_translation_text(dictionary, name, language.is_empty() ? str("en") : language);
        const str& shown = translated && !translated->is_empty() ? *translated : name;
        const str entry = format("%s - %s", format_arg_str(shown), format_arg_str(when));
        // The value is JSON-escaped like the name: a zone name from the data
        // file must not be able to break the list.
        out += format(",{ \"name\":%j, \"value\":%j, \"selected\":%j }", format_arg_str(entry),
                      format_arg_str(name), format_arg_str(str(current == name ? "true" : "false")));
    }
    zone_mutex.unlock("get_json_timezone_options", 2);
    return out;
}

str format_clock_time(bool twelve, int hour, int minute)
{
    if (!twelve)
        return format("%2d:%02d", format_arg_int(hour), format_arg_int(minute));
    if (hour == 0)
        return format("12:%02dA", format_arg_int(minute));
    if (hour < 12)
        return format("%d:%02dA", format_arg_int(hour), format_arg_int(minute));
    if (hour == 12)
        return format("12:%02dP", format_arg_int(minute));
    return format("%d:%02dP", format_arg_int(hour - 12), format_arg_int(minute));
}

str format_duration_text(int64_t seconds)
{
    if (seconds < 0)
        seconds = 0;
    if (seconds < 3600)
        return format("%02d:%02d", format_arg_int(int(seconds / 60)), format_arg_int(int(seconds % 60)));
    return format("%d:%02d:%02d", format_arg_int64(seconds / 3600), format_arg_int(int(seconds / 60 % 60)),
                  format_arg_int(int(seconds % 60)));
}
