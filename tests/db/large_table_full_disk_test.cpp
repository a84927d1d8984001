// Large tables on a disk that refuses writes (a file size limit stands in
// for a full disk: every write past it fails): a record whose file could
// not be written is kept in memory, read back from there, written by the
// retry once writes work again, and found after a reopening; the bucket
// files are never left shorter than they were.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <string>

#include "core/file.h"
#include "core/log.h"
#include "db/large_table.h"
#include "db/table.h"
#include "db_fixture.h"
#include "large_table_fixture.h"
#include "support/log_records.h"

namespace {

using large_table_full_disk = fast_dir_test;

void declare_abc(large_table& t)
{
    t.add_column("a", true);
    t.add_column("b", false);
    t.add_column("c", true);
}

long size_of(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? long(st.st_size) : -1;
}

class file_size_limit {
public:
    explicit file_size_limit(rlim_t bytes)
    {
        signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved);
        struct rlimit small = saved;
        small.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~file_size_limit() { setrlimit(RLIMIT_FSIZE, &saved); }

private:
    struct rlimit saved;
};

TEST_F(large_table_full_disk, records_wait_in_memory_and_reach_the_disk_later)
{
    capture_log();
    const std::string long_b(600, 'b');
    long bucket_before = 0;
    int first = 0, second = 0, third = 0;
    const uint64_t failures = row_save_failures();
    {
        large_table t;
        declare_abc(t);
        t.open(str("t"));
        first = t.new_row(false);
        t.set(first, "a", str("one"), false);
        t.set(first, "b", str("kept"), true);
        t.flush();
        bucket_before = size_of("t/index/0.bin");
        ASSERT_GT(bucket_before, 0);
        {
            // Past the bucket file's size: no row file and no append fits.
            file_size_limit limit{rlim_t(bucket_before)};
            second = t.new_record_row();
            t.set(second, "a", str("two"), false);
            t.set(second, "b", from_std(long_b), false);
            t.save_row(second);
            third = t.new_record_row();
            t.set(third, "a", str("three"), false);
            t.set(third, "b", str("third ") + from_std(long_b), false);
            t.save_row(third);
            EXPECT_EQ(t.unsaved_row_count(), 2);
            EXPECT_TRUE(t.row_unsaved(second));
            // Read back from memory, also once another row was cached.
            EXPECT_EQ(to_std(t.get(first, "b")), "kept");
            EXPECT_EQ(to_std(t.get(second, "b")), long_b);
            EXPECT_EQ(t.find_first("a", "three"), third);
            // At the stop the disk still refuses: they stay kept.
            t.flush();
            EXPECT_EQ(t.save_unsaved_rows(), 2);
        }
        EXPECT_GE(row_save_failures(), failures + 2);
        EXPECT_GE(size_of("t/index/0.bin"), bucket_before) << "a failed append is cut back, never below";
        EXPECT_TRUE(log_contains("Could not save row " + std::to_string(second) +
                                 " of table t, keeping it for the next save: File too large"));
        // The keep-alive job's retry, with room again.
        EXPECT_EQ(t.save_unsaved_rows(), 0);
        EXPECT_TRUE(log_contains("Saved 2 rows of table t that were kept for a later save"));
        t.flush();
    }
    EXPECT_GE(size_of("t/index/0.bin"), bucket_before);
    large_table back;
    declare_abc(back);
    back.open(str("t"));
    EXPECT_EQ(back.size(), 3);
    EXPECT_EQ(to_std(back.get(first, "b")), "kept");
    EXPECT_EQ(to_std(back.get(second, "b")), long_b);
    EXPECT_EQ(to_std(back.get(third, "b")), "third " + long_b);
    EXPECT_EQ(back.find_first("a", "two"), second);
}

TEST_F(large_table_full_disk, a_kept_record_deleted_meanwhile_is_not_written)
{
    large_table t;
    declare_abc(t);
    t.open(str("d"));
    const int row = t.new_row(true);
    t.flush();
    {
        file_size_limit limit{rlim_t(size_of("d/index/0.bin") > 0 ? size_of("d/index/0.bin") : 1)};
        t.set(row, "b", from_std(std::string(700, 'x')), true);
        EXPECT_TRUE(t.row_unsaved(row));
    }
    t.delete_row(row);
    EXPECT_EQ(t.unsaved_row_count(), 0);
    EXPECT_EQ(t.save_unsaved_rows(), 0);
    EXPECT_FALSE(path_exists("d/" + std::to_string(row) + ".xml"));
}

}  // namespace
