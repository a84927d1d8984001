#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/file.h"
#include "core/memory_report.h"
#include "core/mutex.h"
#include "core/pool.h"
#include "core/str.h"
#include "support/std_text.h"

namespace {

// Runs a test inside a fresh temporary working directory.
class in_temp_dir : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/pbx_dump_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
        ASSERT_EQ(chdir(dir.c_str()), 0);
    }
    void TearDown() override
    {
        ASSERT_EQ(chdir(saved), 0);
        std::string cmd = "rm -rf " + dir;
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string dir;
    char saved[4096];
};

mode_t mode_of(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return 0;
    return st.st_mode & 0777;
}

} // namespace

TEST(memory_report, report_lists_every_class)
{
    string_mutex.lock("test", 1);
    std::string report = to_std(str::get_meminfo());
    string_mutex.unlock("test", 2);
    std::istringstream in(report);
    std::string total;
    in >> total;
    ASSERT_FALSE(total.empty());
    EXPECT_EQ(total.back(), ':');
    int64_t sum = 0;
    for (int k = 0; k < pool_class_count; k++) {
        std::string pair;
        in >> pair;
        size_t slash = pair.find('/');
        ASSERT_NE(slash, std::string::npos) << report;
        EXPECT_EQ(std::stoll(pair.substr(0, slash)), size_class_table[k].block_size);
        sum += std::stoll(pair.substr(0, slash)) * std::stoll(pair.substr(slash + 1));
    }
    EXPECT_EQ(std::stoll(total.substr(0, total.size() - 1)), sum);
    std::string large;
    in >> large;
    EXPECT_FALSE(large.empty());
    EXPECT_TRUE(in.eof() || in.peek() == EOF);
    EXPECT_EQ(report.back(), large.back());   // no line break at the end
}

TEST(memory_report, ring_count_of_shared_views)
{
    str whole("0123456789abcdef");
    str a = whole.substr(0, 5), b = whole.substr(2, 7), c = whole.substr(4, 3);
    whole.clear();
    int lowest = -1, highest = -1;
    string_mutex.lock("test", 1);
    int members = str::count_references_nolock(b, lowest, highest);
    string_mutex.unlock("test", 2);
    EXPECT_EQ(members, 3);
    EXPECT_EQ(lowest, 0);
    EXPECT_EQ(highest, 9);
}

TEST_F(in_temp_dir, quick_dumps_count_up)
{
    int first = quick_dump_number;
    quick_dump();
    quick_dump();
    std::string one = "dump/quickinfo_" + std::to_string(first) + ".txt";
    std::string two = "dump/quickinfo_" + std::to_string(first + 1) + ".txt";
    EXPECT_TRUE(file_exists(str(one.c_str())));
    EXPECT_TRUE(file_exists(str(two.c_str())));
    EXPECT_EQ(mode_of(one), 0600u);
    EXPECT_EQ(mode_of("dump"), 0700u);
    EXPECT_NE(to_std(read_file(str(one.c_str()), true)).find(':'), std::string::npos);
}

TEST_F(in_temp_dir, full_dump_is_private)
{
    str keep("a block in use while the dump runs");
    dump_everything();
    EXPECT_EQ(mode_of("dump/info.txt"), 0600u);
    EXPECT_EQ(mode_of("dump"), 0700u);
    DIR* d = opendir("dump");
    ASSERT_NE(d, nullptr);
    int blocks = 0;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".bin") == 0) {
            blocks++;
            EXPECT_EQ(mode_of("dump/" + name), 0600u) << name;
        }
    }
    closedir(d);
#ifndef PBX_SYSTEM_ALLOC
    // The pool knows its blocks only when it carves them from slabs.
    EXPECT_GT(blocks, 0);
#endif
}

// A full dump while other threads build, copy, move and drop values: the
// dump stops every ring change and pool list while it walks the blocks, and
// values alone in their rings (which change without a lock) wait for it
// when it holds their block. Every value comes out right.
TEST_F(in_temp_dir, full_dump_while_threads_change_values)
{
    bool saved = locking_disabled;
    locking_disabled = false;
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&, t] {
            str shared("text shared by the copies of one thread");
            while (!stop.load()) {
                str fresh(t, 3);
                str copy(shared);
                str piece = copy.substr(5, 6);
                str moved(std::move(fresh));
                moved.append(piece);
                str big('x', 3000);
                str tail = big.substr(2990, 10);
                big.clear();
                if (to_std(moved) != "00" + std::to_string(t) + "shared" || to_std(tail) != std::string(10, 'x'))
                    wrong++;
            }
        });
    }
    dump_everything();
    dump_everything();
    stop = true;
    for (std::thread& th : threads)
        th.join();
    locking_disabled = saved;
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(mode_of("dump/info.txt"), 0600u);
}
