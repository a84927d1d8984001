// What a large table opens when it starts from its buckets, seen by strace:
// the test runs this binary again under "strace -f -e trace=openat", where
// a test environment opens the table and exits before any test runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "db/large_table.h"
#include "db_fixture.h"
#include "large_table_fixture.h"

namespace {

const char probe_variable[] = "PBX_LARGE_TABLE_PROBE";

// In the traced run: open "cdr" in the given folder and exit with 0 when
// it came up with rows.
class open_probe : public ::testing::Environment {
public:
    void SetUp() override
    {
        const char* folder = std::getenv(probe_variable);
        if (!folder)
            return;
        if (chdir(folder) != 0)
            _exit(2);
        large_table t;
        declare_like(t, "cdr");
        t.open("cdr");
        _exit(t.size() == 3000 && t.count("d", "1") == 1000 ? 0 : 3);
    }
};

::testing::Environment* const probe = ::testing::AddGlobalTestEnvironment(new open_probe);

using large_table_open_test = fast_dir_test;

}  // namespace

TEST_F(large_table_open_test, a_restart_opens_only_the_next_row_file_and_the_buckets)
{
    ASSERT_EQ(std::system("strace -V >/dev/null 2>&1"), 0) << "strace is missing (Makefile PACKAGES)";
    if (std::system("strace -f -e trace=openat -o /dev/null true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace cannot trace processes here";
    {
        large_table t;
        declare_like(t, "cdr");
        t.open("cdr");
        for (int i = 1; i <= 3000; i++) {
            int row = t.new_row(false);
            t.set(row, "d", str(i % 3, 0), false);
            t.set(row, "p", "capture", true);
        }
    }
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    const std::string trace = dir + "/trace.txt";
    const std::string command = std::string(probe_variable) + "='" + dir + "' strace -f -e trace=openat -o '" +
                                trace + "' '" + self + "' --gtest_filter=large_table_open_test.* >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);

    std::ifstream in(trace);
    std::string line;
    std::set<std::string> opened;
    // Lines read: <pid> openat(AT_FDCWD, "<path>", <flags>) = <fd>
    while (std::getline(in, line)) {
        size_t call = line.find("openat(");
        size_t open_quote = call == std::string::npos ? call : line.find('"', call);
        size_t close_quote = open_quote == std::string::npos ? open_quote : line.find('"', open_quote + 1);
        if (close_quote == std::string::npos)
            continue;
        std::string path = line.substr(open_quote + 1, close_quote - open_quote - 1);
        if (path.rfind("cdr", 0) == 0)
            opened.insert(path);
    }
    // "cdr" itself is listed (not its files read) for temporary files that
    // an interrupted save may have left, and "cdr/.spare" for the files of
    // deleted rows kept for new ones.
    EXPECT_EQ(opened, (std::set<std::string>{"cdr", "cdr/index.txt", "cdr/index", "cdr/index/0.bin",
                                             "cdr/index/1.bin", "cdr/.spare"}));
}
