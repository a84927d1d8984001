#pragma once
// Day boundaries and time texts of the call reports and the voicemail mail.
// Stateless; the time-zone table is read under its own lock.
#include <cstdint>

#include "core/clock.h"
#include "core/str.h"

// 00:00:00 local time of the day that holds time.
time_ms start_of_day(time_ms time, const str& zone);
// 00:00:00 local time of the day that held the instant 24 hours earlier.
time_ms start_of_previous_day(time_ms time, const str& zone);
// "12:05A", "1:07P" in twelve-hour form; " 9:30" in twenty-four-hour form.
str format_clock_time(bool twelve_hour, int hour, int minute);
// The local "7:05" of time.
str format_local_hour_minute(const str& zone, time_ms time);
// "MM:SS" under an hour, else "H:MM:SS" (hours not limited to 24); a
// negative count (an end before its start) gives the empty text.
str format_report_duration(int64_t seconds);
