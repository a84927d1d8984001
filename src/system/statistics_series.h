#pragma once
// The statistics counters' day-long series: one integer per 6-minute
// bucket of the last 24 hours (240), oldest first, the current bucket last.
// Counters are named as the statistics keep them ("calls_global",
// "sip_udp", "calls", "reg_add" ...) and belong to the system (owner 0), a
// domain, an account or a trunk.
//
// Everything here runs on the control side under ctrl_run_mutex; the
// recording operations assert it.
#include <cstdint>
#include <map>
#include <vector>

#include "core/clock.h"
#include "core/str.h"

constexpr int stats_buckets = 240;
constexpr int stats_bucket_seconds = 86400 / stats_buckets;

// The bucket number of a monotonic time: seconds since the time base (set
// by the first call), 0 before it, divided by the bucket length.
uint32_t stats_bucket(time_ns t);
// Forgets the time base (tests).
void reset_stats_time_base();

// One series: a ring of 240 values with a validity bit each.
class stats_counter {
public:
    stats_counter() { reset(); }

    void clear();
    // Marks the series as holding a level (a count of things that exist):
    // an empty bucket then repeats the level before it.
    stats_counter& mark_level();
    // Moves the window forward to bucket b.
    void advance(uint32_t b);
    // Keeps the bucket's maximum.
    void set_max(int32_t value, time_ns now);
    // Adds the value to the bucket's total.
    void add_max(int32_t value, time_ns now);
    // Rate series: counts events until the next 5-second tick, which keeps
    // the highest tick figure of the bucket. The first call on any series
    // starts the tick. Kept short: it runs per packet (no lock, no
    // allocation).
    void add(int32_t value, time_ns now);
    // Appends the value at the head and moves the head one bucket on.
    void add(int32_t value);
    // The 240 values, oldest first.
    void values(time_ns now, int32_t out[stats_buckets]);
    str to_json(time_ns now);
    // Writes the numbers of a JSON array into the buckets ending at the
    // bucket of the time; the head does not move.
    void restore(time_ns time, const std::vector<double>& numbers);
    // One tick of a rate series: the events per 5 seconds since the
    // previous tick (elapsed_ms later).
    void sample(int64_t elapsed_ms, time_ns now);

    bool is_level() const { return level; }
    int32_t pending_events() const { return pending; }

    // Whether the 5-second tick runs (started by the first rate event).
    static bool tick_running;

private:
    static void start_tick();
    void reset();
    // Advances to the bucket of now and gives its slot.
    uint32_t slot_at(time_ns now);
    // Stores the value in the slot unless it holds more already.
    void keep_max(uint32_t slot, int32_t value);
    bool is_valid(uint32_t slot) const { return (valid[slot / 32] >> (slot % 32)) & 1; }
    void set_valid(uint32_t slot) { valid[slot / 32] |= 1u << (slot % 32); }
    void clear_valid(uint32_t slot) { valid[slot / 32] &= ~(1u << (slot % 32)); }

    uint32_t valid[60];
    int32_t slot_values[stats_buckets];
    uint32_t head;
    bool level;
    int32_t dropped;
    int32_t pending;
};

// The global series, by name ("cpu_max", "sip_udp" ...); a series that
// always reads 240 zeros for any other name.
stats_counter& find_stats_counter(const str& name);

// The keyed series: one map per scope and name, entries created cleared on
// first look-up and never removed.
using stats_counter_map = std::map<int, stats_counter>;
stats_counter& stats_counter_for(stats_counter_map& map, int key);
// The map of a scope's series ("calls", "legs", "registrations",
// "subscriptions", "reg_add", "reg_sub"; accounts have no "legs", trunks
// only "calls"); nullptr for a name the scope does not keep.
stats_counter_map* domain_stats_map(const str& name);
stats_counter_map* account_stats_map(const str& name);
stats_counter_map* trunk_stats_map(const str& name);
// The domain's series when it has recorded one; the zero series otherwise
// (no entry is made).
stats_counter& find_domain_stats_counter(int domain, const str& name);

// The rate series that the main loop and the connection server feed.
extern stats_counter& stat_sip_all;
extern stats_counter& stat_sip_udp;
extern stats_counter& stat_sip_tcp;
extern stats_counter& stat_sip_tls;
extern stats_counter& stat_http_all;
extern stats_counter& stat_http_tcp;
extern stats_counter& stat_http_tls;
extern stats_counter& stat_tcp_syn;
extern stats_counter& stat_tftp;
extern stats_counter& stat_snmp;
extern stats_counter& stat_ftp;
extern stats_counter& stat_ntp;
extern stats_counter& stat_csta;
extern stats_counter& stat_ldap;

// HTTP requests handled by the connection server since the start (any
// thread reads it without a lock).
extern int64_t http_request_total;

// The sampling job of the rate and memory series, every 5 seconds once the
// first event started it.
void resource_usage_tick();
// Stops the tick and clears every series and map (tests).
void reset_statistics_series();

enum class statistics_owner { system, domain, account, trunk };

// A series as a JSON array of 240 integers. An account's or trunk's series
// is created when first asked for; a domain's is not.
str statistics_series_json(statistics_owner kind, int owner, const str& counter, time_ns now);
