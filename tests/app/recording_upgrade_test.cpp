#include "app/recording_upgrade.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "db/large_table.h"
#include "db/schema.h"
#include "db/table.h"
#include "system/threads.h"

namespace {

std::string text(const str& s)
{
    return std::string(reinterpret_cast<const char*>(s.bytes()), static_cast<size_t>(s.length()));
}

// The system's zone setting is empty in the test: days are GMT days,
// whatever the machine's own zone.
std::string day_of(int64_t seconds)
{
    time_t when = static_cast<time_t>(seconds);
    struct tm local = {};
    gmtime_r(&when, &local);
    char out[48];
    std::snprintf(out, sizeof out, "%04d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    return out;
}

int add_recording(const char* call_id, int domain, const char* time_text, const char* day, const char* file)
{
    int row = tbl_recs.new_row(false);
    tbl_recs.set(row, "c", call_id, false);
    tbl_recs.set(row, "d", str(domain, 1), false);
    tbl_recs.set(row, "t", time_text, false);
    tbl_recs.set(row, "r", day, false);
    tbl_recs.set(row, "f", file, true);
    return row;
}

} // namespace

TEST(recording_upgrade, days_from_the_call_records_and_recordings_without_one_are_kept)
{
    char pattern[] = "/tmp/pbx_recording_upgradeXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    char old_dir[4096];
    ASSERT_NE(getcwd(old_dir, sizeof old_dir), nullptr);
    ASSERT_EQ(chdir(pattern), 0);
    ctrl_run_mutex.lock("recording_upgrade_test", 1);
    init_tables();

    const int domain = tbl_domains.new_row(false);
    const int other_domain = tbl_domains.new_row(false);
    ASSERT_GT(other_domain, domain);
    int record = tbl_cdri.new_row(false);
    tbl_cdri.set(record, "cid", "call-1", false);
    tbl_cdri.set(record, "f", "\"A\" <sip:41@pbx>", false);
    tbl_cdri.set(record, "t", "<sip:42@pbx>", false);
    tbl_cdri.set(record, "d", str(domain, 1), true);

    const int matched = add_recording("call-1", domain, "1647604800.250", "", "recordings/a.wav");
    const int foreign = add_recording("call-1", other_domain, "1647604800.250", "", "recordings/b.wav");
    const int orphan = add_recording("call-9", domain, "1647604800.250", "", "recordings/c.wav");
    const int placeholder = add_recording("call-1", domain, "1647604800.250", "00000000", "recordings/d.wav");

    int cdr = tbl_cdr.new_row(false);
    tbl_cdr.set(cdr, "d", str(domain, 1), false);
    tbl_cdr.set(cdr, "t0", "1647646200.000", false);
    tbl_cdr.set(cdr, "y", "00000000", true);

    upgrade_recording_dates();

    EXPECT_EQ(text(tbl_recs.get(matched, "r")), day_of(1647604800));
    EXPECT_EQ(text(tbl_recs.get(matched, "F")), "\"A\" <sip:41@pbx>");
    EXPECT_EQ(text(tbl_recs.get(matched, "T")), "<sip:42@pbx>");
    // Two domains: the placeholder day is upgraded too.
    EXPECT_EQ(text(tbl_recs.get(placeholder, "r")), day_of(1647604800));
    // Without a call record of its own domain a recording stays as it was.
    for (int row : {foreign, orphan}) {
        EXPECT_TRUE(tbl_recs.row_exists(row)) << row;
        EXPECT_EQ(text(tbl_recs.get(row, "r")), "") << row;
    }
    EXPECT_EQ(text(tbl_cdr.get(cdr, "y")), day_of(1647646200));

    ctrl_run_mutex.unlock("recording_upgrade_test", 2);
    ASSERT_EQ(chdir(old_dir), 0);
    std::filesystem::remove_all(pattern);
}
