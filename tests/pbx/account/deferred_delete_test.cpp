// Files listed for later deletion: one row per file, deletion requests to
// the media-file thread by context, and the start-up sweep.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/file.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/deferred_delete.h"
#include "system/bridge/srv_catalogue.h"
#include "support/control_standin.h"
#include "support/log_records.h"
#include "system/threads.h"

namespace {

class deferred_delete : public ::testing::Test {
protected:
    static void SetUpTestSuite() { init_tables(); }
    void SetUp() override
    {
        take_posted_commands();
        ctrl_run_mutex.lock("deferred_delete_test", 1);
        tbl_wipers.clear();
    }
    void TearDown() override
    {
        tbl_wipers.clear();
        ctrl_run_mutex.unlock("deferred_delete_test", 2);
        take_posted_commands();
    }
    // The file names of the delete requests posted since the last call, in
    // order; every request must delete from disk, not only from the cache.
    static std::vector<std::string> deletions()
    {
        ctrl_run_mutex.unlock("deferred_delete_test", 3);
        std::vector<recorded_message> taken = take_posted_commands();
        ctrl_run_mutex.lock("deferred_delete_test", 4);
        std::vector<std::string> names;
        for (const recorded_message& m : taken) {
            if (m.tag != cmd_delete_file)
                continue;
            EXPECT_NE(tlv_element(m.value, 16), str("true"));
            names.push_back(to_std(tlv_element(m.value, tlv_name)));
        }
        return names;
    }
    static std::vector<std::string> rows()
    {
        std::vector<std::string> out;
        for (int row : tbl_wipers.all_rows())
            out.push_back(to_std(tbl_wipers.get(row, col::wipers::domain)) + " " +
                          to_std(tbl_wipers.get(row, col::wipers::context)) + " " +
                          to_std(tbl_wipers.get(row, col::wipers::name)));
        return out;
    }
    using names = std::vector<std::string>;
};

TEST_F(deferred_delete, a_file_is_listed_once_under_its_latest_context)
{
    add_file_wiper(3, str("c:17"), str("recordings/room17.wav"));
    add_file_wiper(3, str("c:18"), str("recordings/room18.wav"));
    add_file_wiper(4, str("c:19"), str("recordings/room17.wav"));
    EXPECT_EQ(rows(), (names{"3 c:19 recordings/room17.wav", "3 c:18 recordings/room18.wav"}));

    // The first context no longer owns the file.
    wipe_context_files(str("c:17"));
    EXPECT_EQ(deletions(), names{});
    EXPECT_EQ(rows().size(), 2u);
}

TEST_F(deferred_delete, wiping_a_context_requests_its_files_and_drops_its_rows)
{
    add_file_wiper(3, str("c:5"), str("recordings/a.wav"));
    add_file_wiper(3, str("c:6"), str("recordings/b.wav"));
    add_file_wiper(3, str("c:5"), str("recordings/c.wav"));
    // A file that is not on disk is asked for all the same.
    wipe_context_files(str("c:5"));
    EXPECT_EQ(deletions(), (names{"recordings/a.wav", "recordings/c.wav"}));
    EXPECT_EQ(rows(), names{"3 c:6 recordings/b.wav"});

    wipe_context_files(str("c:404"));
    EXPECT_EQ(deletions(), names{});
    EXPECT_EQ(rows().size(), 1u);
}

TEST_F(deferred_delete, a_new_row_is_saved_complete)
{
    add_file_wiper(7, str("c:1"), str("recordings/x.wav"));
    const int row = tbl_wipers.find_first(col::wipers::name, str("recordings/x.wav"));
    ASSERT_GT(row, 0);
    // Saved with the context as its last cell: nothing is left dirty.
    EXPECT_FALSE(tbl_wipers.is_dirty(row));
    EXPECT_EQ(tbl_wipers.get(row, col::wipers::domain), str("7"));
    EXPECT_EQ(tbl_wipers.get(row, col::wipers::context), str("c:1"));
}

TEST_F(deferred_delete, start_up_spares_the_record_context_and_empties_the_list)
{
    ASSERT_TRUE(write_file(str("kept"), str("deferred_delete_test/kept.wav")));
    add_file_wiper(1, str("c:1"), str("recordings/one.wav"));
    add_file_wiper(1, str("record"), str("deferred_delete_test/kept.wav"));
    add_file_wiper(2, str("c:2"), str("recordings/two.wav"));
    wipe_pending_files();
    EXPECT_EQ(deletions(), (names{"recordings/one.wav", "recordings/two.wav"}));
    EXPECT_EQ(tbl_wipers.row_count(), 0);
    EXPECT_TRUE(file_exists(str("deferred_delete_test/kept.wav")));
    // The emptied table numbers its rows from 1 again.
    add_file_wiper(1, str("c:3"), str("recordings/three.wav"));
    EXPECT_EQ(tbl_wipers.find_first(col::wipers::name, str("recordings/three.wav")), 1);
    remove_file(str("deferred_delete_test/kept.wav"), true);
}

TEST_F(deferred_delete, names_that_leave_the_working_directory_are_never_requested)
{
    // Row files can be edited by hand: a name read back from one is checked
    // before it is handed to the deletion.
    const char* hostile[] = {"/etc/passwd", "../outside.wav", "recordings/../../outside.wav", ""};
    int context = 0;
    for (const char* name : hostile)
        add_file_wiper(1, str("c:") + str(++context, 0), str(name));
    add_file_wiper(1, str("c:9"), str("recordings/fine.wav"));
    for (int c = 1; c <= context; c++) {
        wipe_context_files(str("c:") + str(c, 0));
        EXPECT_EQ(deletions(), names{}) << hostile[c - 1];
    }
    EXPECT_EQ(rows(), names{"1 c:9 recordings/fine.wav"});

    for (const char* name : hostile)
        add_file_wiper(1, str("c:1"), str(name));
    wipe_pending_files();
    EXPECT_EQ(deletions(), names{"recordings/fine.wav"});
    EXPECT_EQ(tbl_wipers.row_count(), 0);
}

}  // namespace
