#pragma once
// Week schedules, holiday lists and the one-day override: the small text
// forms that say when a service flag, a cell-phone rule or a forwarding
// rule applies, and the pure tests over them. They read only the texts
// they are given (and the account's name for their log lines).
//
// A local time text is the form of format_local_time: "YYYY MM DD hh:mm:ss
// W", the weekday W from 1 (Sunday) to 7. Control half.
#include <array>

#include "core/str.h"

// Seven schedules, Sunday first.
using week_texts = std::array<str, 7>;

// Seconds since midnight of "h", "h:m" or "h:m:s", with an optional 12-hour
// suffix ("am", "a", "pm", "p"); "24:00" is 86400. Hours are not bounded.
int parse_time_of_day(const str& text);
// Splits a holiday date ("m/d[/y]", "d.m[.y]", "yyyymmdd", "mmdd", each
// with an optional ";time") into its parts; parts that are absent, or all
// of them when the date fits no form, keep the values passed in.
void parse_holiday_date(const str& text, str& month, str& day, str& year, str& time);
// The local time falls on a holiday of the list (or the override marks
// today as one).
bool is_holiday_now(int account, const str& local_time, const str& holidays, const str& today);
// The local time lies in one of the schedule's ranges (start included, end
// excluded); an override for today decides the day or replaces the ranges.
bool match_day_schedule(int account, const str& local_time, const str& schedule, const str& today);
// A holiday counts as inside the whole day; otherwise the weekday's
// schedule decides. invert negates either answer.
bool match_week_schedule(int account, const str& local_time, const str& holidays, const week_texts& week,
                         const str& today, bool invert);
// The schedule column of a weekday: 1 "sun" ... 7 "sat"; empty otherwise
// (built with the service flags, pbx/srvflag/service_flags.cpp).
str weekday_column_name(int weekday);
