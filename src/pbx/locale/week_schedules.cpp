#include "pbx/locale/week_schedules.h"

#include <cstdint>

#include "core/format.h"
#include "core/log.h"
#include "core/text_util.h"
#include "pbx/account/account_names.h"

namespace {

struct local_parts {
    int year = 0;
    int month = 0;
    int day = 0;
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    int weekday = 0;
};

// Fields are read by position; a missing one counts as 0.
local_parts read_local_time(const str& text)
{
    const str_vector f = str_split(text, ' ');
    auto at = [&f](size_t i) { return i < f.size() ? f[i] : str(); };
    local_parts p;
    p.year = at(0).to_int();
    p.month = at(1).to_int();
    p.day = at(2).to_int();
    const str_vector clock = str_split(at(3), ':');
    p.hours = clock[0].to_int();
    p.minutes = clock.size() > 1 ? clock[1].to_int() : 0;
    p.seconds = clock.size() > 2 ? clock[2].to_int() : 0;
    p.weekday = at(4).to_int();
    return p;
}

// Months of 60 days and years of 720: good for ordering only, which is all
// the holiday test needs.
int64_t holiday_key(int64_t year, int64_t month, int64_t day, int64_t seconds)
{
    return (day + 720 * year + 60 * month - 61) * 86400 + seconds;
}

// The override's decision for today: 1 holiday, 0 no holiday, -1 none
// (another day, or ranges instead of a decision).
int override_decision(const str_vector& today, const local_parts& now)
{
    if (today.size() < 4 || today[0].to_int() != now.year || today[1].to_int() != now.month ||
        today[2].to_int() != now.day)
        return -1;
    if (today[3] == "true")
        return 1;
    if (today[3] == "false")
        return 0;
    return -1;
}

void log_malformed(int account)
{
    const int domain = get_account_domain(account);
    PBX_LOG_DOMAIN(fac_app, 3, domain, "Malformed holiday pattern for %s", format_arg_str(get_account_address(account)));
}

}  // namespace

int parse_time_of_day(const str& text)
{
    const str_vector f = str_split(text, ':');
    const str lower = text.to_lower();
    const str last2 = lower.right(2);
    const str last1 = lower.right(1);
    int64_t hours = f[0].to_int();
    if (last2 == "am" || last1 == "a")
        hours %= 12;
    else if (last2 == "pm" || last1 == "p")
        hours = hours % 12 + 12;
    int64_t seconds = hours * 3600;
    if (f.size() > 1)
        seconds += int64_t(f[1].to_int()) * 60;
    if (f.size() > 2)
        seconds += f[2].to_int();
    // Absurd inputs stay far outside every day rather than wrapping into it.
    if (seconds > INT32_MAX)
        return INT32_MAX;
    if (seconds < INT32_MIN)
        return INT32_MIN;
    return int(seconds);
}

void parse_holiday_date(const str& text, str& month, str& day, str& year, str& time)
{
    const str_vector at_time = str_split(text, ';');
    if (at_time.size() > 1)
        time = at_time[1];
    const str& date = at_time[0];
    const str_vector slash = str_split(date, '/');
    if (slash.size() >= 2) {
        month = slash[0];
        day = slash[1];
        year = slash.size() > 2 ? slash[2] : str();
        return;
    }
    const str_vector dot = str_split(date, '.');
    if (dot.size() >= 2) {
        day = dot[0];
        month = dot[1];
        year = dot.size() > 2 ? dot[2] : str();
        return;
    }
    const int value = date.to_int();
    if (date.length() == 8 && value > 20000000 && value <= 29999999) {
        year = date.substr(0, 4);
        month = date.substr(4, 2);
        day = date.substr(6, 2);
        return;
    }
    if (date.length() == 4 && value > 100 && value < 1232) {
        month = date.substr(0, 2);
        day = date.substr(2, 2);
        year = str();
        return;
    }
    PBX_LOG(fac_app, 8, "Can not convert date %s", format_arg_str(date));
}

bool is_holiday_now(int account, const str& local_time, const str& holidays, const str& today)
{
    const local_parts now = read_local_time(local_time);
    const int decided = override_decision(str_split(today, ' '), now);
    if (decided >= 0)
        return decided == 1;
    const int64_t now_key =
        holiday_key(now.year, now.month, now.day, int64_t(now.hours) * 3600 + now.minutes * 60 + now.seconds);
    auto key_of = [&now](const str& y, const str& m, const str& d, const str& time) {
        const int64_t year = y.is_empty() ? now.year : y.to_int();
        return holiday_key(year, m.to_int(), d.to_int(), parse_time_of_day(time));
    };
    for (const str& entry : str_split(holidays, ' ')) {
        if (entry.is_empty())
            continue;
        const str_vector parts = str_split(entry, '-');
        str month, day, year, time;
        if (parts.size() >= 2 && !parts[0].is_empty() && !parts[1].is_empty()) {
            parse_holiday_date(parts[0], month, day, year, time);
            if (month.is_empty() || day.is_empty()) {
                log_malformed(account);
                continue;
            }
            str end_month, end_day, end_year, end_time;
            parse_holiday_date(parts[1], end_month, end_day, end_year, end_time);
            if (end_month.is_empty() || end_day.is_empty()) {
                // "12/31;18:00-23:00": the second part is a time of the same day.
                end_month = month;
                end_day = day;
                end_year = year;
                end_time = parts[1];
            }
            const int64_t start = key_of(year, month, day, time.is_empty() ? str("0:00") : time);
            const int64_t end = key_of(end_year, end_month, end_day, end_time.is_empty() ? str("24:00") : end_time);
            if (start <= now_key && now_key < end)
                return true;
        } else if (!parts[0].is_empty()) {
            parse_holiday_date(parts[0], month, day, year, time);
            if (month.is_empty() || day.is_empty()) {
                log_malformed(account);
                continue;
            }
            const int64_t start = key_of(year, month, day, time.is_empty() ? str("0:00") : time);
            const int64_t end = key_of(year, month, day, str("24:00"));
            if (start <= now_key && now_key < end)
                return true;
        }
    }
    return false;
}

bool match_day_schedule(int account, const str& local_time, const str& schedule, const str& today)
{
    const local_parts now = read_local_time(local_time);
    const str_vector override_fields = str_split(today, ' ');
    const int domain = get_account_domain(account);
    str_vector ranges;
    if (override_fields.size() > 3 && override_fields[0].to_int() == now.year &&
        override_fields[1].to_int() == now.month && override_fields[2].to_int() == now.day) {
        if (override_fields[3] == "true") {
            PBX_LOG_DOMAIN(fac_app, 9, domain, "Service flag %s: Day marked as holiday",
                           format_arg_str(get_account_name(account)));
            return true;
        }
        if (override_fields[3] == "false") {
            PBX_LOG_DOMAIN(fac_app, 9, domain, "Service flag %s: Day marked as no holiday",
                           format_arg_str(get_account_name(account)));
            return false;
        }
        ranges.assign(override_fields.begin() + 3, override_fields.end());
    } else {
        ranges = str_split(schedule, ' ');
    }
    const int moment = now.hours * 3600 + now.minutes * 60 + now.seconds;
    for (const str& range : ranges) {
        if (range.is_empty())
            continue;
        const int dash = range.find_char('-');
        str from = dash < 0 ? range : range.left(dash);
        str to = dash < 0 ? str() : str_split(range.substr_from(dash + 1), '-')[0];
        if (from.is_empty() && to.is_empty())
            continue;
        if (from.is_empty())
            from = str("0:00");
        if (to.is_empty())
            to = str("24:00");
        if (parse_time_of_day(from) <= moment && moment < parse_time_of_day(to)) {
            PBX_LOG_DOMAIN(fac_app, 9, domain, "Service flag %s: Schedule %s is set because %s <= %d:%02d:%02d <= %s",
                           format_arg_str(get_account_name(account)), format_arg_str(schedule), format_arg_str(from),
                           format_arg_int(now.hours), format_arg_int(now.minutes), format_arg_int(now.seconds),
                           format_arg_str(to));
            return true;
        }
    }
    if (!schedule.is_empty())
        PBX_LOG_DOMAIN(fac_app, 9, domain, "Service flag %s: No match found for schedule %s",
                       format_arg_str(get_account_name(account)), format_arg_str(schedule));
    return false;
}

bool match_week_schedule(int account, const str& local_time, const str& holidays, const week_texts& week,
                         const str& today, bool invert)
{
    if (is_holiday_now(account, local_time, holidays, today))
        return !invert;
    const int weekday = read_local_time(local_time).weekday;
    const str schedule = weekday >= 1 && weekday <= 7 ? week[size_t(weekday - 1)] : str();
    return match_day_schedule(account, local_time, schedule, today) != invert;
}
