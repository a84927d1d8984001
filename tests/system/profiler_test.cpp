#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <poll.h>
#include <csignal>
#include <time.h>
#include <unistd.h>

#include "support/log_capture.h"
#include "support/log_records.h"
#include "system/profiler.h"

namespace {

// Logging on at every level, records kept and cleared around each test.
class profiler : public ::testing::Test {
    log_capture_scope capture;
};

// The extra texts of the captured records with that text.
std::vector<std::string> log_extras(const std::string& text)
{
    std::vector<std::string> extras;
    log_mutex.lock("log_extras", 1);
    for (const log_entry& e : global_log.records)
        if (std::string(e.text.data(), size_t(e.text.length())) == text)
            extras.emplace_back(e.extra.data(), size_t(e.extra.length()));
    log_mutex.unlock("log_extras", 2);
    return extras;
}

// Burns process CPU time for about ms milliseconds.
void burn_cpu(int ms)
{
    timespec start;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
    volatile uint64_t x = 1;
    for (;;) {
        for (int i = 0; i < 100000; i++)
            x = x * 6364136223846793005ull + 1;
        timespec now;
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        if ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000 >= ms)
            return;
    }
}

}  // namespace

TEST_F(profiler, samples_every_open_probe_and_logs_the_busiest)
{
    static int outer = register_probe_id("outer");
    static int inner = -1;
    if (inner < 0)
        register_probe_detail(&inner, "run_nastel_rtp", "loop");
    static int idle = register_probe_id("idle");
    EXPECT_EQ(to_std(probe_name(inner)), "run_nastel_rtp loop");

    // Off: scopes leave depth and counts alone.
    {
        profiler_scope a(&outer);
        EXPECT_EQ(probe_depth(), 0);
    }

    // Another thread waits in a blocking read meanwhile: with SA_RESTART the
    // signal never makes it fail with EINTR.
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    std::atomic<int> read_result{0};
    std::atomic<int> read_error{0};
    std::thread reader([&] {
        char byte = 0;
        ssize_t n = read(pipe_fds[0], &byte, 1);
        read_error = n < 0 ? errno : 0;
        read_result = int(n);
    });
    // And one waits in poll with the signal blocked, as the control half's
    // threads do: it runs out its time instead of ending early.
    std::atomic<int> poll_result{-2};
    std::thread poller([&] {
        profiling_signal_blocked(true);
        pollfd none = {-1, 0, 0};
        poll_result = poll(&none, 1, 500);
    });

    start_profiling();
    EXPECT_TRUE(is_profiling());
    start_profiling();   // twice: no second line
    {
        profiler_scope a(&outer);
        EXPECT_EQ(probe_depth(), 1);
        burn_cpu(150);
        {
            profiler_scope b(&inner);
            EXPECT_EQ(probe_depth(), 2);
            burn_cpu(150);
        }
    }
    EXPECT_EQ(probe_depth(), 0);
    // A probe registered while profiling is counted from then on.
    static int late = register_probe_id("late");
    {
        profiler_scope c(&late);
        burn_cpu(50);
    }
    profiling_stats();
    profiling_stats();   // off: nothing
    EXPECT_FALSE(is_profiling());

    ASSERT_EQ(write(pipe_fds[1], "x", 1), 1);
    reader.join();
    poller.join();
    EXPECT_EQ(read_result.load(), 1);
    EXPECT_EQ(read_error.load(), 0);
    EXPECT_EQ(poll_result.load(), 0);
    close(pipe_fds[0]);
    close(pipe_fds[1]);

    // About 30 samples for the outer probe, 15 for the inner; the machine
    // may be loaded, so only the order and a floor are checked.
    EXPECT_GE(probe_samples(outer), 10u);
    EXPECT_GE(probe_samples(inner), 5u);
    EXPECT_GT(probe_samples(outer), probe_samples(inner));
    EXPECT_EQ(probe_samples(idle), 0u);

    std::vector<std::string> texts = captured_log();
    ASSERT_EQ(texts.size(), 2u) << ::testing::PrintToString(texts);
    EXPECT_EQ(texts[0], "Start profiling");
    EXPECT_EQ(texts[1], "Profiling stats");
    const std::string stats = log_extras("Profiling stats").at(0);
    char expected_first[64];
    snprintf(expected_first, sizeof expected_first, "%5u: outer\n%5u: ", probe_samples(outer), probe_samples(inner));
    EXPECT_EQ(stats.rfind(expected_first, 0), 0u) << stats;
    EXPECT_NE(stats.find("run_nastel_rtp loop"), std::string::npos);
    // Probes without samples fill the list up to ten ("idle", unless
    // earlier tests of the binary registered more probes before it).
    EXPECT_NE(stats.find("    0: "), std::string::npos);
}

TEST_F(profiler, lists_ten_probes_most_first_equal_counts_by_id)
{
    // Samples given by calling the handler, the way the timer would.
    int ids[12];
    for (int i = 0; i < 12; i++) {
        char name[16];
        snprintf(name, sizeof name, "probe%d", i);
        ids[i] = register_probe_id(name);
    }
    start_profiling();
    start_log_capture();
    const int samples[12] = {3, 7, 7, 1, 0, 0, 9, 2, 2, 5, 4, 6};
    for (int i = 0; i < 12; i++) {
        profiler_scope s(&ids[i]);
        for (int k = 0; k < samples[i]; k++)
            profiling_signal_handler(SIGPROF);
    }
    // The timer may have added a sample of its own here and there: compare
    // with the counts as they stand.
    profiling_stats();
    std::vector<std::string> lines;
    std::string stats = log_extras("Profiling stats").at(0);
    for (size_t at = 0; at <= stats.size();) {
        size_t end = stats.find('\n', at);
        lines.push_back(stats.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    ASSERT_EQ(lines.size(), 10u) << stats;
    uint32_t previous = UINT32_MAX;
    for (const std::string& line : lines) {
        const uint32_t count = uint32_t(std::stoul(line.substr(0, 5)));
        EXPECT_LE(count, previous) << stats;
        previous = count;
        EXPECT_EQ(line.substr(5, 2), ": ");
    }
    if (probe_samples(ids[1]) == probe_samples(ids[2])) {
        // Equal counts: the lower id comes first.
        EXPECT_LT(stats.find("probe1\n"), stats.find("probe2\n"));
    }
    char seven[32];
    snprintf(seven, sizeof seven, "%5d: %s", 7, "x");
    EXPECT_EQ(std::string(seven), "    7: x");
}
