#include "core/gmt_dates.h"

#include "core/calendar.h"
#include "core/clock.h"
#include "core/format.h"

namespace {

const char* const weekdays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const weekday_names[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A cursor over an HTTP date text; every step checks what is really there.
struct date_reader {
    const str& text;
    int at = 0;

    bool literal(const char* s)
    {
        int i = 0;
        for (; s[i]; i++)
            if (at + i >= text.length() || text.at(at + i) != static_cast<unsigned char>(s[i]))
                return false;
        at += i;
        return true;
    }
    bool digits(int n, int& value)
    {
        value = 0;
        for (int i = 0; i < n; i++) {
            const unsigned char c = text.at(at + i);
            if (at + i >= text.length() || c < '0' || c > '9')
                return false;
            value = value * 10 + (c - '0');
        }
        at += n;
        return true;
    }
    // One of the names, matched with its case as the RFC writes it.
    bool name(const char* const* names, int count, int& index)
    {
        for (int i = 0; i < count; i++) {
            const int saved = at;
            if (literal(names[i])) {
                index = i;
                return true;
            }
            at = saved;
        }
        return false;
    }
    bool time_of_day(int& hour, int& minute, int& second)
    {
        return digits(2, hour) && literal(":") && digits(2, minute) && literal(":") && digits(2, second);
    }
    bool at_end() const { return at == text.length(); }
};

bool to_seconds(int64_t year, int month, int day, int hour, int minute, int second, int64_t& seconds)
{
    // RFC 9110 allows a leap second (60) in the text; it counts as :59.
    if (second == 60)
        second = 59;
    // Year 0 is no date any HTTP peer means.
    if (year < 1)
        return false;
    return utc_seconds_from_civil(year, month, day, hour, minute, second, seconds);
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
bool parse_imf_fixdate(const str& text, int64_t& seconds)
{
    date_reader r{text};
    int weekday = 0, day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
    if (!(r.name(weekdays, 7, weekday) && r.literal(", ") && r.digits(2, day) && r.literal(" ") &&
          r.name(months, 12, month) && r.literal(" ") && r.digits(4, year) && r.literal(" ") &&
          r.time_of_day(hour, minute, second) && r.literal(" GMT") && r.at_end()))
        return false;
    return to_seconds(year, month + 1, day, hour, minute, second, seconds);
}

// "Sunday, 06-Nov-94 08:49:37 GMT"
bool parse_rfc850_date(const str& text, int64_t& seconds)
{
    date_reader r{text};
    int weekday = 0, day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
    if (!(r.name(weekday_names, 7, weekday) && r.literal(", ") && r.digits(2, day) && r.literal("-") &&
          r.name(months, 12, month) && r.literal("-") && r.digits(2, year) && r.literal(" ") &&
          r.time_of_day(hour, minute, second) && r.literal(" GMT") && r.at_end()))
        return false;
    // RFC 9110 5.6.7: a two-digit year more than 50 years ahead is the most
    // recent past year with those digits.
    int64_t current = 0;
    int m = 0, d = 0;
    civil_from_days(int64_t(time_ms::now().value / 1000 / 86400), current, m, d);
    int64_t full = current - current % 100 + year;
    if (full > current + 50)
        full -= 100;
    return to_seconds(full, month + 1, day, hour, minute, second, seconds);
}

// "Sun Nov  6 08:49:37 1994"
bool parse_asctime_date(const str& text, int64_t& seconds)
{
    date_reader r{text};
    int weekday = 0, day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
    if (!(r.name(weekdays, 7, weekday) && r.literal(" ") && r.name(months, 12, month) && r.literal(" ")))
        return false;
    if (!(r.literal(" ") ? r.digits(1, day) : r.digits(2, day)))
        return false;
    if (!(r.literal(" ") && r.time_of_day(hour, minute, second) && r.literal(" ") && r.digits(4, year) &&
          r.at_end()))
        return false;
    return to_seconds(year, month + 1, day, hour, minute, second, seconds);
}

// "Nov, 6 1994 08:49:37 GMT", the form web-page stamps had before they were
// written as IMF-fixdate; stored rows may still hold it.
bool parse_month_first_date(const str& text, int64_t& seconds)
{
    date_reader r{text};
    int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
    if (!(r.name(months, 12, month) && r.literal(", ")))
        return false;
    if (!(r.digits(2, day) || r.digits(1, day)))
        return false;
    if (!(r.literal(" ") && r.digits(4, year) && r.literal(" ") && r.time_of_day(hour, minute, second) &&
          r.literal(" GMT") && r.at_end()))
        return false;
    return to_seconds(year, month + 1, day, hour, minute, second, seconds);
}

}  // namespace

const char* weekday_abbreviation(int n)
{
    return n >= 2 && n <= 7 ? weekdays[n - 1] : weekdays[0];
}

const char* month_abbreviation(int n)
{
    return n >= 1 && n <= 11 ? months[n - 1] : months[11];
}

str format_gmt_date(int64_t t)
{
    const utc_fields g = utc_fields_of(t);
    return format("%s, %d %s %d %02d:%02d:%02d GMT", format_arg_cstr(weekday_abbreviation(g.wday + 1)),
                  format_arg_int(g.day), format_arg_cstr(month_abbreviation(g.month)), format_arg_int(g.year),
                  format_arg_int(g.hours), format_arg_int(g.minutes), format_arg_int(g.seconds));
}

str format_gmt_month_date(int64_t t)
{
    // RFC 9110 5.6.7 IMF-fixdate: the day always in two digits.
    const utc_fields g = utc_fields_of(t);
    return format("%s, %02d %s %04d %02d:%02d:%02d GMT", format_arg_cstr(weekday_abbreviation(g.wday + 1)),
                  format_arg_int(g.day), format_arg_cstr(month_abbreviation(g.month)), format_arg_int(g.year),
                  format_arg_int(g.hours), format_arg_int(g.minutes), format_arg_int(g.seconds));
}

str format_mail_date(int64_t t)
{
    const utc_fields g = utc_fields_of(t);
    return format("%s, %s %s %s %s -0000", format_arg_cstr(weekday_abbreviation(g.wday + 1)),
                  format_arg_str(str(g.day, 2)), format_arg_cstr(month_abbreviation(g.month)),
                  format_arg_str(str(g.year, 4)),
                  format_arg_str(str(g.hours, 2) + str(":") + str(g.minutes, 2) + str(":") + str(g.seconds, 2)));
}

bool parse_http_date(const str& text, int64_t& seconds)
{
    if (text.length() > 64)
        return false;
    return parse_imf_fixdate(text, seconds) || parse_rfc850_date(text, seconds) ||
           parse_asctime_date(text, seconds);
}

bool is_not_modified_since(const str& if_modified_since, const str& last_modified)
{
    int64_t since = 0, modified = 0;
    if (!parse_http_date(if_modified_since.trim(str(" \t\r\n")), since))
        return false;
    const str stamp = last_modified.trim(str(" \t\r\n"));
    if (!parse_http_date(stamp, modified) && !parse_month_first_date(stamp, modified))
        return false;
    return modified <= since;
}
