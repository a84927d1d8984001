// The zone table and the conversions; see timezones.h for the model and
// the locking.
#include "pbx/locale/timezones.h"

#include <atomic>
#include <cstring>
#include <map>

#include "core/calendar.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str_constant.h"
#include "core/str_hash.h"
#include "core/xml.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/web_files.h"
#include "pbx/account/accounts.h"
#include "system/registry.h"
#include "system/settings_table.h"

debug_mutex zone_mutex;

namespace {

struct time_zone {
    int gmt_offset = 0;
    int dst_offset = 0;
    zone_rule start;
    zone_rule stop;
    std::map<str, str> parameters;
    std::map<int64_t, str> day_maps;
};

// Day maps are kept for these years only; a time from outside that range
// (a stored or received value gone wrong) is converted without growing the
// cache.
constexpr int64_t cached_year_first = 1900;
constexpr int64_t cached_year_last = 2199;

// Conversions clamp to years 1..9999 so that no day count or year
// overflows, whatever a caller hands in.
constexpr int64_t earliest_time = -62135596800;  // 0001-01-01 00:00:00
constexpr int64_t latest_time = 253402300799;    // 9999-12-31 23:59:59

std::map<str, time_zone>& zones()
{
    static std::map<str, time_zone>* table = new std::map<str, time_zone>;
    return *table;
}

str& dictionary_name()
{
    static str* name = new str("timezones.xml");
    return *name;
}

bool loaded = false;

// Counts the changes of the table (reads and resets), so that a date kept
// from an earlier one is not given again.
std::atomic<uint64_t> zone_table_generation{1};

const str gmt_name("GMT");

void ensure_gmt()
{
    zones().try_emplace(gmt_name);
}

int64_t floor_div(int64_t a, int64_t b)
{
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        q--;
    return q;
}

// 1 Sunday .. 7 Saturday; 1970-01-01 was a Thursday.
int weekday_of_days(int64_t days)
{
    return int(days + 4 - floor_div(days + 4, 7) * 7) + 1;
}

// The day of the year (0-based) on which the rule falls, or -1 when no day
// of the month matches.
int rule_day(const zone_rule& rule, int64_t year)
{
    const int length = days_in_month(year, rule.month);
    if (length == 0)
        return -1;
    const int64_t first = days_from_civil(year, rule.month, 1);
    const int before = int(first - days_from_civil(year, 1, 1));
    if (rule.day >= 1)
        return rule.day <= length ? before + rule.day - 1 : -1;
    int count = rule.week_of_month;
    int last = -1;
    for (int d = 0; d < length; d++) {
        if (weekday_of_days(first + d) != rule.day_of_week)
            continue;
        last = before + d;
        if (--count == 0)
            return last;
    }
    // Week 9 (the last) and a fifth weekday the month lacks both end here.
    return last;
}

str build_day_map(const time_zone& zone, int64_t year)
{
    const int n = is_leap_year(year) ? 366 : 365;
    str map('0', n);
    if (zone.dst_offset == 0)
        return map;
    // A rule that stops earlier in the year than it starts (southern
    // hemisphere) is in daylight time from January 1.
    if (zone.stop.month < zone.start.month)
        map = str('1', n);
    int start = rule_day(zone.start, year);
    if (start < 0)
        start = 0;
    map.set_at(start, '2');
    for (int d = start + 1; d < n; d++)
        map.set_at(d, '1');
    int stop = rule_day(zone.stop, year);
    if (stop < 0)
        stop = start;
    map.set_at(stop, '3');
    for (int d = stop + 1; d < n && map.at(d) != '2'; d++)
        map.set_at(d, '0');
    return map;
}

// Caller holds zone_mutex.
char day_map_char(time_zone& zone, int64_t year, int64_t day_of_year)
{
    if (zone.dst_offset == 0)
        return '0';
    if (year < cached_year_first || year > cached_year_last) {
        const str map = build_day_map(zone, year);
        return day_of_year >= 0 && day_of_year < map.length() ? char(map.at(int(day_of_year))) : '0';
    }
    auto found = zone.day_maps.find(year);
    if (found == zone.day_maps.end())
        found = zone.day_maps.emplace(year, build_day_map(zone, year)).first;
    const str& map = found->second;
    return day_of_year >= 0 && day_of_year < map.length() ? char(map.at(int(day_of_year))) : '0';
}

// Whether daylight time applies at secs (standard-time seconds after local
// midnight) on a day of character c.
bool is_daylight(const time_zone& zone, char c, int64_t secs)
{
    switch (c) {
    case '1':
        return true;
    case '2':
        return secs >= zone.start.time;
    case '3':
        return secs < int64_t(zone.stop.time) - zone.dst_offset;
    case '0':
        return false;
    default:
        PBX_LOG(fac_general, 3, "Time zone day map holds %d", format_arg_int(c));
        return false;
    }
}

// Caller holds zone_mutex.
time_zone* find_zone(const str& name)
{
    auto found = zones().find(name);
    return found == zones().end() ? nullptr : &found->second;
}

void fill_local_time(int64_t local, int offset, local_time& out)
{
    const int64_t days = floor_div(local, 86400);
    const int64_t secs = local - days * 86400;
    int64_t year = 0;
    civil_from_days(days, year, out.month, out.day);
    out.year = int(year);
    out.wday = weekday_of_days(days) - 1;
    out.week = int(floor_div(days + 4, 7));
    out.hours = int(secs / 3600);
    out.minutes = int(secs / 60 % 60);
    out.seconds = int(secs % 60);
    out.offset = offset;
}

// Offsets and rule times beyond a week are nonsense that would only
// overflow the arithmetic; they are cut to a week.
constexpr int64_t longest_offset = 7 * 86400;

int bounded(int64_t value)
{
    return int(value < -longest_offset ? -longest_offset : value > longest_offset ? longest_offset : value);
}

int rule_time(const str& text)
{
    // "hours:minutes"; a seconds part is not part of the form.
    const int colon = text.find_char(':');
    if (colon < 0)
        return bounded(int64_t(text.to_int()) * 3600);
    return bounded(int64_t(text.left(colon).to_int()) * 3600 + int64_t(text.substr_from(colon + 1).to_int()) * 60);
}

int week_of_month(const str& text)
{
    return text.trim(str_constant<" \t\r\n">()).equals_nocase("last") ? 9 : text.to_int();
}

void read_zone(const xml_element& element, std::vector<str>& names)
{
    const str name = element.get_attribute(str_constant<"name">());
    // A nameless zone would shadow the fall-back to GMT for the empty name.
    if (name.is_empty())
        return;
    time_zone& zone = zones()[name];
    names.push_back(name);
    xml_for_each_child(element.get_text(), [&](const xml_element& child) {
        const str value = child.get_value();
        const str& n = child.name;
        if (n == "gmt_offset")
            zone.gmt_offset = bounded(value.to_int());
        else if (n == "dst_offset")
            zone.dst_offset = bounded(value.to_int());
        else if (n == "dst_start_month")
            zone.start.month = value.to_int();
        else if (n == "dst_start_day")
            zone.start.day = value.to_int();
        else if (n == "dst_start_day_of_week")
            zone.start.day_of_week = value.to_int();
        else if (n == "dst_start_week_of_month")
            zone.start.week_of_month = week_of_month(value);
        else if (n == "dst_start_time")
            zone.start.time = rule_time(value);
        else if (n == "dst_stop_month")
            zone.stop.month = value.to_int();
        else if (n == "dst_stop_day")
            zone.stop.day = value.to_int();
        else if (n == "dst_stop_day_of_week")
            zone.stop.day_of_week = value.to_int();
        else if (n == "dst_stop_week_of_month")
            zone.stop.week_of_month = week_of_month(value);
        else if (n == "dst_stop_time")
            zone.stop.time = rule_time(value);
        else
            zone.parameters[n] = value;
    });
    // A rule read again must not keep maps of the old one.
    zone.day_maps.clear();
}

}  // namespace

void read_timezones(const str& xml)
{
    zone_mutex.lock("read_timezones", 1);
    ensure_gmt();
    const xml_element root(xml, true);
    if (root.name != "timezones") {
        zone_mutex.unlock("read_timezones", 2);
        return;
    }
    const str dict = root.get_attribute(str_constant<"dict">());
    if (!dict.is_empty())
        dictionary_name() = dict;
    std::vector<str> names;
    xml_for_each_child(root.get_text(), [&](const xml_element& element) {
        if (element.name == "zone")
            read_zone(element, names);
    });
    zone_table_generation.fetch_add(1, std::memory_order_acq_rel);
    zone_mutex.unlock("read_timezones", 3);
    if (!names.empty() && is_log_enabled(fac_general, 7)) {
        str list;
        for (const str& n : names)
            list += str_constant<" ">() + n;
        PBX_LOG(fac_general, 7, "Found time zones%s", format_arg_str(list));
    }
}

void load_timezones()
{
    if (loaded)
        return;
    loaded = true;
    read_timezones(get_file(str_constant<"timezones.xml">()));
}

void reset_timezones()
{
    zone_mutex.lock("reset_timezones", 1);
    zones().clear();
    ensure_gmt();
    dictionary_name() = str_constant<"timezones.xml">();
    loaded = false;
    zone_table_generation.fetch_add(1, std::memory_order_acq_rel);
    zone_mutex.unlock("reset_timezones", 2);
}

str get_timezone_dictionary()
{
    zone_mutex.lock("get_timezone_dictionary", 1);
    const str name = dictionary_name();
    zone_mutex.unlock("get_timezone_dictionary", 2);
    return name;
}

std::vector<str> list_timezone_names()
{
    std::vector<str> names;
    zone_mutex.lock("list_timezone_names", 1);
    ensure_gmt();
    for (const auto& entry : zones())
        names.push_back(entry.first);
    zone_mutex.unlock("list_timezone_names", 2);
    return names;
}

bool is_timezone_name(const str& name)
{
    zone_mutex.lock("is_timezone_name", 1);
    ensure_gmt();
    const bool found = find_zone(name) != nullptr;
    zone_mutex.unlock("is_timezone_name", 2);
    return found;
}

bool copy_timezone(const str& name, const char* trace_name, zone_values& out)
{
    zone_mutex.lock(trace_name, 1);
    ensure_gmt();
    const time_zone* zone = find_zone(name);
    if (zone) {
        out.gmt_offset = zone->gmt_offset;
        out.dst_offset = zone->dst_offset;
        out.start = zone->start;
        out.stop = zone->stop;
        out.parameters = zone->parameters;
    }
    zone_mutex.unlock(trace_name, 2);
    return zone != nullptr;
}

local_time get_localtime_nolock(int64_t t, const str& zone_name)
{
    local_time out;
    ensure_gmt();
    time_zone* zone = find_zone(zone_name);
    if (!zone)
        zone = find_zone(gmt_name);
    if (t < earliest_time)
        t = earliest_time;
    if (t > latest_time)
        t = latest_time;
    const int64_t standard = t + zone->gmt_offset;
    const int64_t days = floor_div(standard, 86400);
    const int64_t secs = standard - days * 86400;
    int64_t year = 0;
    int month = 0, day = 0;
    civil_from_days(days, year, month, day);
    const int64_t day_of_year = days - days_from_civil(year, 1, 1);
    const char c = day_map_char(*zone, year, day_of_year);
    if (is_daylight(*zone, c, secs))
        fill_local_time(standard + zone->dst_offset, zone->gmt_offset + zone->dst_offset, out);
    else
        fill_local_time(standard, zone->gmt_offset, out);
    return out;
}

local_time get_localtime3(int64_t t, const str& zone)
{
    zone_mutex.lock("get_localtime3", 1);
    const local_time out = get_localtime_nolock(t, zone);
    zone_mutex.unlock("get_localtime3", 2);
    return out;
}

int64_t get_time(const str& zone_name, int year, int month, int day, int hour, int minute, int second)
{
    if (year < 2000 || year > 2099 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || second < 0 || second > 59)
        return 0;
    // Day 31 of a shorter month runs on into the next, as the day count
    // does; the day map follows the same day.
    const int64_t days = days_from_civil(year, month, 1) + day - 1;
    const int64_t secs = int64_t(hour) * 3600 + minute * 60 + second;
    int64_t t = days * 86400 + secs;
    zone_mutex.must_not_own("get_time", 1);
    zone_mutex.lock("get_time", 2);
    time_zone* zone = find_zone(zone_name);
    if (zone) {
        t -= zone->gmt_offset;
        if (zone->dst_offset != 0) {
            int64_t local_year = 0;
            int m = 0, d = 0;
            civil_from_days(days, local_year, m, d);
            const char c = day_map_char(*zone, local_year, days - days_from_civil(local_year, 1, 1));
            if (is_daylight(*zone, c, secs))
                t -= zone->dst_offset;
        }
    }
    zone_mutex.unlock("get_time", 3);
    return t;
}

time_ms get_local_date(int64_t t, const str& zone, int& year, int& month, int& day)
{
    const local_time local = get_localtime3(t, zone);
    year = local.year;
    month = local.month;
    day = local.day;
    const int64_t start = get_time(zone, year, month, day, 0, 0, 0);
    return time_ms(uint64_t(start > 0 ? start : 0) * 1000);
}

str get_system_timezone()
{
    return ctrl_read_registry(setting::timezone);
}

str get_domain_timezone(int domain_row)
{
    const str own = domain_row > 0 ? tbl_domains.get(domain_row, col::domains::tz) : str();
    return own.is_empty() ? get_system_timezone() : own;
}

str get_user_timezone_in_domain(int domain_row, int user_row)
{
    if (user_row > 0 && tbl_users.row_exists(user_row)) {
        const str type = tbl_users.get(user_row, col::users::type);
        const int id = tbl_users.get(user_row, col::users::id).to_int();
        str own;
        if (type == "srvflags")
            own = tbl_srvflags.get(id, col::srvflags::tz);
        else if (type == "extensions")
            own = tbl_extensions.get(id, col::extensions::tz);
        if (!own.is_empty())
            return own;
    }
    return get_domain_timezone(domain_row);
}

str get_user_timezone(int user_row)
{
    return get_user_timezone_in_domain(get_account_domain(user_row), user_row);
}

str format_local_time(int64_t t, const str& zone)
{
    const local_time l = get_localtime3(t, zone);
    return format("%d %s %s %s:%s:%s %d", format_arg_int(l.year), format_arg_str(str(l.month, 2)),
                  format_arg_str(str(l.day, 2)), format_arg_str(str(l.hours, 2)), format_arg_str(str(l.minutes, 2)),
                  format_arg_str(str(l.seconds, 2)), format_arg_int(l.wday + 1));
}

namespace {

// The last local date a thread formatted, with the UTC seconds [first,
// last] over which the zone gives it at one offset: the records of a call
// date themselves several times within the same day, and a date in that
// span is answered without zone_mutex. A change of the table (read or
// reset) makes every kept date stale.
struct kept_date {
    uint64_t generation = 0;
    int zone_length = -1;
    char zone[48] = {};
    int64_t first = 0;
    int64_t last = -1;
    char text[8] = {};
};
thread_local kept_date last_date;

void put_digits(char* out, int value, int n)
{
    for (int i = n - 1; i >= 0; i--) {
        out[i] = char('0' + value % 10);
        value /= 10;
    }
}

// The UTC seconds of t's local day in the zone over which the zone's
// offset does not change (every standard-time day the span touches is
// wholly standard or wholly daylight time); first > last when t's day
// holds a change, or t is near the ends of the times converted. Caller
// holds zone_mutex.
void constant_local_day(int64_t t, const str& zone_name, const local_time& l, int64_t& first, int64_t& last)
{
    first = 0;
    last = -1;
    if (t < earliest_time + 2 * 86400 || t > latest_time - 2 * 86400)
        return;
    time_zone* zone = find_zone(zone_name);
    if (!zone)
        zone = find_zone(gmt_name);
    const int64_t day_first = t - (int64_t(l.hours) * 3600 + l.minutes * 60 + l.seconds);
    const int64_t day_last = day_first + 86399;
    if (zone->dst_offset != 0) {
        char kind = 0;
        for (int64_t at : {day_first, day_last}) {
            const int64_t days = floor_div(at + zone->gmt_offset, 86400);
            int64_t year = 0;
            int month = 0, day = 0;
            civil_from_days(days, year, month, day);
            const char c = day_map_char(*zone, year, days - days_from_civil(year, 1, 1));
            if ((c != '0' && c != '1') || (kind != 0 && c != kind))
                return;
            kind = c;
        }
    }
    first = day_first;
    last = day_last;
}

}  // namespace

str format_date_yyyymmdd(int64_t t, const str& zone)
{
    kept_date& kept = last_date;
    const uint64_t generation = zone_table_generation.load(std::memory_order_acquire);
    const int n = zone.length();
    if (kept.generation == generation && t >= kept.first && t <= kept.last && kept.zone_length == n &&
        (n == 0 || std::memcmp(kept.zone, str_key(zone).bytes(), size_t(n)) == 0))
        return str(kept.text, 8);
    zone_mutex.lock("get_localtime3", 1);
    const local_time l = get_localtime_nolock(t, zone);
    int64_t first = 0, last = -1;
    if (n <= int(sizeof kept.zone))
        constant_local_day(t, zone, l, first, last);
    zone_mutex.unlock("get_localtime3", 2);
    // "%04d%02d%02d": the year is within 1..9999.
    char text[8];
    put_digits(text, l.year, 4);
    put_digits(text + 4, l.month, 2);
    put_digits(text + 6, l.day, 2);
    if (first <= last) {
        kept.generation = generation;
        kept.zone_length = n;
        if (n > 0)
            std::memcpy(kept.zone, str_key(zone).bytes(), size_t(n));
        kept.first = first;
        kept.last = last;
        std::memcpy(kept.text, text, sizeof text);
    }
    return str(text, 8);
}

str format_compact_local_time(int64_t t, const str& zone)
{
    const local_time l = get_localtime3(t, zone);
    return format("%04d%02d%02d%02d%02d%02d", format_arg_int(l.year), format_arg_int(l.month), format_arg_int(l.day),
                  format_arg_int(l.hours), format_arg_int(l.minutes), format_arg_int(l.seconds));
}
