#pragma once
// Fixed text forms of dates: the GMT forms of HTTP and web-page stamps, the
// e-mail "Date" form, YYYYMMDD day stepping, and the zone lists of the web
// interface. HTTP dates are written as IMF-fixdate and read in all three
// forms a recipient must accept (RFC 9110 5.6.7), so If-Modified-Since is
// compared as a time, not as text.
#include <cstdint>

#include "core/str.h"

struct web_session;

// 2 "Mon" .. 7 "Sat"; 1 and anything else "Sun".
const char* weekday_abbreviation(int n);
// 1 "Jan" .. 11 "Nov"; 12 and anything else "Dec".
const char* month_abbreviation(int n);

// "Thu, 1 Jan 1970 00:00:00 GMT": the day of the month without a leading
// zero, for texts that are no HTTP header (listings, reports).
str format_gmt_date(int64_t t);
// IMF-fixdate, "Thu, 01 Jan 1970 00:00:00 GMT": "Last-Modified", "Date"
// and the stamps of stored web pages.
str format_gmt_month_date(int64_t t);
// "Thu, 01 Jan 1970 00:00:00 -0000", the e-mail "Date" header.
str format_mail_date(int64_t t);

// The seconds of an HTTP date in IMF-fixdate, RFC 850 or asctime form
// (RFC 9110 5.6.7); false, seconds untouched, for anything else.
bool parse_http_date(const str& text, int64_t& seconds);
// Whether a request's If-Modified-Since lets a resource stamped
// last_modified (a text of format_gmt_month_date, or of the older
// "Mar, 18 2022 14:08:09 GMT" form) be answered 304: both must parse and the
// resource must be no newer than the request's date (RFC 9110 13.1.3).
bool is_not_modified_since(const str& if_modified_since, const str& last_modified);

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
