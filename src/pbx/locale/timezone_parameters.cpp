// Zone rules as phone provisioning parameters; see timezone_parameters.h.
#include "pbx/locale/timezone_parameters.h"

#include <cstdlib>

#include "core/codec.h"
#include "core/format.h"
#include "net/interfaces.h"
#include "core/ip_address.h"
#include "net/listeners.h"
#include "pbx/locale/timezones.h"
#include "system/registry.h"
#include "system/settings_table.h"

namespace {

const str blanks(" \t");

// Stored rule values are whatever the zone file held: arithmetic on them
// runs in 64 bits so that no value overflows.
str number(int64_t value)
{
    return format("%d", format_arg_int64(value));
}

// The forms below follow the zone's start rule: a fixed start date makes
// both rules fixed-date rules.
bool is_fixed_date(const zone_values& zone)
{
    return zone.start.day >= 1;
}

// 1 Monday .. 7 Sunday, from the stored 1 Sunday .. 7 Saturday.
int64_t monday_first(int day_of_week)
{
    return day_of_week == 1 ? 7 : int64_t(day_of_week) - 1;
}

// The last week (9) shows as the fifth.
int clamped_week(int week)
{
    return week <= 5 ? week : 5;
}

int hours_of(int seconds) { return seconds / 3600; }
int minutes_in_hour(int seconds) { return seconds / 60 % 60; }
int seconds_in_minute(int seconds) { return seconds % 60; }

// The thirteen forms of one rule, by the name after "dst-start-" or
// "dst-stop-"; false for a name that is none of them.
bool rule_parameter(const zone_rule& rule, const str& name, str& out)
{
    if (name == "month")
        out = number(rule.month);
    else if (name == "day")
        out = rule.day >= 1 ? number(rule.day) : str();
    else if (name == "day0")
        out = number(rule.day);
    else if (name == "dayp")
        out = rule.week_of_month >= 1 && rule.week_of_month <= 5 ? number(7 * int64_t(rule.week_of_month - 1) + 1) : str();
    else if (name == "hour")
        out = number(hours_of(rule.time));
    else if (name == "secs")
        out = number(rule.time);
    else if (name == "mins")
        out = number(rule.time / 60);
    else if (name == "time")
        out = format("%02d:%02d", format_arg_int(hours_of(rule.time)), format_arg_int(minutes_in_hour(rule.time)));
    else if (name == "wday")
        out = number(rule.day_of_week);
    else if (name == "wday0")
        out = number((int64_t(rule.day_of_week) + 6) % 7);
    else if (name == "last")
        out = number(rule.week_of_month > 5 ? 1 : 0);
    else if (name == "week")
        out = number(rule.week_of_month);
    else
        return false;
    return true;
}

// "month.week.weekday hh:mm:ss" or "day.month hh:mm:ss".
str fenk_rule(const zone_rule& rule, bool fixed)
{
    const int t = rule.time;
    if (fixed)
        return format("%02d.%02d %02d:%02d:%02d", format_arg_int(rule.day), format_arg_int(rule.month),
                      format_arg_int(hours_of(t)), format_arg_int(minutes_in_hour(t)),
                      format_arg_int(seconds_in_minute(t)));
    return format("%02d.%02d.%02d %02d:%02d:%02d", format_arg_int(rule.month),
                  format_arg_int(clamped_week(rule.week_of_month)), format_arg_int64(monday_first(rule.day_of_week)),
                  format_arg_int(hours_of(t)), format_arg_int(minutes_in_hour(t)), format_arg_int(seconds_in_minute(t)));
}

str fenk(const zone_values& zone)
{
    if (zone.dst_offset == 0)
        return str();
    const bool fixed = is_fixed_date(zone);
    return format("%d %s %s", format_arg_int(zone.dst_offset), format_arg_str(fenk_rule(zone.start, fixed)),
                  format_arg_str(fenk_rule(zone.stop, fixed)));
}

str spa_rule(const zone_rule& rule, bool fixed, bool whole_hours)
{
    const int t = rule.time;
    if (fixed && whole_hours)
        return format("%d/%d/0/%d", format_arg_int(rule.month), format_arg_int(rule.day), format_arg_int(hours_of(t)));
    if (fixed)
        return format("%d/%d/0/%d:%d", format_arg_int(rule.month), format_arg_int(rule.day),
                      format_arg_int(hours_of(t)), format_arg_int(minutes_in_hour(t)));
    return format("%d/%d/%d/%d:%d", format_arg_int(rule.month),
                  format_arg_int(rule.week_of_month > 5 ? -1 : rule.week_of_month),
                  format_arg_int64(monday_first(rule.day_of_week)), format_arg_int(hours_of(t)),
                  format_arg_int(minutes_in_hour(t)));
}

str spa(const zone_values& zone)
{
    if (zone.dst_offset == 0)
        return str();
    const bool fixed = is_fixed_date(zone);
    const bool whole_hours = zone.start.time % 3600 == 0 && zone.stop.time % 3600 == 0;
    return format("start=%s;end=%s;save=%d", format_arg_str(spa_rule(zone.start, fixed, whole_hours)),
                  format_arg_str(spa_rule(zone.stop, fixed, whole_hours)), format_arg_int(zone.dst_offset / 3600));
}

str yealink_rule(const zone_rule& rule, bool fixed)
{
    if (fixed)
        return format("%d/%d/%d", format_arg_int(rule.month), format_arg_int(rule.day),
                      format_arg_int(hours_of(rule.time)));
    return format("%d/%d/%d/%d", format_arg_int(rule.month), format_arg_int(rule.week_of_month),
                  format_arg_int64(monday_first(rule.day_of_week)), format_arg_int(hours_of(rule.time)));
}

str yealink_time_zone(int g)
{
    if (g == 0)
        return str("0");
    const int a = std::abs(g);
    const char* sign = g > 0 ? "+" : "-";
    if (minutes_in_hour(a) == 0)
        return format("%s%d", format_arg_cstr(sign), format_arg_int(hours_of(a)));
    return format("%s%d:%02d", format_arg_cstr(sign), format_arg_int(hours_of(a)), format_arg_int(minutes_in_hour(a)));
}

str utc_string(int g)
{
    if (g == 0)
        return str("UTC");
    const int a = std::abs(g);
    const char* sign = g > 0 ? "UTC+" : "UTC-";
    if (a % 3600 == 0)
        return format("%s%d", format_arg_cstr(sign), format_arg_int(hours_of(a)));
    return format("%s%d:%02d", format_arg_cstr(sign), format_arg_int(hours_of(a)), format_arg_int(minutes_in_hour(a)));
}

// Offsets (seconds) a phone family numbers 0..34; the pairs around -3:00
// are numbered the family's way, the offset further from zero higher.
struct indexed_offset {
    int seconds;
    int index;
};
constexpr indexed_offset hour_m3_indexes[] = {
    {-43200, 0},  {-39600, 1},  {-36000, 2},  {-32400, 3},  {-28800, 4},  {-25200, 5},  {-21600, 6},
    {-18000, 7},  {-14400, 9},  {-12600, 8},  {-10800, 11}, {-9000, 10},  {-7200, 13},  {-5400, 12},
    {-3600, 14},  {0, 15},      {3600, 16},   {7200, 17},   {10800, 18},  {12600, 19},  {14400, 20},
    {16200, 21},  {18000, 22},  {19800, 23},  {20700, 24},  {21600, 25},  {23400, 26},  {25200, 27},
    {28800, 28},  {32400, 29},  {34200, 30},  {36000, 31},  {39600, 32},  {43200, 33},  {46800, 34},
};

int hour_m3_index(int g)
{
    for (const indexed_offset& entry : hour_m3_indexes)
        if (entry.seconds == g)
            return entry.index;
    return 15;
}

// "enum default zone=value ...": the value for this zone, else the default.
str enum_value(const str& text, const str& zone_name)
{
    str chosen = text.word(1, blanks);
    for (int n = 2;; n++) {
        const str w = text.word(n, blanks);
        if (w.is_empty())
            break;
        const int equals = w.find_char('=');
        if (equals < 0)
            continue;
        if (w.left(equals).equals_nocase(zone_name)) {
            chosen = w.substr_from(equals + 1);
            break;
        }
    }
    return url_decode_form(chosen);
}

// The forms that take words after their name; false when the first word is
// none of them.
bool word_parameter(const zone_values& zone, const str& zone_name, const str& text, const str& first, str& out)
{
    if (first == "dst-enable") {
        const str w = text.word(zone.dst_offset != 0 ? 1 : 2, blanks);
        out = !w.is_empty() ? w : str(zone.dst_offset != 0 ? "1" : "0");
    } else if (first == "gmt-hour")
        out = number(int64_t(text.word(1, blanks).to_int()) + zone.gmt_offset / 3600);
    else if (first == "gmt-hour-m3")
        out = number(hour_m3_index(zone.gmt_offset));
    else if (first == "enum")
        out = enum_value(text, zone_name);
    else
        return false;
    return true;
}

}  // namespace

str format_zone_parameter(const zone_values& zone, const str& zone_name, const str& parameter, const str& destination)
{
    const int g = zone.gmt_offset;
    const int d = zone.dst_offset;
    const str text = parameter.trim(blanks);
    const str name = text.to_lower();
    if (name == "ntp-adr")
        return get_ntp_server(destination);
    if (name == "gmt-offset")
        return number(g);
    if (name == "gmt-offset4")
        return number(g / 900);
    if (name == "gmt-offsetm")
        return number(g / 60);
    if (name == "gmt-hourminute")
        return format("%s%d:%02d", format_arg_cstr(g < 0 ? "-" : ""), format_arg_int(hours_of(std::abs(g))),
                      format_arg_int(minutes_in_hour(std::abs(g))));
    if (name == "utc-string")
        return utc_string(g);
    if (name == "dst-fixed")
        return number(is_fixed_date(zone) ? 1 : 0);
    if (name == "dst-enabled")
        return number(d > 0 ? 1 : 0);
    if (name == "dst-offset")
        return number(d);
    if (name == "dst-offsetm")
        return number(d / 60);
    str out;
    if (name.left(10) == "dst-start-" && rule_parameter(zone.start, name.substr_from(10), out))
        return out;
    if (name.left(9) == "dst-stop-" && rule_parameter(zone.stop, name.substr_from(9), out))
        return out;
    if (name == "dst-fenk" || name == "dst-tarvu")
        return fenk(zone);
    if (name == "zone-spa")
        return format("GMT%s%02d:%02d", format_arg_cstr(g < 0 ? "-" : "+"), format_arg_int(hours_of(std::abs(g))),
                      format_arg_int(minutes_in_hour(std::abs(g))));
    if (name == "dst-spa")
        return spa(zone);
    if (name == "dst-yealink-time-zone")
        return yealink_time_zone(g);
    if (name == "dst-yealink-time-type")
        return number(is_fixed_date(zone) ? 0 : 1);
    if (name == "dst-yealink-start-time")
        return yealink_rule(zone.start, is_fixed_date(zone));
    if (name == "dst-yealink-stop-time")
        return yealink_rule(zone.stop, is_fixed_date(zone));
    if (name == "dst-yealink-offset")
        return number(d / 60);
    if (word_parameter(zone, zone_name, text, name.word(0, blanks), out))
        return out;
    auto found = zone.parameters.find(name);
    return found == zone.parameters.end() ? str() : found->second;
}

str get_parameter(const str& zone_name, const str& parameter, const str& destination)
{
    zone_values zone;
    if (!copy_timezone(zone_name, "get_parameter", zone))
        return str();
    return format_zone_parameter(zone, zone_name, parameter, destination);
}

void get_parameters(const str& zone_name, const str& destination, std::map<str, str>& texts,
                    std::map<str, int>& numbers)
{
    zone_values zone;
    if (!copy_timezone(zone_name, "get_parameters", zone))
        return;
    texts = zone.parameters;
    texts[str("server")] = get_ntp_server(destination);
    numbers[str("gmt-offset")] = zone.gmt_offset;
    numbers[str("dst-offset")] = zone.dst_offset;
    const struct {
        const char* prefix;
        const zone_rule& rule;
    } rules[] = {{"start-", zone.start}, {"stop-", zone.stop}};
    for (const auto& r : rules) {
        const str p(r.prefix);
        numbers[p + str("month")] = r.rule.month;
        numbers[p + str("day")] = r.rule.day;
        numbers[p + str("day-of-week")] = r.rule.day_of_week;
        numbers[p + str("week-of-month")] = r.rule.week_of_month;
        numbers[p + str("time")] = r.rule.time;
    }
}

str get_ntp_server(const str& destination)
{
    const str port_text = ctrl_read_registry(setting::ip_ntp_port);
    ip_address entry;
    bool every_address = false;
    if (read_port_entry(port_text.field(0, ' '), entry, every_address)) {
        const str local = get_ip_adr(destination);
        // Without a route toward the phone our own address is unknown; a
        // bare ":port" would leave the phone without any time server.
        if (!local.is_empty()) {
            const int port = entry.port;
            if (port == 123)
                return ip_to_string(local, false);
            return format("%s:%d", format_arg_str(ip_to_string(local, true)), format_arg_int(port));
        }
    }
    return ctrl_read_registry(setting::ntp_host);
}
