// The call-quality histograms: counting minutes into buckets, the day
// window, the saved text and the heat-map images, decoded by a Python
// reader that checks the PNG framing on its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/json.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/records/quality_histograms.h"
#include "pbx/records/raster_canvas.h"

namespace {

std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }

int total_count(const mos_histogram& h, int q)
{
    int sum = 0;
    for (const auto& [start, bucket] : h.buckets)
        sum += bucket.counts[q - 10];
    return sum;
}

TEST(quality_histograms, a_leg_counts_one_minute_per_started_minute_in_the_bucket_of_that_minute)
{
    struct row {
        int64_t start;
        int64_t end;
        int q;
        std::vector<std::pair<int64_t, int>> buckets;  // bucket start, count at q
    };
    const int64_t b = 1800000000 / 360 * 360;
    const row rows[] = {
        {b, b + 150, 40, {{b, 3}}},
        {b, b + 60, 40, {{b, 1}}},
        {b, b, 40, {}},
        {b + 330, b + 450, 33, {{b, 1}, {b + 360, 1}}},
        {b, b + 3600, 50, {{b, 6}, {b + 360, 6}, {b + 3240, 6}}},
        {b, b + 600, 10, {{b, 6}, {b + 360, 4}}},
        {b, b + 600, 9, {}},
        {b, b + 600, 51, {}},
    };
    for (const row& r : rows) {
        mos_histogram h;
        h.add(r.q, r.start, r.end);
        for (const auto& [start, count] : r.buckets) {
            ASSERT_TRUE(h.buckets.count(start)) << r.start << " " << r.end;
            EXPECT_EQ(h.buckets[start].time, start);
            if (r.q >= 10 && r.q <= 50) {
                EXPECT_EQ(h.buckets[start].counts[r.q - 10], count) << r.start << " " << r.end;
            }
        }
        if (r.buckets.empty()) {
            EXPECT_TRUE(h.buckets.empty()) << r.start << " " << r.end << " " << r.q;
        }
        if (r.q >= 10 && r.q <= 50) {
            EXPECT_EQ(total_count(h, r.q), int((std::max<int64_t>(r.end - r.start, 0) + 59) / 60));
        }
    }
}

TEST(quality_histograms, counts_stop_at_65535_and_old_buckets_go_when_a_leg_is_added)
{
    mos_histogram h;
    const int64_t b = 1800000000 / 360 * 360;
    h.bucket_at(b).counts[30] = 65534;
    h.add(40, b, b + 120);
    EXPECT_EQ(h.buckets[b].counts[30], 65535);
    EXPECT_EQ(h.max_count(), 65535);
    h.add(40, b + 86400 + 10, b + 86400 + 70);
    EXPECT_FALSE(h.buckets.count(b));
    EXPECT_EQ(h.max_count(), 1);
    // A leg that claims to have started years ago counts only the minutes
    // of the last day, as any older ones would go at the next addition.
    mos_histogram long_leg;
    long_leg.add(45, 0, b);
    EXPECT_LE(long_leg.buckets.size(), size_t(242));
    EXPECT_EQ(long_leg.buckets.rbegin()->second.counts[35], 6);
}

TEST(quality_histograms, the_saved_text_starts_at_the_best_mos_and_reads_back)
{
    const int64_t now = 1800000000;
    mos_histogram h;
    // Bucket 12 columns into the day: 3 minutes at 4.0, 7 at 3.8.
    const int64_t t12 = now - 86400 + 12 * 360;
    h.bucket_at(t12).counts[30] = 3;
    h.bucket_at(t12).counts[28] = 7;
    h.bucket_at(now - 86400 + 100 * 360);  // only zeros: left out
    h.bucket_at(now - 90000).counts[20] = 1;  // older than a day: left out
    const str text = mos_histogram_json(h, time_ms(uint64_t(now) * 1000));
    EXPECT_EQ(s(text), "{\"12\":[10,3,0,7]}");

    mos_histogram back;
    load_mos_histogram_json(back, time_ms(uint64_t(now) * 1000), time_ms(uint64_t(now + 60) * 1000), json_value(text));
    ASSERT_EQ(back.buckets.size(), 1u);
    EXPECT_EQ(back.buckets.begin()->second.time, now - 86400 + 12 * 360);
    EXPECT_EQ(back.buckets.begin()->second.counts[30], 3);
    EXPECT_EQ(back.buckets.begin()->second.counts[28], 7);
    EXPECT_EQ(s(mos_histogram_json(back, time_ms(uint64_t(now) * 1000))), s(text));

    struct row {
        const char* text;
        size_t buckets;
    };
    const row rows[] = {
        {"{\"5\":[]}", 0},
        {"{\"5\":[39,1,2,3,4]}", 1},
        {"{\"x\":[1,2]}", 0},
        {"{\"99999999999\":[1,2]}", 0},
        {"{\"5\":[-1,2]}", 0},
        {"{\"5\":[\"a\",2]}", 0},
        {"{\"5\":[1,1e300,-4,\"x\"]}", 1},
        {"[1,2]", 0},
    };
    for (const row& r : rows) {
        mos_histogram loaded;
        load_mos_histogram_json(loaded, time_ms(uint64_t(now) * 1000), time_ms(uint64_t(now) * 1000),
                                json_value(str(r.text)));
        EXPECT_EQ(loaded.buckets.size(), r.buckets) << r.text;
    }
    // A text saved more than a day ago keeps nothing.
    mos_histogram stale;
    load_mos_histogram_json(stale, time_ms(uint64_t(now) * 1000), time_ms(uint64_t(now + 86400 * 2) * 1000),
                            json_value(text));
    EXPECT_TRUE(stale.buckets.empty());
}

// The planes of a PNG as the Python reader decodes them: [y][2x] grey,
// [y][2x+1] alpha.
struct decoded_png {
    std::string status;
    int width = 0;
    int height = 0;
    std::vector<std::vector<int>> rows;
    int grey(int x, int y) const { return rows[size_t(y)][size_t(2 * x)]; }
    int alpha(int x, int y) const { return rows[size_t(y)][size_t(2 * x + 1)]; }
};

decoded_png decode(const str& png)
{
    decoded_png out;
    const std::string file = testing::TempDir() + "quality_png_" + std::to_string(getpid()) + ".png";
    std::ofstream(file, std::ios::binary).write(png.data(), png.length());
    const std::string command =
        std::string("/usr/bin/python3 ") + PBX_TEST_DATA + "/records/png_planes.py " + file;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, n);
    pclose(pipe);
    size_t at = text.find('\n');
    out.status = text.substr(0, at);
    if (sscanf(out.status.c_str(), "ok %d %d", &out.width, &out.height) != 2)
        return out;
    while (at != std::string::npos && at + 1 < text.size()) {
        const size_t next = text.find('\n', at + 1);
        const std::string hex = text.substr(at + 1, next - at - 1);
        std::vector<int> row;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            row.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
        out.rows.push_back(row);
        at = next;
    }
    return out;
}

TEST(quality_histograms, a_canvas_becomes_a_png_that_a_separate_reader_decodes)
{
    raster_canvas canvas;
    canvas.set_size(3, 2);
    canvas.set_pixel(0, 0, 10, 20);
    canvas.set_pixel(2, 1, 255, 128);
    canvas.set_pixel(3, 0, 1, 1);   // outside: ignored
    canvas.set_pixel(-1, 1, 1, 1);  // outside: ignored
    const decoded_png png = decode(canvas.to_png());
    ASSERT_EQ(png.status, "ok 3 2");
    ASSERT_EQ(png.rows.size(), 2u);
    EXPECT_EQ(png.rows[0], (std::vector<int>{10, 20, 0, 0, 0, 0}));
    EXPECT_EQ(png.rows[1], (std::vector<int>{0, 0, 0, 0, 255, 128}));
    raster_canvas too_big;
    too_big.set_size(1 << 20, 1 << 20);
    EXPECT_EQ(too_big.width(), 0);
    EXPECT_EQ(decode(too_big.to_png()).status, "ok 1 1");
}

TEST(quality_histograms, the_small_image_shows_the_counts_as_alpha_with_the_best_mos_on_top)
{
    const int64_t now = 1800000000;
    mos_histogram h;
    const int64_t t = now - 86400 + 50 * 360;  // column 50
    h.bucket_at(t).counts[40] = 4;             // MOS 5.0: row 0
    h.bucket_at(t).counts[0] = 2;              // MOS 1.0: row 40
    h.bucket_at(now - 86400 - 360).counts[5] = 9;  // before the day: not drawn
    const decoded_png png = decode(render_mos_image(h, false, now));
    ASSERT_EQ(png.status, "ok 240 41");
    EXPECT_EQ(png.alpha(50, 0), 255 * 4 / 9);
    EXPECT_EQ(png.alpha(50, 40), 2 * 255 / 9);
    EXPECT_EQ(png.alpha(50, 20), 0);
    EXPECT_EQ(png.grey(50, 0), 0);
    EXPECT_EQ(png.alpha(49, 0), 0);

    // Only zero counts: the bucket's column is grey 255 with alpha 0.
    mos_histogram zeros;
    zeros.bucket_at(t);
    const decoded_png blank = decode(render_mos_image(zeros, false, now));
    EXPECT_EQ(blank.grey(50, 7), 255);
    EXPECT_EQ(blank.alpha(50, 7), 0);
    EXPECT_EQ(blank.grey(51, 7), 0);

    const decoded_png empty = decode(render_mos_image(mos_histogram(), false, now));
    ASSERT_EQ(empty.status, "ok 240 41");
    for (const auto& row : empty.rows)
        for (int v : row)
            ASSERT_EQ(v, 0);
}

TEST(quality_histograms, the_large_image_has_its_grid_at_whole_mos_values_hours_and_six_hours)
{
    const int64_t now = 1800000000;
    mos_histogram h;
    const int64_t t = now - 86400 + 55 * 360;  // column 55
    h.bucket_at(t).counts[35] = 1;             // MOS 4.5: rows 10, 11
    const decoded_png png = decode(render_mos_image(h, true, now));
    ASSERT_EQ(png.status, "ok 241 102");
    EXPECT_EQ(png.alpha(55, 10), 255);
    EXPECT_EQ(png.alpha(55, 11), 255);
    EXPECT_EQ(png.alpha(55, 12), 0);
    for (int y = 0; y < 102; y++)
        for (int x = 0; x < 241; x++) {
            const bool black = y == 0 || y == 100 || x % 60 == 0;
            const bool light = y % 20 == 0 || (y > 0 && (y - 1) % 20 == 0) || x % 10 == 0;
            if (black) {
                ASSERT_EQ(png.grey(x, y), 0) << x << "," << y;
                ASSERT_EQ(png.alpha(x, y), 255) << x << "," << y;
            } else if (light) {
                ASSERT_EQ(png.grey(x, y), 224) << x << "," << y;
                ASSERT_EQ(png.alpha(x, y), 255) << x << "," << y;
            } else if (!(x == 55 && (y == 10 || y == 11))) {
                ASSERT_EQ(png.alpha(x, y), 0) << x << "," << y;
            }
        }
}

TEST(quality_histograms, entity_histograms_exist_only_for_existing_entities)
{
    if (tbl_legs.column_index(str("cid")) < 0)
        init_tables();
    reset_mos_histograms();
    const str fresh = quality_counters_json();
    EXPECT_NE(s(fresh).find("\"trunk_mos_images\":0,\"extension_mos_images\":0,\"domain_mos_images\":0}"),
              std::string::npos);
    const int trunk = tbl_trunks.new_row(false);
    EXPECT_FALSE(render_trunk_mos_image(trunk + 1000, true).is_empty());
    EXPECT_EQ(find_trunk_mos_histogram(trunk + 1000), nullptr);
    render_trunk_mos_image(trunk, false);
    EXPECT_NE(find_trunk_mos_histogram(trunk), nullptr);
    add_leg_mos(trunk, 99999, 99998, 42, 1800000000, 1800000120);
    EXPECT_EQ(find_extension_mos_histogram(99999), nullptr);
    EXPECT_EQ(find_domain_mos_histogram(99998), nullptr);
    EXPECT_EQ(total_count(*find_trunk_mos_histogram(trunk), 42), 2);
    EXPECT_EQ(total_count(system_mos_histogram(), 42), 2);
    EXPECT_NE(s(quality_counters_json()).find("\"trunk_mos_images\":1,\"extension_mos_images\":0,"), std::string::npos);
    tbl_trunks.delete_row(trunk);
    reset_mos_histograms();
}

}  // namespace
