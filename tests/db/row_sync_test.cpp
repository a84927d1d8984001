// The group commit of row files: saves of a large table cost no sync of
// their own, a batch of them gets one, the files are readable by another
// opener before the sync, and a cell kept in memory writes no row file.
// The kill test of large_table_crash_test runs its children through the
// same saves, so a kill between a save and its batch's sync is covered
// there. With a row journal, a batch is one fdatasync of the journal, and
// a restart of the machine (another boot id) gives each row the state of
// the last synced batch, whatever the files lost.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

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
    t.set(1, "name", "alice", save::now);
    const std::string path = "ext/1.xml";
    struct stat first;
    ASSERT_EQ(stat(path.c_str(), &first), 0);
    const std::string written = to_std(read_file(str(path.c_str()), true));

    t.set(1, "avail", "1a2b", save::now);
    EXPECT_EQ(to_std(t.get(1, "avail")), "1a2b");
    EXPECT_FALSE(t.is_dirty(1));
    EXPECT_EQ(to_std(read_file(str(path.c_str()), true)), written) << "the memory cell wrote the row";
    struct stat second;
    ASSERT_EQ(stat(path.c_str(), &second), 0);
    EXPECT_EQ(second.st_ino, first.st_ino) << "the row file was replaced";

    // Another change of the row saves it whole, the memory cell with it.
    t.set(1, "name", "bob", save::now);
    EXPECT_EQ(to_std(t.read_cell_from_file(1, "name")), "bob");
    EXPECT_EQ(to_std(t.read_cell_from_file(1, "avail")), "1a2b");
}

namespace {

// A child process that writes with its own journal (boot id "boot-a") and
// stops without an orderly end, as a kill or a power loss leaves it:
// row 1 saved as "one", row 2 as "two", row 3 as "three" and then deleted,
// all synced; then row 1 saved again as "uno" and row 4 made, not synced.
void write_in_child(const std::string& journal, int cut_bytes)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        row_sync_set_background(false);
        if (!row_sync_open_journal(str(journal.c_str()), str("boot-a")))
            _exit(2);
        large_table t;
        declare(t);
        t.open("t");
        for (const char* text : {"one", "two", "three"}) {
            const int row = t.new_row(false);
            t.set(row, "name", str(text), false);
            t.set(row, "text", str(text), true);
        }
        t.delete_row(3);
        if (!row_sync_now())
            _exit(3);
        // The journal's file runs on in zeros past its last record (the
        // last byte of which, the folder's name, is no zero): a torn last
        // record ends cut_bytes earlier.
        if (cut_bytes > 0) {
            const std::string bytes = read_whole(journal);
            const size_t end = bytes.find_last_not_of('\0') + 1;
            if (truncate(journal.c_str(), off_t(end) - cut_bytes) != 0)
                _exit(4);
        }
        t.set(1, "text", "uno", true);
        t.set(t.new_row(false), "text", "four", true);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace

TEST_F(row_sync_test, a_batch_with_a_journal_is_one_fdatasync_of_it_and_a_checkpoint_empties_it)
{
    syncer_off off;
    ASSERT_TRUE(row_sync_open_journal(str("journal.bin"), str("boot-a")));
    EXPECT_EQ(file_size(str("journal.bin")), 64);
    large_table t;
    declare(t);
    t.open("t");
    const uint64_t before = row_sync_count();
    for (int n = 1; n <= 20; n++)
        t.set(t.new_row(false), "text", str(std::to_string(n).c_str()), true);
    t.delete_row(5);
    EXPECT_EQ(row_sync_count(), before);
    EXPECT_TRUE(row_sync_now());
    EXPECT_EQ(row_sync_count(), before + 1);
    const std::string journal = read_whole("journal.bin");
    EXPECT_NE(journal.find("t"), std::string::npos);
    EXPECT_NE(journal.find("20"), std::string::npos) << "the content of row 20";
    EXPECT_TRUE(row_sync_now());
    EXPECT_EQ(row_sync_count(), before + 1) << "nothing new, no sync";
    // The orderly stop: the files are synced and the journal starts again.
    EXPECT_TRUE(row_sync_close_journal());
    EXPECT_EQ(file_size(str("journal.bin")), 64);
}

TEST_F(row_sync_test, after_another_boot_the_rows_get_the_last_synced_batch_back_and_after_a_kill_stay)
{
    struct round {
        const char* name;
        const char* boot;         // of the opening after the child
        int cut_bytes;            // cut off the end of the synced journal
        const char* row1;
        bool row2;
        bool row3;
        bool row4;
        bool rebuilt;
    };
    // A kill in the same boot leaves every file as the child wrote it; the
    // files lost with a power loss (all of them here, and a stale copy of
    // the deleted row back) come from the journal as far as it is whole: a
    // torn last record (the deletion of row 3) is not taken.
    const round rounds[] = {
        {"same boot", "boot-a", 0, "uno", true, false, true, false},
        {"another boot", "boot-b", 0, "one", true, false, false, true},
        {"another boot, last record torn", "boot-b", 3, "one", true, true, false, true},
    };
    for (const round& r : rounds) {
        SCOPED_TRACE(r.name);
        remove_tree(dir + "/t");
        ::unlink("journal.bin");
        write_in_child("journal.bin", r.cut_bytes);
        if (std::string(r.boot) != "boot-a") {
            // What a power loss may leave: old or missing row files, a
            // deleted row's file back, an index and a next row number
            // without the batch.
            write_whole("t/1.xml", "TLVB");
            ::unlink("t/2.xml");
            ::unlink("t/4.xml");
            write_whole("t/3.xml", read_whole("t/1.xml"));
            write_whole("t/index.txt", "1");
            write_whole("t/index/0.bin", "");
        }
        capture_log();
        syncer_off off;
        ASSERT_TRUE(row_sync_open_journal(str("journal.bin"), str(r.boot)));
        large_table t;
        declare(t);
        t.open("t");
        EXPECT_EQ(to_std(t.get(1, "text")), r.row1);
        EXPECT_EQ(to_std(t.get(1, "name")), "one");
        EXPECT_EQ(t.row_exists(2), r.row2);
        if (r.row2) {
            EXPECT_EQ(to_std(t.get(2, "text")), "two");
        }
        EXPECT_EQ(t.row_exists(3), r.row3);
        if (r.row3) {
            EXPECT_EQ(to_std(t.get(3, "text")), "three");
        }
        EXPECT_EQ(t.row_exists(4), r.row4);
        EXPECT_EQ(t.find_first("name", "two"), r.row2 ? 2 : 0);
        EXPECT_GE(t.get_next_row(), r.row4 ? 5 : 4) << "no row number used before comes again";
        bool rebuilt = false;
        for (const std::string& text : log_texts())
            rebuilt = rebuilt || text.find("index to be rebuilt") != std::string::npos;
        EXPECT_EQ(rebuilt, r.rebuilt);
        // Started again: what it held is in the files now.
        EXPECT_EQ(file_size(str("journal.bin")), 64);
        EXPECT_TRUE(row_sync_close_journal());
    }
}

namespace {

// The paths of the files under folder whose names are wanted.
std::vector<std::string> files_named(const std::string& folder,
                                     const std::function<bool(const std::string&)>& wanted)
{
    std::vector<std::string> out;
    DIR* d = opendir(folder.c_str());
    if (!d)
        return out;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (wanted(name))
            out.push_back(folder + "/" + name);
    }
    closedir(d);
    return out;
}

// The paths of the files made ahead under folder that no row took.
std::vector<std::string> spare_paths(const std::string& folder)
{
    return files_named(folder, [](const std::string& name) {
        return name.rfind(".new", 0) == 0 && name.find(".tmp.spare") != std::string::npos;
    });
}

// The inodes of the files made ahead for new rows under folder.
std::set<ino_t> made_ahead(const std::string& folder)
{
    std::set<ino_t> out;
    for (const std::string& path : spare_paths(folder)) {
        struct stat st;
        if (stat(path.c_str(), &st) == 0)
            out.insert(st.st_ino);
    }
    return out;
}

ino_t inode_of(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace

TEST_F(row_sync_test, batches_write_over_zeros_written_ahead_so_the_journal_keeps_its_length)
{
    syncer_off off;
    ASSERT_TRUE(row_sync_open_journal(str("journal.bin"), str("boot-a")));
    EXPECT_EQ(file_size(str("journal.bin")), 64);
    large_table t;
    declare(t);
    t.open("t");
    t.set(t.new_row(false), "text", "first", true);
    ASSERT_TRUE(row_sync_now());
    const int64_t stretch = file_size(str("journal.bin"));
    EXPECT_EQ(stretch, int64_t(1) << 20);
    const uint64_t before = row_sync_count();
    for (int n = 0; n < 50; n++) {
        t.set(t.new_row(false), "text", str(("batch " + std::to_string(n)).c_str()), true);
        ASSERT_TRUE(row_sync_now());
    }
    EXPECT_EQ(row_sync_count(), before + 50) << "one sync per batch";
    EXPECT_EQ(file_size(str("journal.bin")), stretch) << "a batch changed the journal's length";
    // What the batches wrote is read back after another boot.
    EXPECT_NE(read_whole("journal.bin").find("batch 49"), std::string::npos);
    EXPECT_TRUE(row_sync_close_journal());
    EXPECT_EQ(file_size(str("journal.bin")), 64) << "the orderly stop cuts the zeros off";
}

// The empty row files made ahead under their own names, numbered from
// first on, under folder.
std::vector<std::string> empty_row_files(const std::string& folder, int first)
{
    return files_named(folder, [&](const std::string& name) {
        const size_t dot = name.find(".xml");
        struct stat st;
        return dot != std::string::npos && dot > 0 && name.find_first_not_of("0123456789") == dot &&
               std::stoi(name.substr(0, dot)) >= first && lstat((folder + "/" + name).c_str(), &st) == 0 &&
               st.st_size == 0;
    });
}

TEST_F(row_sync_test, with_a_journal_new_rows_go_into_files_made_ahead)
{
    // A row that fits in a page goes into the empty file made ahead under
    // its own name (one write, no rename); a longer one into a hidden file
    // made ahead, renamed to its name.
    struct round {
        size_t length;
        bool own_name;
    };
    for (const round r : {round{40, true}, round{5000, false}}) {
        SCOPED_TRACE(r.length);
        const auto text = [&r](int row) { return "text " + std::to_string(row) + std::string(r.length, 'x'); };
        const std::string folder = "t" + std::to_string(r.length);
        syncer_off off;
        ASSERT_TRUE(row_sync_open_journal(str("journal.bin"), str("boot-a")));
        large_table t;
        declare(t);
        t.open(str(folder.c_str()));
        // The first new row asks for files made ahead and is written the
        // usual way, as is any row while the run that makes them is under
        // way. Every row file written through one is one of the inodes that
        // were made ahead.
        std::set<ino_t> seen;
        int through_made_file = 0;
        int rows = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (through_made_file < 10 && std::chrono::steady_clock::now() < deadline) {
            if (r.own_name) {
                for (const std::string& path : empty_row_files(dir + "/" + folder, 1))
                    seen.insert(inode_of(path));
            } else {
                for (ino_t inode : made_ahead(dir + "/" + folder))
                    seen.insert(inode);
            }
            const int row = t.new_row(false);
            t.set(row, "name", str(("n" + std::to_string(row)).c_str()), false);
            t.set(row, "text", str(text(row).c_str()), true);
            rows++;
            if (seen.count(inode_of(folder + "/" + std::to_string(row) + ".xml")))
                through_made_file++;
            else if (through_made_file == 0)
                row_sync_wait_spares();
        }
        EXPECT_EQ(through_made_file, 10);
        EXPECT_TRUE(row_sync_now());
        // The files made ahead, and the row files written through them, are
        // plain files only their owner may read.
        row_sync_wait_spares();
        std::vector<std::string> files =
            r.own_name ? empty_row_files(dir + "/" + folder, rows + 1) : spare_paths(dir + "/" + folder);
        EXPECT_FALSE(files.empty());
        for (int row = 1; row <= rows; row++)
            files.push_back(folder + "/" + std::to_string(row) + ".xml");
        for (const std::string& path : files) {
            struct stat st;
            ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
            EXPECT_TRUE(S_ISREG(st.st_mode)) << path;
            EXPECT_EQ(st.st_mode & 07777, mode_t(0600)) << path;
        }

        // Opening the folder (a restart) reads every row whole and removes
        // the files not taken; the numbers go on where they stood.
        large_table again;
        declare(again);
        again.open(str(folder.c_str()));
        EXPECT_TRUE(made_ahead(dir + "/" + folder).empty());
        EXPECT_TRUE(empty_row_files(dir + "/" + folder, 1).empty());
        EXPECT_EQ(again.size(), rows);
        for (int row = 1; row <= rows; row++) {
            EXPECT_EQ(to_std(again.get(row, "text")), text(row));
            EXPECT_EQ(again.find_first("name", str(("n" + std::to_string(row)).c_str())), row);
        }
        const int next = again.new_row(false);
        EXPECT_EQ(next, rows + 1);
        again.set(next, "text", "after the restart", true);
        EXPECT_EQ(to_std(again.get(next, "text")), "after the restart");
        EXPECT_TRUE(row_sync_close_journal());
    }
}

namespace {

// The table "t" opened with the row journal kept and its first row saved,
// once its stock of row files made ahead is filled; the first row.
int first_row_with_files_made_ahead(large_table& t)
{
    EXPECT_TRUE(row_sync_open_journal(str("journal.bin"), str("boot-a")));
    declare(t);
    t.open("t");
    const int first = t.new_row(false);
    t.set(first, "text", "first", true);
    row_sync_wait_spares();
    return first;
}

}  // namespace

// A new row's file made ahead is handed to its writer open. What may have
// happened to it since it was made sends the row the usual way, whole, and
// loses nothing: a file put there by hand (written to, not written over),
// its name removed (as a restore or an opening does: written, the row would
// be nowhere), or its name removed and made again by another.
TEST_F(row_sync_test, a_file_made_ahead_that_changed_since_sends_the_row_the_usual_way)
{
    const std::string by_hand = "not a row file, longer than the new row will be: " + std::string(200, 'y');
    struct round {
        const char* name;
        std::function<void(const std::string&)> change;
    };
    const round rounds[] = {
        {"written to meanwhile", [&](const std::string& path) { write_whole(path, by_hand); }},
        {"its name removed", [](const std::string& path) { ASSERT_EQ(::unlink(path.c_str()), 0); }},
        {"its name removed and made again",
         [](const std::string& path) {
             ASSERT_EQ(::unlink(path.c_str()), 0);
             write_whole(path, "");
         }},
    };
    for (const round& r : rounds) {
        SCOPED_TRACE(r.name);
        syncer_off off;
        large_table t;
        const int first = first_row_with_files_made_ahead(t);
        const std::string next_path = "t/" + std::to_string(t.get_next_row()) + ".xml";
        ASSERT_EQ(file_size(str(next_path.c_str())), 0) << "made ahead";
        r.change(next_path);
        const int row = t.new_row(false);
        t.set(row, "name", "second", false);
        t.set(row, "text", "second", true);
        EXPECT_EQ(to_std(t.get(row, "text")), "second");
        EXPECT_EQ(read_whole(next_path).find("yyyy"), std::string::npos) << "written over, not replaced";
        large_table again;
        declare(again);
        again.open("t");
        EXPECT_EQ(again.size(), 2);
        EXPECT_EQ(to_std(again.get(first, "text")), "first");
        EXPECT_EQ(to_std(again.get(row, "text")), "second");
        EXPECT_EQ(again.find_first("name", "second"), row);
        EXPECT_TRUE(row_sync_close_journal());
        remove_tree(dir + "/t");
    }
}

namespace {

// How many descriptors of this process are open on row files of folder
// (named or removed since) numbered up to last.
int open_row_files(const std::string& folder, int last)
{
    char* real = realpath(folder.c_str(), nullptr);
    if (!real)
        return -1;
    const std::string prefix = std::string(real) + "/";
    free(real);
    int count = 0;
    DIR* d = opendir("/proc/self/fd");
    if (!d)
        return -1;
    while (const dirent* e = readdir(d)) {
        char target[4096];
        const ssize_t n = readlinkat(dirfd(d), e->d_name, target, sizeof target - 1);
        if (n <= 0)
            continue;
        std::string name(target, size_t(n));
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        name.erase(0, prefix.size());
        const size_t dot = name.find(".xml");
        if (dot != std::string::npos && dot > 0 && name.find_first_not_of("0123456789") == dot &&
            (name.size() == dot + 4 || name.compare(dot + 4, std::string::npos, " (deleted)") == 0) &&
            std::stoi(name.substr(0, dot)) <= last)
            count++;
    }
    closedir(d);
    return count;
}

}  // namespace

// The files made ahead under their own names are held open in the stock;
// every way the stock forgets them closes them, and a forked child closes
// its copies of its parent's.
TEST_F(row_sync_test, the_stock_of_files_made_ahead_closes_what_it_forgets)
{
    struct round {
        const char* name;
        // Makes the stock forget the numbers up to last.
        std::function<void(int last)> forget;
    };
    const round rounds[] = {
        {"dropped", [](int) { row_sync_drop_spares(str("t")); }},
        {"the table opened again",
         [](int) {
             large_table again;
             declare(again);
             again.open("t");
         }},
        {"the journal closed", [](int) { EXPECT_TRUE(row_sync_close_journal()); }},
        {"numbers passed over by a row taken past them",
         [](int last) {
             const int fd = row_sync_take_row_file(str("t"), last);
             EXPECT_GE(fd, 0);
             ::close(fd);
         }},
    };
    for (const round& r : rounds) {
        SCOPED_TRACE(r.name);
        syncer_off off;
        large_table t;
        first_row_with_files_made_ahead(t);
        const std::vector<std::string> made = empty_row_files(dir + "/t", t.get_next_row());
        ASSERT_FALSE(made.empty());
        const int last = t.get_next_row() + int(made.size()) - 1;
        EXPECT_EQ(open_row_files("t", last), int(made.size()));
#if !defined(__SANITIZE_THREAD__)
        // ThreadSanitizer is not asked to follow a fork of a process with
        // threads.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            _exit(open_row_files("t", last) == 0 ? 0 : 1);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child kept its parent's";
        EXPECT_EQ(open_row_files("t", last), int(made.size())) << "the parent's stock stays";
#endif
        r.forget(last);
        EXPECT_EQ(open_row_files("t", last), 0);
        row_sync_wait_spares();
        EXPECT_TRUE(row_sync_close_journal());
        EXPECT_EQ(open_row_files("t", 1 << 30), 0) << "closing the journal drops every stock";
        remove_tree(dir + "/t");
    }
}

// The opening of a table removes what an interrupted run left: hidden
// temporary files and the empty files made ahead for numbers it never gave
// out. A file it did not make that way stays.
TEST_F(row_sync_test, the_opening_removes_the_empty_files_made_ahead_and_keeps_the_rest)
{
    {
        large_table t;
        declare(t);
        t.open("u");
        t.set(t.new_row(false), "text", "one", true);
        t.set(t.new_row(false), "text", "two", true);
        t.flush();
    }
    const auto put = [](const std::string& name, const std::string& content) {
        std::ofstream("u/" + name) << content;
    };
    struct left {
        const char* name;
        const char* content;
        bool stays;
    };
    const left files[] = {
        {"3.xml", "", false},             // made ahead, never given out
        {"40.xml", "", false},
        {"41.xml", "not empty", true},    // not made ahead
        {"003.xml", "", true},            // not a name rows are written under
        {".x.xml.tmp.12", "half", false}, // an interrupted replace
    };
    for (const left& f : files)
        put(f.name, f.content);
    large_table again;
    declare(again);
    again.open("u");
    for (const left& f : files) {
        struct stat st;
        EXPECT_EQ(lstat(("u/" + std::string(f.name)).c_str(), &st) == 0, f.stays) << f.name;
    }
    EXPECT_EQ(again.size(), 2);
    EXPECT_EQ(to_std(again.get(2, "text")), "two");
}


// The background syncer waits for the window of a batch on a timer that the
// first note of the batch starts. Every way a note can find the syncer (idle,
// in the middle of a batch, with the background off, with the journal) must
// still get the note synced by the background alone.
TEST_F(row_sync_test, every_note_is_synced_in_the_background_however_it_finds_the_syncer)
{
    struct round {
        const char* name;
        bool journal;
        bool background_off_first;   // noted while off, then switched on
    };
    const round rounds[] = {
        {"syncfs", false, false},
        {"syncfs, noted with the background off", false, true},
        {"journal", true, false},
        {"journal, noted with the background off", true, true},
    };
    for (const round& r : rounds) {
        SCOPED_TRACE(r.name);
        row_sync_wait();
        if (r.journal) {
            ASSERT_TRUE(row_sync_open_journal(str("journal.bin"), str("boot-a")));
        }
        large_table t;
        declare(t);
        t.open("t");
        if (r.background_off_first) {
            row_sync_set_background(false);
            const uint64_t before = row_sync_count();
            t.set(t.new_row(false), "text", "noted while off", true);
            EXPECT_EQ(row_sync_count(), before);
            // Switched on, the syncer alone takes what waits: a wait that
            // finds the background on runs no batch itself.
            row_sync_set_background(true);
            EXPECT_TRUE(row_sync_wait());
            EXPECT_GT(row_sync_count(), before);
        }
        // Saves while batches run: one thread saves on, another waits after
        // each of its own saves; every wait returns with its save synced.
        std::atomic<bool> stop{false};
        std::thread saver([&] {
            large_table other;
            declare(other);
            other.open("u");
            while (!stop.load())
                other.set(other.new_row(false), "text", "more", true);
        });
        const uint64_t before = row_sync_count();
        for (int n = 0; n < 5; n++) {
            t.set(t.new_row(false), "text", str(("waited " + std::to_string(n)).c_str()), true);
            EXPECT_TRUE(row_sync_wait());
        }
        stop.store(true);
        saver.join();
        EXPECT_TRUE(row_sync_wait());
        EXPECT_GE(row_sync_count(), before + 5);
        if (r.journal) {
            EXPECT_NE(read_whole("journal.bin").find("waited 4"), std::string::npos);
            EXPECT_TRUE(row_sync_close_journal());
        }
        remove_tree(dir + "/t");
        remove_tree(dir + "/u");
    }
}

#if !defined(__SANITIZE_THREAD__)
// A forked child starts a syncer of its own while its parent's runs (the
// timer of the parent's must stay the parent's: two syncers reading one
// timer would each leave the other's batches unsynced). Not under
// ThreadSanitizer, which cannot start a thread in the child of a process
// with threads.
TEST_F(row_sync_test, a_forked_child_and_its_parent_each_sync_their_own_notes_in_the_background)
{
    large_table t;
    declare(t);
    t.open("t");
    t.set(t.new_row(false), "text", "before the fork", true);
    ASSERT_TRUE(row_sync_wait());   // the parent's syncer runs
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(120);   // a wait that never returns fails the child
        large_table c;
        declare(c);
        c.open("c");
        for (int n = 0; n < 5; n++) {
            c.set(c.new_row(false), "text", "child", true);
            if (!row_sync_wait())
                _exit(2);
        }
        _exit(0);
    }
    for (int n = 0; n < 5; n++) {
        t.set(t.new_row(false), "text", "parent", true);
        EXPECT_TRUE(row_sync_wait());
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    t.set(t.new_row(false), "text", "after the child", true);
    EXPECT_TRUE(row_sync_wait());
}
#endif
