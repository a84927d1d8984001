#pragma once
// The call-quality histograms: for the last 24 hours, how many call minutes
// had which MOS (1.0 to 5.0 in steps of 0.1), for the whole system and per
// trunk, extension and domain, drawn as small PNG heat maps.
//
// The histograms are process-wide and live until exit; an entity's entry is
// made on first use and never removed. Nothing locks them: they are used
// only by control-half threads holding ctrl_run_mutex.
#include <cstdint>
#include <map>

#include "core/clock.h"
#include "core/str.h"

class json_value;

// One bucket of 360 seconds. counts[k] is the minutes with MOS (10 + k) / 10.
struct mos_bucket {
    static constexpr int levels = 41;
    int64_t time = 0;
    uint16_t counts[levels] = {};

    int max_count() const;
};

struct mos_histogram {
    static constexpr int64_t bucket_seconds = 360;
    static constexpr int64_t day_seconds = 86400;
    // Bucket start (time rounded down to a multiple of 360) to its bucket.
    std::map<int64_t, mos_bucket> buckets;

    // Largest count of all buckets; 0 when empty.
    int max_count() const;
    // The bucket of that time, made (time = bucket start, counts 0) when
    // missing.
    mos_bucket& bucket_at(int64_t time);
    // Drops every bucket whose time is below time - 86400.
    void prune(int64_t time);
    // One count per started minute of start..end at MOS q / 10; q below 10
    // or above 50 is not kept. Counts stop at 65535.
    void add(int q, int64_t start, int64_t end);
};

// The PNG bytes of the heat map, time across (the last 24 hours up to now)
// and MOS down: 240 x 41, or with large 241 x 102 with the grid drawn over.
str render_mos_image(const mos_histogram& histogram, bool large);
str render_mos_image(const mos_histogram& histogram, bool large, int64_t now);
// {"<column>":[<first level>,<count>,...],...} of the buckets of the 24
// hours before t that hold a count; level 0 is MOS 5.0.
str mos_histogram_json(const mos_histogram& histogram, time_ms t);
// Adds the buckets of a text written by mos_histogram_json at saved, then
// prunes at now. Members that are no non-empty array of numbers, and keys
// that are no column, are skipped.
void load_mos_histogram_json(mos_histogram& histogram, time_ms saved, time_ms now, const json_value& object);

// The histograms of the system and of entities. An entity's histogram is
// made only for an existing trunk row, account or domain: an unknown id
// draws an empty image and makes nothing (ids come from requests).
mos_histogram& system_mos_histogram();
str render_system_mos_image(bool large);
str render_trunk_mos_image(int trunk, bool large);
str render_extension_mos_image(int account, bool large);
str render_domain_mos_image(int domain, bool large);
str system_mos_histogram_json(time_ms t);
void load_system_mos_histogram(time_ms saved, time_ms now, const json_value& object);
// {"areacodes":..,"areadescr":..,"trunk_mos_images":..,
// "extension_mos_images":..,"domain_mos_images":..}
str quality_counters_json();
// The entity histograms that exist; null when none was made for the id.
const mos_histogram* find_trunk_mos_histogram(int trunk);
const mos_histogram* find_extension_mos_histogram(int account);
const mos_histogram* find_domain_mos_histogram(int domain);
// Forgets every histogram (tests).
void reset_mos_histograms();

// Counts a finished leg's MOS (1..50) over start..end (whole seconds) into
// the trunk's (trunk > 0), the extension's (ext > 0), the system's and the
// domain's histograms.
void add_leg_mos(int trunk, int ext, int domain, int mos, int64_t start, int64_t end);
