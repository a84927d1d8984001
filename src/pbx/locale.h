#pragma once
// Time zones, number formats and languages of the domains.
//
// Placeholder until the locale module exists (SEAMS.md): no time-zone
// table.

// Reads the time-zone table at start-up.
void load_timezones();

#include <cstdint>

#include "core/str.h"

// The time zone of a domain row; the empty text stands for the system's
// zone.
str get_domain_timezone(int domain_row);
// The local day of a time (whole seconds since 1970) in the zone, as
// "%04d%02d%02d".
str format_date_yyyymmdd(int64_t seconds, const str& timezone);
// The web language of a domain ("en" and the like).
str get_domain_web_language(int domain_row);

struct tm;
// The broken-down time of a moment in a zone; "" or an unknown zone is GMT.
// Placeholder (SEAMS.md): every zone is the system's zone.
void get_localtime3(struct tm& out, int64_t seconds, const str& timezone);
