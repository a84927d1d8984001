#pragma once
// Day boundaries and time texts of the call reports and the voicemail mail.
// Stateless; the time-zone table is read under its own lock.
#include <cstdint>

#include "core/clock.h"
#include "core/str.h"
#include "pbx/locale/date_formats.h"

// 00:00:00 local time of the day that holds time.
time_ms start_of_day(time_ms time, const str& zone);
// 00:00:00 local time of the day that held the instant 24 hours earlier.
time_ms start_of_previous_day(time_ms time, const str& zone);
// The local "7:05" of time.
str format_local_hour_minute(const str& zone, time_ms time);
// "MM:SS" under an hour, else "H:MM:SS" (hours not limited to 24); a
// negative count (an end before its start) gives the empty text.
str format_report_duration(int64_t seconds);
