// Durable batches of row files: the saves of a batch are written at its end,
// each row once, with two syncs for all of them; what could not be written
// keeps its old file and its row dirty. And the cells of retired columns
// that a table keeps from its load, so that no row file is read twice.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <string>

#include "core/file.h"
#include "core/log.h"
#include "db/row_sync.h"
#include "db/table.h"
#include "db_fixture.h"
#include "system/registry.h"

namespace {

const str c_name("name");
const str c_text("text");

class row_batch : public db_test {
protected:
    void SetUp() override
    {
        db_test::SetUp();
        capture_log();
    }
};

void declare(table& t)
{
    t.add_column(c_name, true, false);
    t.add_column(c_text, false, false);
}

std::string file_of(int row)
{
    return "t/" + std::to_string(row) + ".xml";
}

}  // namespace

TEST_F(row_batch, the_rows_of_a_batch_are_written_once_at_its_end_with_two_syncs)
{
    table t(true);
    declare(t);
    t.load(str("t"));
    t.set(t.new_row(true), c_name, str("before"), save::now);
    const std::string first_before = read_whole(file_of(1));
    const uint64_t syncs = row_batch_sync_count();
    const uint64_t files = row_batch_file_count();
    {
        row_file_batch batch;
        for (int n = 0; n < 50; n++) {
            const int row = t.new_row(true);
            t.set(row, c_name, from_std("n" + std::to_string(n)), save::now);
            t.set(row, c_text, str("first"), save::now);
            t.set(row, c_text, str("second"), save::now);
        }
        t.set(1, c_name, str("after"), save::now);
        {
            row_file_batch nested;
            t.set(2, c_text, str("nested"), save::now);
            EXPECT_TRUE(nested.end());
        }
        t.delete_row(3);
        // Nothing of it is on the disk before the end: the old file, no new
        // file, the old next row number.
        EXPECT_EQ(read_whole(file_of(1)), first_before);
        EXPECT_FALSE(path_exists(file_of(2)));
        EXPECT_EQ(read_whole("t/index.txt"), "2");
        EXPECT_TRUE(t.is_dirty(2));
        EXPECT_TRUE(batch.end());
    }
    EXPECT_EQ(row_batch_sync_count(), syncs + 2) << "one sync before the renames, one after, on one file system";
    EXPECT_EQ(row_batch_file_count(), files + 50) << "every row written once: rows 1, 2, 4..51";
    EXPECT_FALSE(t.is_dirty(1));
    EXPECT_FALSE(t.is_dirty(2));
    EXPECT_FALSE(path_exists(file_of(3))) << "a row deleted in the batch came back";
    EXPECT_EQ(read_whole("t/index.txt"), "52");

    table back(true);
    declare(back);
    back.load(str("t"));
    EXPECT_EQ(back.size(), 50);
    EXPECT_EQ(back.get(1, c_name), str("after"));
    EXPECT_EQ(back.get(2, c_text), str("nested"));
    EXPECT_EQ(back.get(51, c_name), str("n49"));
    EXPECT_EQ(back.get(51, c_text), str("second"));
    EXPECT_EQ(back.get_next_row(), 52);
    // No temporary file is left.
    std::vector<directory_entry> entries;
    list_directory(entries, str("t"));
    for (const directory_entry& entry : entries)
        EXPECT_EQ(entry.name.find(str(".tmp.")), -1) << std::string(entry.name.data(), size_t(entry.name.length()));

    // A batch with nothing dirty writes and syncs nothing.
    const uint64_t idle = row_batch_sync_count();
    {
        row_file_batch batch;
        t.set(1, c_name, str("after"), save::now);
        EXPECT_TRUE(batch.end());
    }
    EXPECT_EQ(row_batch_sync_count(), idle);
}

TEST_F(row_batch, a_row_that_cannot_be_placed_keeps_its_old_file_and_stays_dirty)
{
    table t(true);
    declare(t);
    t.load(str("t"));
    for (int n = 0; n < 3; n++)
        t.set(t.new_row(true), c_name, str("old"), save::now);
    // Row 2's name is taken by a folder: its rename fails.
    ASSERT_EQ(remove(file_of(2).c_str()), 0);
    ASSERT_EQ(mkdir(file_of(2).c_str(), 0700), 0);
    row_file_batch batch;
    for (int row = 1; row <= 3; row++)
        t.set(row, c_name, str("new"), save::now);
    EXPECT_FALSE(batch.end());
    EXPECT_TRUE(t.is_dirty(2));
    EXPECT_FALSE(t.is_dirty(1));
    EXPECT_FALSE(t.is_dirty(3));
    EXPECT_TRUE(log_contains("Could not rename the new file of t/2.xml: Is a directory"));
    struct stat st;
    ASSERT_EQ(stat(file_of(2).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    table back(true);
    declare(back);
    back.load(str("t"));
    EXPECT_EQ(back.get(1, c_name), str("new"));
    EXPECT_EQ(back.get(3, c_name), str("new"));
}

TEST_F(row_batch, a_file_that_cannot_be_written_leaves_the_old_one_and_its_row_dirty)
{
    table t(true);
    declare(t);
    t.load(str("t"));
    t.set(t.new_row(true), c_name, str("old"), save::now);
    t.set(t.new_row(true), c_name, str("old"), save::now);
    const std::string before = read_whole(file_of(1));
    bool ended;
    {
        row_file_batch batch;
        t.set(1, c_text, from_std(std::string(500, 'x')), save::now);
        t.set(2, c_text, str("short"), save::now);
        // Writes beyond 300 bytes fail with EFBIG: row 1's, not row 2's.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit saved;
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        struct rlimit small = saved;
        small.rlim_cur = 300;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        ended = batch.end();
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    }
    EXPECT_FALSE(ended);
    EXPECT_EQ(read_whole(file_of(1)), before);
    EXPECT_TRUE(t.is_dirty(1));
    EXPECT_FALSE(t.is_dirty(2));
    EXPECT_TRUE(log_contains("Could not write t/1.xml: File too large"));
    // The next save writes it.
    t.save_row(1, false);
    EXPECT_FALSE(t.is_dirty(1));
    table back(true);
    declare(back);
    back.load(str("t"));
    EXPECT_EQ(back.get(1, c_text), from_std(std::string(500, 'x')));
    EXPECT_EQ(back.get(2, c_text), str("short"));
}

TEST_F(row_batch, a_soft_table_and_a_thread_without_a_batch_write_at_once)
{
    table soft(true);
    declare(soft);
    soft.use_soft_saves();
    soft.load(str("soft"));
    row_file_batch batch;
    soft.set(soft.new_row(true), c_name, str("now"), save::now);
    EXPECT_TRUE(path_exists("soft/1.xml"));
    EXPECT_TRUE(batch.end());
}

TEST_F(row_batch, retired_cells_are_kept_from_the_load_while_asked)
{
    mkdir("old", 0700);
    write_whole("old/1.xml", "<?xml version=\"1.0\"?><row><retired>value</retired><name>n</name></row>");
    write_whole("old/2.xml", "<?xml version=\"1.0\"?><row><name>m</name></row>");
    table::keep_retired_cells(true);
    table t(true);
    t.add_column(c_name, false, false);
    t.load(str("old"));
    // The files are gone: the answers come from what the load read.
    ASSERT_EQ(remove("old/1.xml"), 0);
    EXPECT_EQ(t.read_cell_from_file(1, str("retired")), str("value"));
    EXPECT_EQ(t.read_cell_from_file(1, c_name), str("n"));
    EXPECT_EQ(t.read_cell_from_file(2, str("retired")), str());
    EXPECT_EQ(t.read_cell_from_file(9, str("retired")), str());
    table::keep_retired_cells(false);
    // Forgotten: read from the file again, which is gone.
    EXPECT_EQ(t.read_cell_from_file(1, str("retired")), str());
    write_whole("old/2.xml", "<?xml version=\"1.0\"?><row><retired>later</retired></row>");
    EXPECT_EQ(t.read_cell_from_file(2, str("retired")), str("later"));
}
