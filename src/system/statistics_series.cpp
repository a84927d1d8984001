#include "system/statistics_series.h"

#include <cmath>
#include <string>

#include "core/hooks.h"
#include "core/never_destroyed.h"
#include "core/pool.h"
#include "core/timer.h"
#include "system/resource_usage.h"
#include "system/threads.h"

namespace {

time_ns time_base;

struct named_counter {
    const char* name;
    stats_counter counter;
};

// The global series; the last entry, without a name, is what unknown names
// find (nothing records into it).
named_counter global_counters[] = {
    {"cpu_max", {}},       {"cpu_avg", {}},    {"memory_all", {}},         {"memory_javascript", {}},
    {"calls_global", {}},  {"legs_global", {}}, {"registrations_global", {}}, {"subscriptions_global", {}},
    {"reg_add_global", {}}, {"reg_sub_global", {}}, {"sip_all", {}},        {"sip_udp", {}},
    {"sip_tcp", {}},       {"sip_tls", {}},    {"http_all", {}},           {"http_tcp", {}},
    {"http_tls", {}},      {"tcp_syn", {}},    {"tftp", {}},               {"snmp", {}},
    {"ftp", {}},           {"ntp", {}},        {"csta", {}},               {"ldap", {}},
    {"ldaps", {}},         {"", {}},
};
constexpr int global_count = int(sizeof global_counters / sizeof global_counters[0]) - 1;

stats_counter& global_counter(const char* name)
{
    for (int i = 0; i < global_count; i++)
        if (std::string(global_counters[i].name) == name)
            return global_counters[i].counter;
    return global_counters[global_count].counter;
}

// The rate series in the order a tick samples them.
const char* const rate_series[] = {"sip_all", "sip_udp", "sip_tcp", "sip_tls", "http_all",
                                   "http_tcp", "http_tls", "tftp", "snmp", "ntp",
                                   "ftp",     "csta",    "ldap",    "ldaps", "tcp_syn"};

// The names of the keyed series; accounts keep all but "legs", trunks only
// "calls".
const char* const keyed_names[] = {"calls", "legs", "registrations", "subscriptions", "reg_add", "reg_sub"};
constexpr int keyed_count = int(sizeof keyed_names / sizeof keyed_names[0]);

int keyed_index(const str& name)
{
    for (int i = 0; i < keyed_count; i++)
        if (name.equals(keyed_names[i]))
            return i;
    return -1;
}

struct keyed_maps {
    stats_counter_map domain[keyed_count], account[keyed_count], trunk;
};
never_destroyed<keyed_maps> maps;

never_destroyed<timeout> tick_timer;
time_ns last_tick;
time_ns next_tick_due;

void arm_tick(int64_t delay_ns)
{
    tick_timer.value.callback(job_queue, delay_ns, callback_argument(resource_usage_tick));
}

}  // namespace

bool stats_counter::tick_running = false;

stats_counter& stat_sip_all = global_counter("sip_all");
stats_counter& stat_sip_udp = global_counter("sip_udp");
stats_counter& stat_sip_tcp = global_counter("sip_tcp");
stats_counter& stat_sip_tls = global_counter("sip_tls");
stats_counter& stat_http_all = global_counter("http_all");
stats_counter& stat_http_tcp = global_counter("http_tcp");
stats_counter& stat_http_tls = global_counter("http_tls");
stats_counter& stat_tcp_syn = global_counter("tcp_syn");
stats_counter& stat_tftp = global_counter("tftp");
stats_counter& stat_snmp = global_counter("snmp");
stats_counter& stat_ftp = global_counter("ftp");
stats_counter& stat_ntp = global_counter("ntp");
stats_counter& stat_csta = global_counter("csta");
stats_counter& stat_ldap = global_counter("ldap");

int64_t http_request_total = 0;

uint32_t stats_bucket(time_ns t)
{
    if (time_base.is_zero())
        time_base = t.is_zero() ? time_ns(1) : t;
    const int64_t diff = ns_diff(t, time_base);
    if (diff <= 0)
        return 0;
    return uint32_t(ns_to_seconds_rounded(diff) / stats_bucket_seconds);
}

void reset_stats_time_base()
{
    time_base.reset();
}

void stats_counter::clear()
{
    ctrl_run_mutex.must_own("clear", 1);
    reset();
}

void stats_counter::reset()
{
    head = 0;
    level = false;
    for (uint32_t& word : valid)
        word = 0;
    pending = 0;
    dropped = 0;
}

stats_counter& stats_counter::mark_level()
{
    level = true;
    return *this;
}

void stats_counter::advance(uint32_t b)
{
    if (head + uint32_t(stats_buckets) < b)
        head = b - uint32_t(stats_buckets);
    while (head < b) {
        head++;
        const uint32_t slot = head % stats_buckets;
        if (is_valid(slot))
            dropped = slot_values[slot];
        clear_valid(slot);
    }
}

uint32_t stats_counter::slot_at(time_ns now)
{
    const uint32_t b = stats_bucket(now);
    advance(b);
    return b % stats_buckets;
}

void stats_counter::keep_max(uint32_t slot, int32_t value)
{
    if (!is_valid(slot) || slot_values[slot] < value) {
        slot_values[slot] = value;
        set_valid(slot);
    }
}

void stats_counter::set_max(int32_t value, time_ns now)
{
    ctrl_run_mutex.must_own("set_max", 1);
    keep_max(slot_at(now), value);
}

void stats_counter::add_max(int32_t value, time_ns now)
{
    ctrl_run_mutex.must_own("add_max", 1);
    const uint32_t slot = slot_at(now);
    slot_values[slot] = is_valid(slot) ? int32_t(uint32_t(slot_values[slot]) + uint32_t(value)) : value;
    set_valid(slot);
}

void stats_counter::add(int32_t value, time_ns now)
{
    ctrl_run_mutex.must_own("add", 1);
    advance(stats_bucket(now));
    pending += value;
    if (!tick_running)
        start_tick();
}

void stats_counter::add(int32_t value)
{
    ctrl_run_mutex.must_own("add", 1);
    const uint32_t slot = head % stats_buckets;
    slot_values[slot] = value;
    set_valid(slot);
    head++;
}

void stats_counter::start_tick()
{
    tick_running = true;
    last_tick = monotonic_now();
    arm_tick(seconds_to_ns(5));
}

void stats_counter::sample(int64_t elapsed_ms, time_ns now)
{
    const uint32_t slot = slot_at(now);
    keep_max(slot, int32_t((uint32_t(elapsed_ms) * uint32_t(pending) + 2500u) / 5000u));
    pending = 0;
}

void stats_counter::values(time_ns now, int32_t out[stats_buckets])
{
    const uint32_t b = stats_bucket(now);
    advance(b);
    int32_t last = dropped;
    for (int i = 0; i < stats_buckets; i++) {
        const uint32_t slot = (b + 1 + uint32_t(i)) % stats_buckets;
        if (level) {
            if (is_valid(slot))
                last = slot_values[slot];
            out[i] = last;
        } else {
            out[i] = is_valid(slot) ? slot_values[slot] : 0;
        }
    }
}

str stats_counter::to_json(time_ns now)
{
    int32_t v[stats_buckets];
    values(now, v);
    std::string out = "[";
    for (int i = 0; i < stats_buckets; i++) {
        if (i > 0)
            out += ',';
        out += std::to_string(v[i]);
    }
    out += ']';
    return str(out.data(), int(out.size()));
}

void stats_counter::restore(time_ns time, const std::vector<double>& numbers)
{
    uint32_t slot = stats_bucket(time) % stats_buckets;
    for (size_t i = numbers.size(); i-- > 0;) {
        const double n = std::trunc(numbers[i]);
        // Out of range (or not a number) reads as 0 rather than undefined.
        const int32_t v = n >= -2147483648.0 && n <= 2147483647.0 ? int32_t(n) : 0;
        slot_values[slot] = v;
        set_valid(slot);
        slot = slot == 0 ? stats_buckets - 1 : slot - 1;
    }
}

stats_counter& find_stats_counter(const str& name)
{
    for (int i = 0; i < global_count; i++)
        if (name.equals(global_counters[i].name))
            return global_counters[i].counter;
    return global_counters[global_count].counter;
}

stats_counter& stats_counter_for(stats_counter_map& map, int key)
{
    const auto found = map.find(key);
    if (found != map.end())
        return found->second;
    stats_counter& made = map[key];
    made.clear();
    return made;
}

stats_counter_map* domain_stats_map(const str& name)
{
    const int i = keyed_index(name);
    return i < 0 ? nullptr : &maps.value.domain[i];
}

stats_counter_map* account_stats_map(const str& name)
{
    const int i = keyed_index(name);
    return i < 0 || name.equals("legs") ? nullptr : &maps.value.account[i];
}

stats_counter_map* trunk_stats_map(const str& name)
{
    return name.equals("calls") ? &maps.value.trunk : nullptr;
}

stats_counter& find_domain_stats_counter(int domain, const str& name)
{
    if (stats_counter_map* map = domain_stats_map(name)) {
        const auto found = map->find(domain);
        if (found != map->end())
            return found->second;
    }
    return global_counters[global_count].counter;
}

void resource_usage_tick()
{
    ctrl_run_mutex.must_own("resource_usage_tick", 1);
    resource_usage_scope scope("Resource usage tick");
    const time_ns now = monotonic_now();
    const int64_t elapsed_ms = ns_to_ms_rounded(ns_diff(now, last_tick));
    for (const char* name : rate_series)
        global_counter(name).sample(elapsed_ms, now);
    const int64_t pool_bytes = system_bytes_allocated.load(std::memory_order_relaxed) -
                               system_bytes_freed.load(std::memory_order_relaxed);
    global_counter("memory_all").mark_level().set_max(int32_t(pool_bytes >> 10), now);
    // The script engine's own counting allocator holds its bytes.
    global_counter("memory_javascript").mark_level().set_max(int32_t(hooks::script_heap_bytes() >> 10), now);
    last_tick = now;
    if (next_tick_due.is_zero())
        next_tick_due = now;
    next_tick_due += seconds_to_ns(5);
    arm_tick(ns_diff(next_tick_due, now));
}

void reset_statistics_series()
{
    tick_timer.value.clear();
    stats_counter::tick_running = false;
    last_tick.reset();
    next_tick_due.reset();
    for (named_counter& n : global_counters)
        n.counter.clear();
    maps.value = keyed_maps();
    time_base.reset();
}

str statistics_series_json(statistics_owner kind, int owner, const str& counter, time_ns now)
{
    stats_counter_map* map = nullptr;
    switch (kind) {
    case statistics_owner::system:
        return find_stats_counter(counter).to_json(now);
    case statistics_owner::domain:
        return find_domain_stats_counter(owner, counter).to_json(now);
    case statistics_owner::account:
        map = account_stats_map(counter);
        break;
    case statistics_owner::trunk:
        map = trunk_stats_map(counter);
        break;
    }
    if (!map)
        return global_counters[global_count].counter.to_json(now);
    return stats_counter_for(*map, owner).to_json(now);
}
