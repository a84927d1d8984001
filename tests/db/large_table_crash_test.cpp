// Large tables against a kill at any moment of a save or a delete: a row
// must read as entirely the old or entirely the new one, its index records
// and its cells agreeing, and no temporary file may stay behind.
//
// Two ways of killing: strace stops a run of this binary at the entry of
// each call that changes the files (the n-th write, rename or unlink, for
// every n), and a loop forks children that save and delete at random and
// are killed with SIGKILL at random moments.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/random.h"
#include "db/large_table.h"
#include "db/row_sync.h"
#include "db_fixture.h"
#include "large_table_fixture.h"
#include "support/missing_tool.h"

namespace {

const char step_probe_variable[] = "PBX_LARGE_TABLE_CRASH_PROBE";
// Which work the probe does: empty for stepped_work, "limit" for
// limit_work, "added" for added_work.
const char step_work_variable[] = "PBX_LARGE_TABLE_CRASH_WORK";

// Columns: a and c indexed, b plain. Version n of a row has a = n,
// c = n mod 7 and b = payload(n), so a row mixed from two versions shows.
void declare_versioned(large_table& t)
{
    t.add_column("a", true);
    t.add_column("b", false);
    t.add_column("c", true);
}

std::string payload(int n)
{
    return "version " + std::to_string(n) + std::string(size_t(20 + n % 50), char('a' + n % 26));
}

void save_version(large_table& t, int row, int n)
{
    t.set(row, "a", str(n, 0), false);
    t.set(row, "c", str(n % 7, 0), false);
    t.set(row, "b", from_std(payload(n)), true);
}

// The version a row holds, checked whole: -1 when its index and its file
// disagree or the file mixes versions. Unversioned rows read as 0.
int version_of(large_table& t, int row, std::string& why)
{
    std::map<str, str> file;
    t.get_row_map(row, file);   // the cells as the row file has them
    const std::string a = to_std(t.get(row, "a"));
    const std::string c = to_std(t.get(row, "c"));
    if (to_std(file["a"]) != a || to_std(file["c"]) != c) {
        why = "index a=" + a + " c=" + c + ", file a=" + to_std(file["a"]) + " c=" + to_std(file["c"]);
        return -1;
    }
    const int n = std::atoi(a.c_str());
    if (n <= 0 || c != std::to_string(n % 7) || to_std(file["b"]) != payload(n)) {
        why = "cells a=" + a + " c=" + c + " b=" + to_std(file["b"]);
        return -1;
    }
    // The value lookups agree with the row too.
    if (!t.find_all("a", str(a.c_str())).contains(row) || !t.find_all("c", str(c.c_str())).contains(row)) {
        why = "row not found by its values";
        return -1;
    }
    return n;
}

// Hidden files anywhere under the table folder: left-over temporaries.
// The spare folder is kept on purpose: its files wait for new rows.
std::vector<std::string> temporaries(const std::string& folder)
{
    std::vector<std::string> out;
    for (const std::string& sub : {folder, folder + "/index", folder + "/.spare"})
        for (const std::string& name : folder_names(sub))
            if (name[0] == '.' && !(sub == folder && name == ".spare"))
                out.push_back(sub + "/" + name);
    return out;
}

// Opens the table in folder and checks every row; fills versions (row ->
// version) and ids. False (with a test failure) when a row disagrees.
bool open_and_check(const std::string& folder, std::map<int, int>& versions, std::map<int, std::string>& ids,
                    const std::string& context)
{
    large_table t;
    declare_versioned(t);
    t.open(str(folder.c_str()));
    versions.clear();
    ids.clear();
    int rows = 0;
    for (int row = t.first(); row != 0; row = t.next(row)) {
        rows++;
        std::string why;
        const int n = version_of(t, row, why);
        if (n < 0) {
            ADD_FAILURE() << context << ": row " << row << ": " << why;
            return false;
        }
        versions[row] = n;
        const std::string id = to_std(t.row_id(row));
        if (!id.empty()) {
            ids[row] = id;
            if (to_std(t.row_by_id(str(id.c_str()))) != std::to_string(row)) {
                ADD_FAILURE() << context << ": row " << row << " is not found by its id " << id;
                return false;
            }
        }
    }
    if (rows != t.size() || t.count("a", "") != 0) {
        ADD_FAILURE() << context << ": " << rows << " rows walked, size " << t.size();
        return false;
    }
    // Every row file names an existing row.
    for (const std::string& name : folder_names(folder)) {
        const size_t dot = name.find(".xml");
        if (name[0] != '.' && dot != std::string::npos && !t.row_exists(std::atoi(name.c_str()))) {
            ADD_FAILURE() << context << ": file " << name << " of no row";
            return false;
        }
    }
    const std::vector<std::string> left = temporaries(folder);
    if (!left.empty()) {
        ADD_FAILURE() << context << ": temporary file " << left.front() << " left";
        return false;
    }
    return true;
}

// The work the stepped runs do, from a table of rows 1 (version 1), 2
// (version 2) and 3 (version 3, id "three"): row 1 to version 11, a new row
// 4 at version 4, row 2 deleted, row 3's id changed to "third".
void stepped_work(const std::string& folder)
{
    large_table t;
    declare_versioned(t);
    t.open(str(folder.c_str()));
    save_version(t, 1, 11);
    const int row = t.new_row(false);
    save_version(t, row, 4);
    t.delete_row(2);
    t.set_row_id(3, str("third"));
}

// A record row given out, filled and saved while the oldest row over a
// limit (row 2) is deleted and gives it its file: row 4 at version 4
// appears as row 2 goes.
void limit_work(const std::string& folder)
{
    large_table t;
    declare_versioned(t);
    t.set_lazy_confirm(true);
    t.open(str(folder.c_str()));
    const int row = t.new_record_row();
    t.set(row, "a", "4", false);
    t.set(row, "c", "4", false);
    t.set(row, "b", from_std(payload(4)), false);
    t.save_row_deleting(row, 2);
}

// The same record added in one step.
void added_work(const std::string& folder)
{
    large_table t;
    declare_versioned(t);
    t.set_lazy_confirm(true);
    t.open(str(folder.c_str()));
    large_record record(t);
    record.set("a", str("4"));
    record.set("c", str("4"));
    record.set("b", from_std(payload(4)));
    t.add_record(record, 2);
}

// Three new records added one after the other (rows 4, 5 and 6 at their
// own versions), whose index records wait: the probe ends without a flush,
// as a kill after the last file would.
void waiting_work(const std::string& folder)
{
    large_table t;
    declare_versioned(t);
    t.set_lazy_confirm(true);
    t.open(str(folder.c_str()));
    for (int n = 4; n <= 6; n++) {
        large_record record(t);
        record.set("a", str(n, 0));
        record.set("c", str(n % 7, 0));
        record.set("b", from_std(payload(n)));
        t.add_record(record);
    }
}

void make_start_state(const std::string& folder)
{
    large_table t;
    declare_versioned(t);
    t.open(str(folder.c_str()));
    for (int n = 1; n <= 3; n++)
        save_version(t, t.new_row(false), n);
    t.set_row_id(3, str("three"));
}

class crash_probe : public ::testing::Environment {
public:
    void SetUp() override
    {
        const char* folder = std::getenv(step_probe_variable);
        if (!folder)
            return;
        const char* work = std::getenv(step_work_variable);
        if (work && std::string(work) == "limit")
            limit_work(folder);
        else if (work && std::string(work) == "added")
            added_work(folder);
        else if (work && std::string(work) == "waiting")
            waiting_work(folder);
        else
            stepped_work(folder);
        _exit(0);
    }
};

::testing::Environment* const probe = ::testing::AddGlobalTestEnvironment(new crash_probe);

using large_table_crash_test = fast_dir_test;

// A run's rows (row -> version), ids and the context to report them with;
// the outcome a run reached, named by the test.
using run_check = std::function<std::string(const std::map<int, int>&, std::map<int, std::string>&, const std::string&)>;

// Runs the probe's work (work: step_work_variable's value) from the start
// state once for every call that changes the files, killed at the entry of
// the n-th such call, for every n, and checks each run's folder opened,
// checked by check and opened again. Counts the runs killed and the
// outcomes check named.
void stepped_kills(const std::string& dir, const char* work, const run_check& check, int& killed_runs,
                   std::map<std::string, int>& outcomes)
{
    ASSERT_EQ(std::system("strace -V >/dev/null 2>&1"), 0) << "strace is missing (Makefile PACKAGES)";
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    self[length] = 0;
    capture_log();
    make_start_state("start");
    killed_runs = 0;
    // Only these calls change what a later open reads (a file that openat
    // creates stays empty until the write that follows, and a kill at that
    // write's entry leaves the same), so stopping at the entry of each one
    // gives every state a kill can leave.
    for (const char* call : {"write", "rename", "unlink"}) {
        for (int n = 1;; n++) {
            ASSERT_LT(n, 2000) << call << " never ran out";
            const std::string folder = "run_" + std::string(call) + "_" + std::to_string(n);
            ASSERT_EQ(std::system(("cp -a start " + folder).c_str()), 0);
            const std::string command = std::string(step_work_variable) + "='" + work + "' " + step_probe_variable +
                                        "='" + folder + "' strace -o /dev/null -e trace=" + std::string(call) +
                                        " -e inject=" + call + ":signal=SIGKILL:when=" + std::to_string(n) + " '" +
                                        self + "' --gtest_filter=large_table_crash_test.* >/dev/null 2>&1";
            const int status = std::system(command.c_str());
            // The shell reports the kill as 128 + 9 when it does not pass
            // on strace's own death by the signal.
            const bool killed = (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ||
                                (WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGKILL);
            ASSERT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << command << ": " << status;
            const std::string context = std::string("killed at ") + call + " " + std::to_string(n);
            std::map<int, int> versions;
            std::map<int, std::string> ids;
            ASSERT_TRUE(open_and_check(folder, versions, ids, context));
            outcomes[check(versions, ids, context)]++;
            // What the open repaired stays repaired.
            clear_log();
            std::map<int, int> again;
            std::map<int, std::string> ids_again;
            ASSERT_TRUE(open_and_check(folder, again, ids_again, context + ", opened again"));
            EXPECT_EQ(again, versions) << context;
            EXPECT_EQ(ids_again, ids) << context;
            for (const std::string& line : log_texts())
                EXPECT_EQ(line.find("when the process stopped"), std::string::npos) << context << ": " << line;
            remove_tree(dir + "/" + folder);
            if (!killed)
                break;
            killed_runs++;
        }
    }
}

bool strace_can_trace()
{
    return std::system("strace -f -e trace=openat -o /dev/null true >/dev/null 2>&1") == 0;
}

// The stepped kills stop the child through strace: without it they skip.
#define SKIP_UNLESS_STRACE_TRACES()                                                   \
    if (std::system("command -v strace >/dev/null 2>&1") != 0)                       \
        SKIP_FOR_MISSING_TOOL() << "strace is not installed";                         \
    if (!strace_can_trace())                                                          \
        GTEST_SKIP() << "strace cannot trace processes here"

}  // namespace

TEST_F(large_table_crash_test, a_kill_before_any_step_of_a_save_or_delete_leaves_whole_rows)
{
    SKIP_UNLESS_STRACE_TRACES();
    int killed_runs = 0;
    std::map<std::string, int> outcomes;
    stepped_kills(dir, "", [](const std::map<int, int>& versions, std::map<int, std::string>& ids,
                              const std::string& context) {
        // Each row is as before the work or as after it.
        auto version = [&](int row) { return versions.count(row) ? versions.at(row) : -1; };
        EXPECT_TRUE(version(1) == 1 || version(1) == 11) << context;
        EXPECT_TRUE(version(2) == -1 || version(2) == 2) << context;
        EXPECT_EQ(version(3), 3) << context;
        EXPECT_TRUE(ids[3] == "three" || ids[3] == "third") << context;
        EXPECT_TRUE(version(4) == -1 || version(4) == 4) << context;
        EXPECT_EQ(versions.size(), size_t(2 + versions.count(2) + versions.count(4))) << context;
        return std::to_string(version(1)) + "/" + std::to_string(versions.count(2)) + "/" + ids[3] + "/" +
               std::to_string(versions.count(4));
    }, killed_runs, outcomes);
    // Both ends and the states between them were reached.
    EXPECT_GT(killed_runs, 10);
    EXPECT_TRUE(outcomes.count("1/1/three/0")) << "no run was killed before the work";
    EXPECT_TRUE(outcomes.count("11/0/third/1")) << "no run completed the work";
    EXPECT_TRUE(outcomes.count("11/1/three/0")) << "no run stopped between the saves and the delete";
}

TEST_F(large_table_crash_test, a_kill_while_a_new_record_takes_the_file_of_the_row_it_replaces_leaves_whole_rows)
{
    SKIP_UNLESS_STRACE_TRACES();
    // The record row given out, set and saved, and the record added in
    // one step.
    for (const char* work : {"limit", "added"}) {
        SCOPED_TRACE(work);
        // Each work starts from a start state of its own.
        ASSERT_EQ(std::system("rm -rf start run_*"), 0);
        int killed_runs = 0;
        std::map<std::string, int> outcomes;
        stepped_kills(dir, work, [](const std::map<int, int>& versions, std::map<int, std::string>& ids,
                                       const std::string& context) {
            auto version = [&](int row) { return versions.count(row) ? versions.at(row) : -1; };
            EXPECT_EQ(version(1), 1) << context;
            EXPECT_EQ(version(3), 3) << context;
            EXPECT_EQ(ids[3], "three") << context;
            EXPECT_TRUE(version(2) == -1 || version(2) == 2) << context;
            EXPECT_TRUE(version(4) == -1 || version(4) == 4) << context;
            // The new row never stands beside the row whose file it took.
            EXPECT_FALSE(version(2) == 2 && version(4) == 4) << context;
            return std::to_string(versions.count(2)) + "/" + std::to_string(versions.count(4));
        }, killed_runs, outcomes);
        EXPECT_GT(killed_runs, 2);
        EXPECT_TRUE(outcomes.count("1/0")) << "no run was killed before the work";
        EXPECT_TRUE(outcomes.count("0/0")) << "no run stopped after the delete and before the new file";
        EXPECT_TRUE(outcomes.count("0/1")) << "no run completed the work";
    }
}

TEST_F(large_table_crash_test, a_kill_while_new_records_wait_for_their_index_records_leaves_whole_rows)
{
    SKIP_UNLESS_STRACE_TRACES();
    int killed_runs = 0;
    std::map<std::string, int> outcomes;
    stepped_kills(dir, "waiting", [](const std::map<int, int>& versions, std::map<int, std::string>& ids,
                                      const std::string& context) {
        auto version = [&](int row) { return versions.count(row) ? versions.at(row) : -1; };
        EXPECT_EQ(version(1), 1) << context;
        EXPECT_EQ(version(2), 2) << context;
        EXPECT_EQ(version(3), 3) << context;
        EXPECT_EQ(ids[3], "three") << context;
        // The records came in order: those kept are the first ones, whole.
        int added = 0;
        while (added < 3 && version(4 + added) == 4 + added)
            added++;
        EXPECT_EQ(versions.size(), size_t(3 + added)) << context;
        return std::to_string(added);
    }, killed_runs, outcomes);
    EXPECT_GT(killed_runs, 2);
    EXPECT_TRUE(outcomes.count("0")) << "no run was killed before the work";
    EXPECT_TRUE(outcomes.count("1")) << "no run stopped between two records";
    EXPECT_TRUE(outcomes.count("3")) << "no run completed the work";
}

// Acceptance: 200 children saving, creating and deleting rows, each killed
// at a random moment; after each kill the table opens with every row
// whole, no temporary file, and every operation the child finished kept.
TEST_F(large_table_crash_test, two_hundred_random_kills_during_saves_and_deletes)
{
    capture_log();
    // The children save without a flush per row, as the program does; the
    // batches' syncs run in the caller here, so that this process has no
    // syncer thread when it forks (ThreadSanitizer cannot fork a process
    // with threads and then start one in the child).
    row_sync_set_background(false);
    struct background_back {
        ~background_back() { row_sync_set_background(true); }
    } restore;
    std::map<int, int> expected;   // row -> version after the last finished operation; 0: deleted
    int next_version = 1;
    for (int round = 0; round < 200; round++) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[0]);
            large_table t;
            declare_versioned(t);
            t.open("t");
            // Reports: {row, version, finished}; version 0 deletes; the
            // first report (0,0,1) says the table is open.
            auto report = [&](int row, int version, int finished) {
                int r[3] = {row, version, finished};
                if (write(fds[1], r, sizeof r) != sizeof r)
                    _exit(3);
            };
            report(0, 0, 1);
            for (int n = next_version;; n++) {
                const uint32_t pick = random_below(4);
                if (t.size() < 10 || pick == 0) {
                    report(t.get_next_row(), n, 0);
                    const int row = t.new_row(false);
                    if (row == 0)
                        _exit(4);
                    save_version(t, row, n);
                    report(row, n, 1);
                } else {
                    int row = t.first();
                    for (uint32_t skip = random_below(uint32_t(t.size())); skip > 0; skip--)
                        row = t.next(row);
                    const bool remove = pick == 1;
                    report(row, remove ? 0 : n, 0);
                    if (remove)
                        t.delete_row(row);
                    else
                        save_version(t, row, n);
                    report(row, remove ? 0 : n, 1);
                }
            }
        }
        close(fds[1]);
        int r[3];
        ASSERT_EQ(read(fds[0], r, sizeof r), ssize_t(sizeof r)) << "the child did not open the table";
        struct timespec pause = {0, long(random_below(3000)) * 1000L};
        nanosleep(&pause, nullptr);
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "child ended on its own with " << WEXITSTATUS(status);
        // The operation begun last and not finished may have gone either way.
        int open_row = -1, open_version = -1;
        while (read(fds[0], r, sizeof r) == ssize_t(sizeof r)) {
            if (r[2] == 0) {
                open_row = r[0];
                open_version = r[1];
            } else {
                expected[r[0]] = r[1];
                open_row = -1;
            }
            if (r[1] >= next_version)
                next_version = r[1] + 1;
        }
        close(fds[0]);
        next_version++;

        const std::string context = "round " + std::to_string(round);
        std::map<int, int> versions;
        std::map<int, std::string> ids;
        ASSERT_TRUE(open_and_check("t", versions, ids, context));
        for (const auto& [row, version] : versions) {
            if (row == open_row) {
                const int before = expected.count(row) ? expected[row] : -1;
                ASSERT_TRUE(version == before || version == open_version)
                    << context << " row " << row << " holds " << version << ", not " << before << " or "
                    << open_version;
                expected[row] = version;
            } else {
                ASSERT_EQ(version, expected.count(row) ? expected[row] : -1) << context << " row " << row;
            }
        }
        for (auto& [row, version] : expected) {
            if (versions.count(row))
                continue;
            ASSERT_TRUE(version == 0 || (row == open_row && open_version == 0))
                << context << " row " << row << " at version " << version << " is gone";
            version = 0;
        }
    }
}

// A new row's first file is made under its own name and filled with one
// write; a kill between the two leaves it empty. Such a file is no row,
// whether the log still marks the row unconfirmed or the index is rebuilt
// from the row files, and the opening removes it.
TEST_F(large_table_crash_test, an_empty_first_file_left_by_a_kill_is_no_row_and_opening_removes_it)
{
    capture_log();
    large_table t;
    declare_versioned(t);
    t.open("t");
    for (int n = 1; n <= 3; n++)
        save_version(t, t.new_row(false), n);
    // A copy of the folder with the new row's file emptied and its
    // confirmation cut off the end of the log is what a kill between the
    // file's making and its write leaves.
    const int cut_row = t.new_row(false);
    save_version(t, cut_row, 4);
    const std::string bucket = "/index/" + std::to_string(cut_row / large_table_bucket_rows) + ".bin";
    struct case_of {
        const char* name;
        bool rebuild;    // the index folder is gone: rebuilt from the files
    };
    for (const case_of& c : {case_of{"marked", false}, case_of{"rebuilt", true}}) {
        const std::string folder = std::string("cut_") + c.name;
        ASSERT_EQ(std::system(("cp -a t " + folder).c_str()), 0);
        write_whole(folder + "/" + std::to_string(cut_row) + ".xml", "");
        const std::string log = read_whole(folder + bucket);
        ASSERT_EQ(log.substr(log.size() - 1), rec_confirmed()) << c.name;
        write_whole(folder + bucket, log.substr(0, log.size() - 1));
        if (c.rebuild)
            remove_tree(dir + "/" + folder + "/index");
        std::map<int, int> versions;
        std::map<int, std::string> ids;
        ASSERT_TRUE(open_and_check(folder, versions, ids, c.name));
        EXPECT_EQ(versions, (std::map<int, int>{{1, 1}, {2, 2}, {3, 3}})) << c.name;
        EXPECT_FALSE(path_exists(folder + "/" + std::to_string(cut_row) + ".xml")) << c.name;
        // Opened again, nothing more is repaired.
        clear_log();
        ASSERT_TRUE(open_and_check(folder, versions, ids, std::string(c.name) + ", opened again"));
        EXPECT_EQ(versions.size(), size_t(3)) << c.name;
        for (const std::string& line : log_texts())
            EXPECT_EQ(line.find("when the process stopped"), std::string::npos) << c.name << ": " << line;
    }
    // The table itself goes on with the row whole.
    std::string why;
    EXPECT_EQ(version_of(t, cut_row, why), 4) << why;
}
