#pragma once
// Text forms of dates of the call logic and the web interface: clock times
// and durations, YYYYMMDD day stepping, and the zone lists of the web
// interface. The GMT forms of HTTP, web-page stamps and e-mail are
// core/gmt_dates.h's (included here for the callers of both).
#include <cstdint>

#include "core/gmt_dates.h"
#include "core/str.h"

struct web_session;

// A clock time: "%2d:%02d", or with twelve "12:MMA" for hour 0, "H:MMA"
// for 1 to 11, "12:MMP" for 12 and "H:MMP" with the hour minus 12 after.
str format_clock_time(bool twelve, int hour, int minute);
// A span of seconds: "%02d:%02d" below an hour, else "%d:%02d:%02d".
str format_duration_text(int64_t seconds);

// YYYYMMDD of the day before and the day after a YYYYMMDD date.
str get_previous_day(const str& date);
str get_next_day(const str& date);

// The zone list of the web interface: a JSON array of the zone names, or
// with a language of one-member objects {name: translation}.
str get_timezone_list(const str& language);
// The options of a zone selection box, JSON objects joined by "," without
// brackets: first the empty choice (label translated), then every zone with
// its local time now. setting is the name of a system setting or a table
// reference that the session's current value is read from.
str get_json_timezone_options(web_session& session, const str& setting, const str& empty_label,
                              const str& language);
