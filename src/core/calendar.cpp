#include "core/calendar.h"

// Howard Hinnant's days_from_civil: shift the year to start in March so the
// leap day is the last day of the shifted year, then count whole 400-year
// eras (146097 days each) and the days inside the era.
int64_t days_from_civil(int64_t year, int month, int day)
{
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t year_of_era = year - era * 400;                                  // 0..399
    const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1; // 0..365
    const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

// The inverse of days_from_civil, by the same March-based eras.
void civil_from_days(int64_t days, int64_t& year, int& month, int& day)
{
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t day_of_era = days - era * 146097;                                               // 0..146096
    const int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365; // 0..399
    const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100); // 0..365
    const int64_t shifted_month = (5 * day_of_year + 2) / 153;                                    // 0..11, March first
    day = int(day_of_year - (153 * shifted_month + 2) / 5 + 1);
    month = int(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
    year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
}

bool is_leap_year(int64_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int64_t year, int month)
{
    static const int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 0;
    if (month != 2)
        return lengths[month - 1];
    return is_leap_year(year) ? 29 : 28;
}

bool utc_seconds_from_civil(int64_t year, int month, int day, int hour, int minute, int second,
                            int64_t& seconds)
{
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month))
        return false;
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        return false;
    seconds = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    return true;
}

utc_fields utc_fields_of(int64_t seconds)
{
    constexpr int64_t earliest = -62135596800;  // 0001-01-01 00:00:00
    constexpr int64_t latest = 253402300799;    // 9999-12-31 23:59:59
    if (seconds < earliest)
        seconds = earliest;
    if (seconds > latest)
        seconds = latest;
    // Floor division: a time before 1970 belongs to the day it falls in.
    int64_t days = seconds / 86400;
    if (seconds % 86400 < 0)
        days--;
    const int64_t secs = seconds - days * 86400;
    utc_fields out;
    int64_t year = 0;
    civil_from_days(days, year, out.month, out.day);
    out.year = int(year);
    // 1970-01-01 was a Thursday.
    out.wday = int(((days + 4) % 7 + 7) % 7);
    out.hours = int(secs / 3600);
    out.minutes = int(secs / 60 % 60);
    out.seconds = int(secs % 60);
    return out;
}
