#pragma once
// The fixed GMT text forms of dates: HTTP and web-page stamps, listings and
// the e-mail "Date" header, all in UTC whatever the time zones say. HTTP
// dates are written as IMF-fixdate and read in all three forms a recipient
// must accept (RFC 9110 5.6.7), so If-Modified-Since is compared as a time,
// not as text. No state: any thread may call them.
#include <cstdint>

#include "core/str.h"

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
