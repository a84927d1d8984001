#pragma once
// The system's own table of time zones and the conversions between UTC
// seconds and local calendar time. The operating system's zone database is
// not consulted at run time: the table comes from "timezones.xml" of the web
// file store (tools/make_timezones builds that file from tzdata), so every
// installation converts alike.
//
// Each zone holds its standard offset and at most one yearly daylight rule
// (start and stop, each month + fixed day or n-th/last weekday + time). A
// rule is expanded per year into a day map, one character per day of the
// year: '0' standard all day, '1' daylight all day, '2' daylight starts that
// day, '3' daylight ends that day. Maps are built on first use and kept.
//
// Times are 64-bit seconds since 1970 (negative before), with the Gregorian
// leap-year rule everywhere.
//
// Locking: zone_mutex (recursive, traced) guards the table and every day
// map. get_localtime3 and get_time take it themselves; the zone lists of the
// web interface take it around their walk and then convert with the
// *_nolock form. get_time must not be called with it held.
#include <cstdint>
#include <map>
#include <vector>

#include "core/clock.h"
#include "core/local_time.h"
#include "core/mutex.h"
#include "core/str.h"

extern debug_mutex zone_mutex;

// One daylight rule of a zone, as stored.
struct zone_rule {
    int month = 0;
    int day = 0;           // 1..31 a fixed date; 0 or less the weekday form
    int day_of_week = 0;   // 1 Sunday .. 7 Saturday
    int week_of_month = 0; // 1..5, 9 the last
    int time = 0;          // seconds after midnight
};

// A zone's rule and extra parameters, copied out of the table so that
// formatting runs without zone_mutex.
struct zone_values {
    int gmt_offset = 0;
    int dst_offset = 0;
    zone_rule start;
    zone_rule stop;
    std::map<str, str> parameters; // element name -> text
};

// Reads "timezones.xml" from the web file store once; later calls return
// at once. A missing file or a root other than "timezones" leaves "GMT"
// alone.
void load_timezones();
// Reads a time-zone document into the table (what load_timezones does with
// the file's text). Tests call it directly.
void read_timezones(const str& xml);
// Tests: empties the table (then holding "GMT" only) and lets
// load_timezones read again.
void reset_timezones();
// The dictionary of zone names: "timezones.xml" unless the file named
// another.
str get_timezone_dictionary();
// The zone names in table (byte) order.
std::vector<str> list_timezone_names();
// Whether the table holds a zone of exactly this name ("GMT" always).
bool is_timezone_name(const str& name);

// Copies the named zone under zone_mutex (traced as trace_name); false,
// out untouched, for a zone not in the table.
bool copy_timezone(const str& name, const char* trace_name, zone_values& out);

// The local time of t in the zone; an unknown or empty zone is GMT.
local_time get_localtime3(int64_t t, const str& zone);
// The same for a caller that already holds zone_mutex.
local_time get_localtime_nolock(int64_t t, const str& zone);
// UTC seconds of a local date and time in the zone; 0 when year is outside
// 2000..2099, month outside 1..12, day outside 1..31, hour outside 0..23 or
// minute or second outside 0..59. A local time skipped at the start of
// daylight time counts as daylight time, one repeated at its end as
// standard time. An unknown zone applies no offset.
int64_t get_time(const str& zone, int year, int month, int day, int hour, int minute, int second);
// The start of t's local day in the zone, with that day's date.
time_ms get_local_date(int64_t t, const str& zone, int& year, int& month, int& day);

// Zone look-ups: each gives a zone name, "" meaning the system's.
str get_system_timezone();
str get_domain_timezone(int domain_row);
// The zone of a service flag or extension that a "users" row stands for,
// else the domain's.
str get_user_timezone_in_domain(int domain_row, int user_row);
str get_user_timezone(int user_row);

// "%d %s %s %s:%s:%s %d": year, month, day, hours, minutes, seconds (two
// digits each), weekday 1 (Sunday) .. 7.
str format_local_time(int64_t t, const str& zone);
// "%04d%02d%02d" of the local date.
str format_date_yyyymmdd(int64_t t, const str& zone);
// "%04d%02d%02d%02d%02d%02d": the local date and time, no separators.
str format_compact_local_time(int64_t t, const str& zone);
