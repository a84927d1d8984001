#pragma once
// Conversions between the proleptic Gregorian calendar in UTC and counts of
// days or seconds since 1970-01-01. No time zones, no leap seconds, no
// tables: pure arithmetic valid for every year a 64-bit count can hold.
#include <cstdint>

// Days from 1970-01-01 to the given date (negative before it). The month is
// 1..12 and the day 1..31; out-of-range values are the caller's to refuse.
int64_t days_from_civil(int64_t year, int month, int day);

// The date of a day count since 1970-01-01 (the inverse of
// days_from_civil).
void civil_from_days(int64_t days, int64_t& year, int& month, int& day);

// The Gregorian rule: divisible by 4 and not by 100, or by 400.
bool is_leap_year(int64_t year);

// Days in the month of that year (28..31); 0 for a month outside 1..12.
int days_in_month(int64_t year, int month);

// Seconds since 1970-01-01 00:00:00 UTC of a UTC calendar time. False, with
// seconds left unchanged, when a field is out of range: month 1..12, day
// 1..days_in_month, hour 0..23, minute and second 0..59.
bool utc_seconds_from_civil(int64_t year, int month, int day, int hour, int minute, int second,
                            int64_t& seconds);

// The UTC calendar fields of a time in seconds since 1970-01-01 00:00:00,
// clamped to 0001-01-01 00:00:00 .. 9999-12-31 23:59:59 (the years that
// four digits write).
struct utc_fields {
    int year = 0;
    int month = 0;    // 1..12
    int day = 0;      // 1..31
    int wday = 0;     // 0 Sunday .. 6 Saturday
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
};
utc_fields utc_fields_of(int64_t seconds);
