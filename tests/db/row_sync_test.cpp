// The group commit of row files: saves of a large table cost no sync of
// their own, a batch of them gets one, the files are readable by another
// opener before the sync, and a cell kept in memory writes no row file.
// The kill test of large_table_crash_test runs its children through the
// same saves, so a kill between a save and its batch's sync is covered
// there.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "core/file.h"
#include "db/large_table.h"
#include "db/row_sync.h"
#include "db/table.h"
#include "db_fixture.h"
#include "large_table_fixture.h"

namespace {

using row_sync_test = fast_dir_test;

void declare(large_table& t)
{
    t.add_column("name", true);
    t.add_column("text", false);
}

// Switches the background syncer off for the test and back on after it.
struct syncer_off {
    syncer_off()
    {
        row_sync_set_background(false);
        row_sync_now();
    }
    ~syncer_off() { row_sync_set_background(true); }
};

}  // namespace

TEST_F(row_sync_test, a_batch_of_saves_gets_one_sync_and_the_rows_are_readable_before_it)
{
    syncer_off off;
    const uint64_t before = row_sync_count();
    large_table t;
    declare(t);
    t.open("t");
    for (int n = 1; n <= 40; n++) {
        const int row = t.new_row(false);
        t.set(row, "name", str(("n" + std::to_string(n)).c_str()), false);
        t.set(row, "text", str(("text of " + std::to_string(n)).c_str()), true);
    }
    t.delete_row(7);
    t.set(3, "text", "changed", true);
    EXPECT_EQ(row_sync_count(), before) << "a save synced on its own";

    // Another opener (a restart after a kill) reads every row whole.
    large_table again;
    declare(again);
    again.open("t");
    EXPECT_EQ(again.size(), 39);
    EXPECT_FALSE(again.row_exists(7));
    EXPECT_EQ(to_std(again.get(3, "text")), "changed");
    EXPECT_EQ(to_std(again.get(40, "name")), "n40");

    EXPECT_TRUE(row_sync_now());
    EXPECT_EQ(row_sync_count(), before + 1);
    // Nothing new: no sync.
    EXPECT_TRUE(row_sync_now());
    EXPECT_TRUE(row_sync_wait());
    EXPECT_EQ(row_sync_count(), before + 1);
}

TEST_F(row_sync_test, the_background_syncer_covers_every_save_before_a_wait_returns)
{
    row_sync_wait();
    const uint64_t before = row_sync_count();
    large_table t;
    declare(t);
    t.open("t");
    constexpr int saves = 200;
    for (int n = 1; n <= saves; n++) {
        const int row = t.new_row(false);
        t.set(row, "text", str(std::to_string(n).c_str()), true);
    }
    EXPECT_TRUE(row_sync_wait());
    const uint64_t after = row_sync_count();
    EXPECT_GE(after, before + 1);
    // Batches, not a sync per save (each save also logs its index records
    // and moves the next row number).
    EXPECT_LT(after - before, uint64_t(saves));
    EXPECT_EQ(to_std(read_file(str("t/200.xml"), true)).find("200") != std::string::npos, true);
    // A wait with nothing noted since returns without a sync.
    EXPECT_TRUE(row_sync_wait());
    EXPECT_EQ(row_sync_count(), after);
}

TEST_F(row_sync_test, a_folder_removed_before_its_batch_is_no_failure)
{
    syncer_off off;
    large_table t;
    declare(t);
    t.open("gone");
    t.set(t.new_row(false), "text", "x", true);
    remove_tree(dir + "/gone");
    EXPECT_TRUE(row_sync_now());
}

TEST_F(row_sync_test, a_cell_kept_in_memory_writes_no_row_file)
{
    table t(true);
    t.add_column("name", false, false);
    t.add_column("avail", false, false);
    t.keep_in_memory("avail");
    t.open("ext");
    t.set(1, "name", "alice", true, false);
    const std::string path = "ext/1.xml";
    struct stat first;
    ASSERT_EQ(stat(path.c_str(), &first), 0);
    const std::string written = to_std(read_file(str(path.c_str()), true));

    t.set(1, "avail", "1a2b", true, false);
    EXPECT_EQ(to_std(t.get(1, "avail")), "1a2b");
    EXPECT_FALSE(t.is_dirty(1));
    EXPECT_EQ(to_std(read_file(str(path.c_str()), true)), written) << "the memory cell wrote the row";
    struct stat second;
    ASSERT_EQ(stat(path.c_str(), &second), 0);
    EXPECT_EQ(second.st_ino, first.st_ino) << "the row file was replaced";

    // Another change of the row saves it whole, the memory cell with it.
    t.set(1, "name", "bob", true, false);
    EXPECT_EQ(to_std(t.read_cell_from_file(1, "name")), "bob");
    EXPECT_EQ(to_std(t.read_cell_from_file(1, "avail")), "1a2b");
}
