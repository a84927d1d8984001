#include "pbx/records/quality_histograms.h"

#include <algorithm>
#include <cmath>

#include "core/format.h"
#include "core/json.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/extcall/area_codes.h"
#include "pbx/records/raster_canvas.h"

int mos_bucket::max_count() const
{
    int best = 0;
    for (uint16_t c : counts)
        best = std::max(best, int(c));
    return best;
}

int mos_histogram::max_count() const
{
    int best = 0;
    for (const auto& [start, bucket] : buckets)
        best = std::max(best, bucket.max_count());
    return best;
}

namespace {

// Rounds down, also for times before 1970.
int64_t bucket_start(int64_t time)
{
    int64_t q = time / mos_histogram::bucket_seconds;
    if (time % mos_histogram::bucket_seconds < 0)
        q--;
    return q * mos_histogram::bucket_seconds;
}

// The column of a bucket time in the 240 columns of the day before now;
// C++ division truncates toward zero as the drawing wants.
int64_t day_column(int64_t time, int64_t now)
{
    return (time - now + mos_histogram::day_seconds) * 240 / mos_histogram::day_seconds;
}

}  // namespace

mos_bucket& mos_histogram::bucket_at(int64_t time)
{
    const int64_t start = bucket_start(time);
    auto found = buckets.find(start);
    if (found != buckets.end())
        return found->second;
    mos_bucket& made = buckets[start];
    made.time = start;
    return made;
}

void mos_histogram::prune(int64_t time)
{
    const int64_t limit = time - day_seconds;
    for (auto it = buckets.begin(); it != buckets.end();) {
        if (it->second.time < limit)
            it = buckets.erase(it);
        else
            ++it;
    }
}

void mos_histogram::add(int q, int64_t start, int64_t end)
{
    prune(end);
    const int k = q - 10;
    if (k < 0 || k >= mos_bucket::levels)
        return;
    // Minutes more than a day before the end would go at the next addition
    // anyway; skipping them keeps a leg with a bogus start (0, a clock step)
    // from looping over years and filling the map with dead buckets.
    int64_t t = start;
    const int64_t oldest = end - day_seconds - bucket_seconds;
    if (t < oldest)
        t += (oldest - t) / 60 * 60;
    for (; t < end; t += 60) {
        uint16_t& count = bucket_at(t).counts[k];
        if (count < 65535)
            count++;
    }
}

str render_mos_image(const mos_histogram& histogram, bool large, int64_t now)
{
    const int m = histogram.max_count();
    raster_canvas canvas;
    canvas.set_size(large ? 241 : 240, large ? 102 : 41);
    for (const auto& [start, bucket] : histogram.buckets) {
        const int64_t x = day_column(bucket.time, now);
        if (x < 0 || x > 239)
            continue;
        for (int row = 0; row < mos_bucket::levels; row++) {
            const int count = bucket.counts[40 - row];
            const uint8_t grey = m == 0 ? 255 : 0;
            const uint8_t alpha = m == 0 ? 0 : uint8_t(count * 255 / m);
            if (large) {
                canvas.set_pixel(int(x), 2 * row, grey, alpha);
                canvas.set_pixel(int(x), 2 * row + 1, grey, alpha);
            } else {
                canvas.set_pixel(int(x), row, grey, alpha);
            }
        }
    }
    if (large) {
        // One light line per whole MOS and per hour, black ones at the
        // frame and every six hours, drawn over the data in that order.
        for (int y = 0; y <= 100; y += 20)
            for (int x = 0; x <= 240; x++) {
                canvas.set_pixel(x, y, 224, 255);
                canvas.set_pixel(x, y + 1, 224, 255);
            }
        for (int x = 0; x <= 240; x += 10)
            for (int y = 0; y <= 101; y++)
                canvas.set_pixel(x, y, 224, 255);
        for (int y : {0, 100})
            for (int x = 0; x <= 240; x++)
                canvas.set_pixel(x, y, 0, 255);
        for (int x = 0; x <= 240; x += 60)
            for (int y = 0; y <= 101; y++)
                canvas.set_pixel(x, y, 0, 255);
    }
    return canvas.to_png();
}

str render_mos_image(const mos_histogram& histogram, bool large)
{
    return render_mos_image(histogram, large, int64_t(time_ms::now().seconds()));
}

str mos_histogram_json(const mos_histogram& histogram, time_ms t)
{
    const int64_t now = int64_t(t.seconds());
    str members;
    for (const auto& [start, bucket] : histogram.buckets) {
        const int64_t x = day_column(bucket.time, now);
        if (x < 0 || x > 239)
            continue;
        int first = -1;
        int last = -1;
        for (int h = 0; h < mos_bucket::levels; h++)
            if (bucket.counts[40 - h] != 0) {
                if (first < 0)
                    first = h;
                last = h;
            }
        if (first < 0)
            continue;
        str items(first, 1);
        for (int h = first; h <= last; h++) {
            items.append_char(',');
            items.append(str(int(bucket.counts[40 - h]), 1));
        }
        if (!members.is_empty())
            members.append_char(',');
        members.append(format("%j:[%s]", format_arg_str(str(x, 1)), format_arg_str(items)));
    }
    return format("{%s}", format_arg_str(members));
}

namespace {

// A whole number of a JSON item inside a range; false for anything else
// (the text comes from a file).
bool item_integer(const json_value& item, double low, double high, int64_t& out)
{
    if (item.kind != json_number || !std::isfinite(item.number) || item.number < low || item.number > high)
        return false;
    out = int64_t(item.number);
    return true;
}

bool key_integer(const str& key, int64_t& out)
{
    if (key.is_empty() || key.length() > 6)
        return false;
    int64_t value = 0;
    for (int i = 0; i < key.length(); i++) {
        const char c = key.at(i);
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    out = value;
    return true;
}

}  // namespace

void load_mos_histogram_json(mos_histogram& histogram, time_ms saved, time_ms now, const json_value& object)
{
    if (object.kind == json_object) {
        for (const auto& [key, value] : object.members) {
            if (value.kind != json_array || value.items.empty())
                continue;
            int64_t x = 0;
            int64_t first = 0;
            if (!key_integer(key, x) || x > 239 || !item_integer(value.items[0], 0, 40, first))
                continue;
            const int64_t b = int64_t(saved.seconds()) + x * mos_histogram::day_seconds / 240 -
                              mos_histogram::day_seconds;
            mos_bucket& bucket = histogram.bucket_at(b);
            bucket.time = b;
            int64_t i = first;
            for (size_t n = 1; n < value.items.size() && i <= 40; n++, i++) {
                int64_t count = 0;
                if (!item_integer(value.items[n], 0, 65535, count))
                    count = 0;
                bucket.counts[40 - i] = uint16_t(count);
            }
        }
    }
    histogram.prune(int64_t(now.seconds()));
}

namespace {

struct quality_histograms {
    mos_histogram system;
    std::map<int, mos_histogram> trunks;
    std::map<int, mos_histogram> extensions;
    std::map<int, mos_histogram> domains;
};

quality_histograms& histograms()
{
    static auto* all = new quality_histograms();
    return *all;
}

const mos_histogram* find_in(const std::map<int, mos_histogram>& map, int id)
{
    auto found = map.find(id);
    return found == map.end() ? nullptr : &found->second;
}

// The entity's histogram, made when the entity exists; null otherwise.
mos_histogram* entity_histogram(std::map<int, mos_histogram>& map, const table& rows, int id)
{
    auto found = map.find(id);
    if (found != map.end())
        return &found->second;
    if (id <= 0 || !rows.row_exists(id))
        return nullptr;
    return &map[id];
}

str render_entity(std::map<int, mos_histogram>& map, const table& rows, int id, bool large)
{
    const mos_histogram* histogram = entity_histogram(map, rows, id);
    static const mos_histogram empty;
    return render_mos_image(histogram ? *histogram : empty, large);
}

}  // namespace

mos_histogram& system_mos_histogram() { return histograms().system; }

str render_system_mos_image(bool large) { return render_mos_image(histograms().system, large); }

str render_trunk_mos_image(int trunk, bool large)
{
    return render_entity(histograms().trunks, tbl_trunks, trunk, large);
}

str render_extension_mos_image(int account, bool large)
{
    return render_entity(histograms().extensions, tbl_users, account, large);
}

str render_domain_mos_image(int domain, bool large)
{
    return render_entity(histograms().domains, tbl_domains, domain, large);
}

str system_mos_histogram_json(time_ms t) { return mos_histogram_json(histograms().system, t); }

void load_system_mos_histogram(time_ms saved, time_ms now, const json_value& object)
{
    load_mos_histogram_json(histograms().system, saved, now, object);
}

str quality_counters_json()
{
    return format("{\"areacodes\":%d,\"areadescr\":%d,\"trunk_mos_images\":%d,\"extension_mos_images\":%d,"
                  "\"domain_mos_images\":%d}",
                  format_arg_int(int(area_code_map_size())), format_arg_int(int(get_area_descriptions().size())),
                  format_arg_int(int(histograms().trunks.size())), format_arg_int(int(histograms().extensions.size())),
                  format_arg_int(int(histograms().domains.size())));
}

const mos_histogram* find_trunk_mos_histogram(int trunk) { return find_in(histograms().trunks, trunk); }
const mos_histogram* find_extension_mos_histogram(int account) { return find_in(histograms().extensions, account); }
const mos_histogram* find_domain_mos_histogram(int domain) { return find_in(histograms().domains, domain); }

void reset_mos_histograms() { histograms() = quality_histograms(); }

void add_leg_mos(int trunk, int ext, int domain, int mos, int64_t start, int64_t end)
{
    if (mos < 10 || mos > 50)
        return;
    quality_histograms& all = histograms();
    if (trunk != 0)
        if (mos_histogram* h = entity_histogram(all.trunks, tbl_trunks, trunk))
            h->add(mos, start, end);
    if (ext != 0)
        if (mos_histogram* h = entity_histogram(all.extensions, tbl_users, ext))
            h->add(mos, start, end);
    all.system.add(mos, start, end);
    if (mos_histogram* h = entity_histogram(all.domains, tbl_domains, domain))
        h->add(mos, start, end);
}
