#include "pbx/records/statistics.h"

#include <string>
#include <vector>

#include "core/file.h"
#include "core/format.h"
#include "core/json.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_types.h"
#include "pbx/call/call_finish.h"
#include "pbx/records/quality_histograms.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/statistics_series.h"

namespace {

const char* const stats_file = "stats.json";

// The file's keys of the global series, in the order they are written.
struct stats_key {
    const char* key;
    const char* series;
};
const stats_key stats_keys[] = {
    {"cmax", "cpu_max"},          {"cavg", "cpu_avg"},
    {"mem", "memory_all"},        {"mjs", "memory_javascript"},
    {"calls", "calls_global"},    {"legs", "legs_global"},
    {"regs", "registrations_global"}, {"subs", "subscriptions_global"},
    {"radd", "reg_add_global"},   {"rsub", "reg_sub_global"},
    {"sipall", "sip_all"},        {"sipudp", "sip_udp"},
    {"siptcp", "sip_tcp"},        {"siptls", "sip_tls"},
    {"httpall", "http_all"},      {"httptcp", "http_tcp"},
    {"httptls", "http_tls"},      {"tcpsyn", "tcp_syn"},
    {"tftp", "tftp"},             {"snmp", "snmp"},
    {"ftp", "ftp"},               {"ntp", "ntp"},
    {"csta", "csta"},             {"ldap", "ldap"},
    {"ldaps", "ldaps"},
};

bool stats_disabled()
{
    return ctrl_read_registry(setting::write_stats).equals("false");
}

stats_counter& keyed(stats_counter_map* map, int key)
{
    return stats_counter_for(*map, key);
}

// The series that every call and registration updates, found by name once:
// the global series live in a fixed array and the keyed maps in one static
// record, so their addresses hold for the program's life (a reset clears
// them in place).
stats_counter& global_series(const char* name)
{
    return find_stats_counter(str(name));
}

struct series_names {
    stats_counter& calls_global = global_series("calls_global");
    stats_counter& legs_global = global_series("legs_global");
    stats_counter& registrations_global = global_series("registrations_global");
    stats_counter& subscriptions_global = global_series("subscriptions_global");
    stats_counter_map* domain_calls = domain_stats_map(str("calls"));
    stats_counter_map* domain_legs = domain_stats_map(str("legs"));
    stats_counter_map* domain_registrations = domain_stats_map(str("registrations"));
    stats_counter_map* domain_subscriptions = domain_stats_map(str("subscriptions"));
    stats_counter_map* account_calls = account_stats_map(str("calls"));
    stats_counter_map* account_registrations = account_stats_map(str("registrations"));
    stats_counter_map* account_subscriptions = account_stats_map(str("subscriptions"));
    stats_counter_map* trunk_calls = trunk_stats_map(str("calls"));
};

const series_names& series()
{
    static const series_names found;
    return found;
}

void set_level(stats_counter& series, int value, time_ns now)
{
    series.mark_level().set_max(value, now);
}

// Two levels of one owner: calls and legs, or registrations and all rows.
void set_levels(stats_counter& first, int first_value, stats_counter& second, int second_value, time_ns now)
{
    set_level(first, first_value, now);
    set_level(second, second_value, now);
}

// A JSON number as an integer, truncated; 0 for anything else.
int64_t json_integer(const json_value& object, const char* name)
{
    const auto found = object.object().find(str(name));
    if (found == object.object().end() || found->second.kind != json_number)
        return 0;
    const double n = found->second.number;
    return n >= -9.2e18 && n <= 9.2e18 ? int64_t(n) : 0;
}

void count_registration(const char* global, const char* name, int domain, int account, time_ns now)
{
    find_stats_counter(str(global)).add_max(1, now);
    keyed(domain_stats_map(str(name)), domain).add_max(1, now);
    keyed(account_stats_map(str(name)), account).add_max(1, now);
}

// The levels of the registration table, less the rows still there that
// are about to go.
void record_registration_levels(int domain, int account, int leaving)
{
    using namespace col::registrations;
    const str d(domain, 0), a(account, 0);
    add_max_registrations(domain, account, tbl_registrations.size() - leaving,
                          tbl_registrations.count(event, str()) - leaving,
                          tbl_registrations.count(col::registrations::domain, d) - leaving,
                          tbl_registrations.count_2col(col::registrations::domain, d, event, str()) - leaving,
                          tbl_registrations.count(fuser, a) - leaving,
                          tbl_registrations.count_2col(fuser, a, event, str()) - leaving);
}

}  // namespace

void add_max_calls_global(time_ns now, int calls, int legs)
{
    set_levels(series().calls_global, calls, series().legs_global, legs, now);
}

void add_max_calls_domain(time_ns now, int domain_row, int calls, int legs)
{
    set_levels(keyed(series().domain_calls, domain_row), calls, keyed(series().domain_legs, domain_row), legs, now);
}

void add_max_calls_account(time_ns now, int account)
{
    if (!is_extension(account))
        return;
    set_level(keyed(series().account_calls, account), tbl_legs.count(col::legs::ext, decimal_key(account)), now);
}

void add_max_calls_trunk(time_ns now, int trunk_row)
{
    if (trunk_row <= 0 || !tbl_trunks.row_exists(trunk_row))
        return;
    set_level(keyed(series().trunk_calls, trunk_row), tbl_legs.count(col::legs::trunk, decimal_key(trunk_row)),
              now);
}

void add_max_registrations_global(time_ns now, int rows, int registrations)
{
    set_levels(series().registrations_global, registrations, series().subscriptions_global, rows, now);
}

void add_max_registrations_domain(time_ns now, int domain, int rows, int registrations)
{
    set_levels(keyed(series().domain_registrations, domain), registrations,
               keyed(series().domain_subscriptions, domain), rows, now);
}

void add_max_registrations_account(time_ns now, int account, int rows, int registrations)
{
    set_levels(keyed(series().account_registrations, account), registrations,
               keyed(series().account_subscriptions, account), rows, now);
}

void add_max_registrations(int domain, int account, int rows, int registrations, int domain_rows,
                           int domain_registrations, int account_rows, int account_registrations)
{
    const time_ns now = monotonic_now();
    add_max_registrations_global(now, rows, registrations);
    add_max_registrations_domain(now, domain, domain_rows, domain_registrations);
    add_max_registrations_account(now, account, account_rows, account_registrations);
}

void count_registration_added(int domain, int account)
{
    count_registration("reg_add_global", "reg_add", domain, account, monotonic_now());
}

void count_registration_removal(int domain, int account)
{
    count_registration("reg_sub_global", "reg_sub", domain, account, monotonic_now());
    record_registration_levels(domain, account, 1);
}

void write_stats_file()
{
    if (stats_disabled())
        return;
    const time_ns now = monotonic_now();
    const time_ms wall = time_ms::now();
    std::string out = "{\"time\":\"" + std::to_string(wall.value / 1000) + ".";
    const std::string ms = std::to_string(wall.value % 1000);
    out += std::string(3 - ms.size(), '0') + ms + "\"";
    for (const stats_key& k : stats_keys) {
        const str series = find_stats_counter(str(k.series)).to_json(now);
        out += ",\"" + std::string(k.key) + "\":" + std::string(series.data(), size_t(series.length()));
    }
    out += ",\"catt\":" + std::to_string(call_counts.unanswered);
    out += ",\"ccom\":" + std::to_string(call_counts.answered);
    out += ",\"duration\":" + std::to_string(call_counts.talk_seconds);
    const str mos = system_mos_histogram_json(wall);
    out += ",\"mos\":" + std::string(mos.data(), size_t(mos.length())) + "}";
    write_file(str(out.data(), int(out.size())), str(stats_file));
}

void read_stats_json()
{
    if (stats_disabled())
        return;
    const str text = read_file(str(stats_file), true);
    if (text.is_empty())
        return;
    const json_value file(text);
    call_counts.unanswered += int32_t(json_integer(file, "catt"));
    call_counts.answered += int32_t(json_integer(file, "ccom"));
    call_counts.talk_seconds += json_integer(file, "duration");
    // "time" is "<seconds>.<milliseconds>" of the wall clock.
    const str written = json_get_string(file, str("time"));
    const str seconds = written.field(0, '.');
    if (!seconds.is_integer())
        return;
    const str millis = written.field(1, '.');
    const int64_t written_ms = seconds.to_int64() * 1000 + (millis.is_integer() ? millis.to_int64() : 0);
    const time_ms wall = time_ms::now();
    const int64_t age = (int64_t(wall.value) - written_ms) / 1000;
    if (age > 86400)
        return;
    const time_ns at(monotonic_now().value - age * 1000000000);
    for (const stats_key& k : stats_keys) {
        const json_value& array = json_get_array(file, str(k.key));
        std::vector<double> numbers;
        for (const json_value& v : array.array())
            numbers.push_back(v.kind == json_number ? v.number : 0);
        if (!numbers.empty())
            find_stats_counter(str(k.series)).restore(at, numbers);
    }
    load_system_mos_histogram(time_ms(uint64_t(written_ms)), wall, json_get_object(file, str("mos")));
}
