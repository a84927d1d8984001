#include <gtest/gtest.h>
#include "core/random.h"
#include "support/missing_tool.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

TEST(random, below_stays_in_range_and_covers_it)
{
    bool seen[7] = {};
    for (int i = 0; i < 2000; i++) {
        uint32_t v = random_below(7);
        ASSERT_LT(v, 7u);
        seen[v] = true;
    }
    for (bool s : seen)
        EXPECT_TRUE(s);
    EXPECT_EQ(random_below(0), 0u);
    EXPECT_EQ(random_below(1), 0u);
}

static void counting_source(void* out, size_t len)
{
    static unsigned char next = 0;
    auto* p = static_cast<unsigned char*>(out);
    for (size_t i = 0; i < len; i++)
        p[i] = next++;
}

TEST(random, injected_source_is_used_and_removable)
{
    set_random_source(counting_source);
    unsigned char a[4];
    random_fill(a, sizeof a);
    EXPECT_EQ(a[1], static_cast<unsigned char>(a[0] + 1));
    set_random_source(nullptr);
    unsigned char z[32] = {}, b[32];
    random_fill(b, sizeof b);
    EXPECT_NE(std::memcmp(z, b, sizeof b), 0);
}

// A forked child keys its own generator: parent and child draw different
// values after the fork although the parent's thread had drawn before it.
TEST(random, a_forked_child_draws_another_stream_than_its_parent)
{
    unsigned char before[16];
    random_fill(before, sizeof before);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        unsigned char drawn[32];
        random_fill(drawn, sizeof drawn);
        _exit(write(fds[1], drawn, sizeof drawn) == ssize_t(sizeof drawn) ? 0 : 1);
    }
    close(fds[1]);
    unsigned char parent[32], from_child[32];
    random_fill(parent, sizeof parent);
    ASSERT_EQ(read(fds[0], from_child, sizeof from_child), ssize_t(sizeof from_child));
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_NE(std::memcmp(parent, from_child, sizeof parent), 0);
}

// Threads draw from their own generators: no two of them see the same
// values, and large and odd-sized requests come out whole.
TEST(random, threads_and_request_sizes_give_distinct_values)
{
    std::vector<std::vector<unsigned char>> drawn(4);
    std::vector<std::thread> threads;
    for (auto& out : drawn)
        threads.emplace_back([&out] {
            out.resize(5000 + 3);
            random_fill(out.data(), out.size());
        });
    for (std::thread& t : threads)
        t.join();
    std::set<std::string> seen;
    for (const auto& out : drawn)
        for (size_t at = 0; at + 16 <= out.size(); at += 16)
            EXPECT_TRUE(seen.insert(std::string(out.begin() + long(at), out.begin() + long(at + 16))).second);
    // Every byte value turns up in 20003 bytes; a zeroed tail would not.
    std::set<unsigned char> values(drawn[0].end() - 1000, drawn[0].end());
    EXPECT_GT(values.size(), size_t(200));
}

// Ten thousand ids cost a few getrandom calls (the seedings), not one each:
// this binary runs its probe below under strace and counts them.
// The probe is a test environment, which runs only when the filter selects a
// test: it names this test, and the probe leaves before the test would run.
namespace {

const char draw_probe_variable[] = "PBX_RANDOM_DRAW_PROBE";

class draw_probe : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (!std::getenv(draw_probe_variable))
            return;
        uint32_t sum = 0;
        for (int i = 0; i < 10000; i++)
            sum += random_u32();
        _exit(sum == 0 ? 1 : 0);
    }
};

::testing::Environment* const probe = ::testing::AddGlobalTestEnvironment(new draw_probe);

}  // namespace

TEST(random, ten_thousand_values_cost_only_the_seeding_system_calls)
{
    if (std::system("command -v strace >/dev/null 2>&1") != 0)
        SKIP_FOR_MISSING_TOOL() << "strace is not installed";
    if (std::system("strace -f -e trace=getrandom -o /dev/null true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace cannot trace processes here";
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    self[length] = 0;
    char trace[] = "/tmp/pbx_random_trace_XXXXXX";
    const int fd = mkstemp(trace);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::string command = std::string(draw_probe_variable) + "=1 strace -f -e trace=getrandom -o " + trace +
                                " '" + self + "' --gtest_filter=random.ten_thousand_values_cost_only_the_seeding_system_calls >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(trace);
    int calls = 0;
    for (std::string line; std::getline(in, line);)
        if (line.find("getrandom(") != std::string::npos)
            calls++;
    unlink(trace);
    // The seedings may need none at all where the C library answers
    // getrandom from the vDSO (or a sanitizer's runtime answers it).
    EXPECT_LT(calls, 20) << "getrandom calls for 10000 values";
}
