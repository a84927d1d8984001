#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/mutex.h"

namespace {

// Whether the thread sleeps in the kernel (a futex wait), read from its
// state in /proc rather than guessed from a pause.
bool thread_asleep(pid_t thread_id)
{
    std::ifstream in("/proc/self/task/" + std::to_string(thread_id) + "/stat");
    std::string line;
    std::getline(in, line);
    const size_t name_end = line.rfind(')');
    return name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] == 'S';
}

// Waits (generously) until the thread with the id that *published holds
// has gone to sleep; false when it never did.
bool wait_asleep(const std::atomic<pid_t>& published)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
        const pid_t id = published.load();
        if (id != 0 && thread_asleep(id))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Runs each test in a fresh temporary working directory with locking on,
// since the alerts go to "mutex.txt" in the working directory.
class mutex_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        char buf[4096];
        ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
        old_cwd = buf;
        char tmpl[] = "/tmp/mutex_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ASSERT_EQ(chdir(dir.c_str()), 0);
        saved_locking_disabled = locking_disabled;
        saved_timeout = lock_timeout_ms;
        locking_disabled = false;
    }
    void TearDown() override
    {
        locking_disabled = saved_locking_disabled;
        lock_timeout_ms = saved_timeout;
        unlink((dir + "/mutex.txt").c_str());
        EXPECT_EQ(chdir(old_cwd.c_str()), 0);
        rmdir(dir.c_str());
    }

    static std::vector<std::string> alert_lines()
    {
        std::ifstream in("mutex.txt", std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        std::string text = all.str();
        std::vector<std::string> lines;
        size_t pos = 0;
        while (pos < text.size()) {
            size_t end = text.find("\r\n", pos);
            EXPECT_NE(end, std::string::npos) << "every line ends in CR LF";
            if (end == std::string::npos)
                break;
            lines.push_back(text.substr(pos, end - pos));
            pos = end + 2;
        }
        return lines;
    }

    static bool alert_file_exists() { return access("mutex.txt", F_OK) == 0; }

    std::string old_cwd;
    std::string dir;
    bool saved_locking_disabled = true;
    int saved_timeout = 15000;
};

}  // namespace

TEST_F(mutex_test, nested_locking_counts_depth_and_clears_owner_last)
{
    debug_mutex m;
    m.set_debug_level(1);
    m.lock("outer", 1);
    m.lock("middle", 1);
    m.lock("inner", 1);
    EXPECT_NE(m.owner(), 0u);
    m.unlock("inner", 2);
    m.unlock("middle", 2);
    EXPECT_NE(m.owner(), 0u);
    m.unlock("outer", 2);
    EXPECT_EQ(m.owner(), 0u);

    // Newest first: 0, 1, 2, 3, 2, 1.
    int expected[] = {0, 1, 2, 3, 2, 1};
    ASSERT_EQ(m.history_length(), 6u);
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(m.history_entry(i).depth, expected[i]) << i;
    EXPECT_STREQ(m.history_entry(0).trace_name, "outer");
    EXPECT_EQ(m.history_entry(0).step, 2u);
    EXPECT_FALSE(alert_file_exists());
}

TEST_F(mutex_test, history_keeps_the_last_128_events_newest_first)
{
    debug_mutex m;
    m.set_debug_level(1);
    m.set_name("test_mutex");
    for (int i = 0; i < 65; i++) {  // 130 events
        m.lock("cycle", i);
        m.unlock("cycle", 1000 + i);
    }
    EXPECT_EQ(m.history_length(), 128u);
    m.alert(9, "Probe", "tester");

    std::vector<std::string> lines = alert_lines();
    ASSERT_EQ(lines.size(), 4u + 128u);
    EXPECT_EQ(lines[0], "Probe: tester 9");
    EXPECT_EQ(lines[1], "Name: test_mutex");
    EXPECT_EQ(lines[2].rfind("Time: ", 0), 0u);
    int64_t stamp = std::stoll(lines[2].substr(6));
    EXPECT_LE(std::llabs(stamp - int64_t(time(nullptr))), 2);
    EXPECT_EQ(lines[3], "PID: " + std::to_string(getpid()));
    EXPECT_EQ(lines[4], "  [0] cycle:1064");
    EXPECT_EQ(lines[5], "  [1] cycle:64");
    // The oldest kept entry is the lock of the second cycle.
    EXPECT_EQ(lines.back(), "  [1] cycle:1");

    struct stat st;
    ASSERT_EQ(stat("mutex.txt", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(mutex_test, alert_without_trace_name)
{
    debug_mutex m;
    m.alert(3, "Something", nullptr);
    std::vector<std::string> lines = alert_lines();
    ASSERT_EQ(lines.size(), 3u);  // no name, no history
    EXPECT_EQ(lines[0], "Alert: Something 3");
}

TEST_F(mutex_test, level_zero_checks_nothing)
{
    debug_mutex m;
    m.lock("holder", 1);
    EXPECT_EQ(m.owner(), 0u);
    std::thread other([&] {
        m.must_own("checker", 1);
        m.must_not_own("checker", 2);
    });
    other.join();
    m.unlock("holder", 2);
    EXPECT_EQ(m.history_length(), 0u);
    EXPECT_FALSE(alert_file_exists());
}

TEST_F(mutex_test, startup_operations_do_nothing)
{
    debug_mutex m;
    m.set_debug_level(2);
    locking_disabled = true;
    m.unlock("never_locked", 2);
    m.must_own("nobody", 1);
    m.lock("startup", 1);  // not really taken
    locking_disabled = false;
    EXPECT_EQ(m.history_length(), 0u);
    EXPECT_FALSE(alert_file_exists());
    // Another thread can take it: start-up left it free.
    std::thread other([&] {
        m.lock("other", 1);
        m.unlock("other", 2);
    });
    other.join();
    EXPECT_EQ(m.history_length(), 2u);
}

TEST_F(mutex_test, hold_over_500_ms_at_level_2_is_reported)
{
    debug_mutex m;
    m.set_debug_level(2);
    // A short hold: 100 ms, unless a loaded machine stretched it past the
    // limit (then it is held again, and the alert file was not written
    // by anything else meanwhile).
    for (int attempt = 0; attempt < 20; attempt++) {
        unlink("mutex.txt");
        const auto began = std::chrono::steady_clock::now();
        m.lock("short_hold", 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        m.unlock("short_hold", 2);
        if (std::chrono::steady_clock::now() - began < std::chrono::milliseconds(450))
            break;
    }
    EXPECT_FALSE(alert_file_exists());

    const auto hold_began = std::chrono::steady_clock::now();
    m.lock("long_hold", 1);
    m.must_own("long_hold_nolock", 3);
    const auto asserted = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    m.unlock("long_hold", 2);

    std::vector<std::string> lines = alert_lines();
    ASSERT_EQ(lines.size(), 3u + 4u);
    EXPECT_EQ(lines[0], "Mutex was locked for more than 500 ms: long_hold 2");
    EXPECT_EQ(lines[1].rfind("Time: ", 0), 0u);
    EXPECT_EQ(lines[2].rfind("PID: ", 0), 0u);
    // The alert is written before the unlock's own entry. The assertion
    // came right after the lock: its time since the hold began is at most
    // what the test measured around the two.
    int since_lock = -1;
    char name[64] = {};
    ASSERT_EQ(std::sscanf(lines[3].c_str(), "  [T] %d %63s", &since_lock, name), 2) << lines[3];
    EXPECT_STREQ(name, "long_hold_nolock:3");
    EXPECT_GE(since_lock, 0);
    EXPECT_LE(since_lock,
              std::chrono::duration_cast<std::chrono::milliseconds>(asserted - hold_began).count() + 1);
    EXPECT_EQ(lines[4], "  [1] long_hold:1");
    EXPECT_EQ(lines[5], "  [0] short_hold:2");
    EXPECT_EQ(lines[6], "  [1] short_hold:1");
}

TEST_F(mutex_test, level_1_does_not_time_holds)
{
    debug_mutex m;
    m.set_debug_level(1);
    m.lock("hold", 1);
    m.must_own("hold", 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(550));
    m.unlock("hold", 2);
    EXPECT_FALSE(alert_file_exists());
    m.alert(0, "Dump", "t");
    std::vector<std::string> lines = alert_lines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[4], "  [T] hold:3");
}

TEST_F(mutex_test, ownership_assertions_report_and_go_on)
{
    debug_mutex m;
    m.set_debug_level(1);
    m.lock("holder", 1);
    m.must_not_own("must_be_free", 4);
    std::thread other([&] { m.must_own("checker_nolock", 7); });
    other.join();
    m.unlock("holder", 2);

    std::vector<std::string> lines = alert_lines();
    std::vector<std::string> firsts;
    for (const std::string& l : lines)
        if (l.find(": ") != std::string::npos && l.rfind("Time", 0) != 0 && l.rfind("PID", 0) != 0)
            firsts.push_back(l);
    ASSERT_EQ(firsts.size(), 2u);
    EXPECT_EQ(firsts[0], "Must not own: must_be_free 4");
    EXPECT_EQ(firsts[1], "Must own: checker_nolock 7");
    // A failed must_own writes no trace entry.
    EXPECT_EQ(m.history_length(), 2u);
}

// A try never waits: it takes a free mutex or one the caller holds, and
// fails, leaving no trace, while another thread holds it; at every level.
TEST_F(mutex_test, try_lock_takes_only_what_needs_no_wait)
{
    for (unsigned level : {0u, 1u, 2u}) {
        debug_mutex m;
        m.set_debug_level(level);
        ASSERT_TRUE(m.try_lock("first", 1)) << level;
        ASSERT_TRUE(m.try_lock("again", 1)) << level;  // recursive
        std::atomic<int> other_got{-1};
        std::thread other([&] {
            const bool got = m.try_lock("other", 1);
            other_got = got ? 1 : 0;
            if (got)
                m.unlock("other", 2);
        });
        other.join();
        EXPECT_EQ(other_got.load(), 0) << level;
        if (level > 0) {
            EXPECT_NE(m.owner(), 0u);
            EXPECT_EQ(m.history_length(), 2u);
            EXPECT_EQ(m.history_entry(0).depth, 2);
            EXPECT_STREQ(m.history_entry(0).trace_name, "again");
        }
        m.must_own("owner_check", 3);
        m.unlock("again", 2);
        m.unlock("first", 2);
        EXPECT_EQ(m.owner(), 0u);
        std::thread after([&] {
            const bool got = m.try_lock("after", 1);
            other_got = got ? 1 : 0;
            if (got)
                m.unlock("after", 2);
        });
        after.join();
        EXPECT_EQ(other_got.load(), 1) << level;
    }
    EXPECT_FALSE(alert_file_exists());
}

TEST_F(mutex_test, unlock_without_history_is_reported)
{
    debug_mutex m;
    m.lock("plain", 1);  // level 0: nothing recorded
    m.set_debug_level(1);
    m.unlock("traced", 2);
    std::vector<std::string> lines = alert_lines();
    ASSERT_GE(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Unlocking without previous locking: traced 2");
    EXPECT_EQ(m.history_entry(0).depth, 0);
}

TEST_F(mutex_test, a_lock_that_times_out_is_reported_then_taken)
{
    debug_mutex m;
    m.set_debug_level(1);
    lock_timeout_ms = 100;
    bool held = false;
    condition taken;
    std::thread holder([&] {
        m.lock("holder", 1);
        held = true;
        taken.signal();
        // Held until the waiter has reported its time-out (a generous
        // limit), however late the waiter comes to the lock.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!alert_file_exists() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        m.unlock("holder", 2);
    });
    ASSERT_EQ(taken.wait_ms(5000), 2);
    EXPECT_TRUE(held);
    m.lock("waiter", 5);
    m.unlock("waiter", 6);
    holder.join();
    std::vector<std::string> lines = alert_lines();
    ASSERT_GE(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Locking the mutex timed out: waiter 5");
}

// A waiter on a lock held long does not spin: its thread sleeps on the
// word and spends next to no CPU time, and every waiter gets in once the
// holder lets go (no wake-up is lost between the three states of the word).
TEST_F(mutex_test, waiters_on_a_long_hold_sleep_and_all_get_in)
{
    debug_mutex m;
    constexpr int waiters = 4;
    std::atomic<int> inside{0};
    std::atomic<int64_t> waiter_cpu_ns{0};
    std::atomic<pid_t> waiter_ids[waiters] = {};
    m.lock("holder", 1);
    std::vector<std::thread> threads;
    for (int i = 0; i < waiters; i++) {
        threads.emplace_back([&, i] {
            waiter_ids[i] = gettid();
            timespec before, after;
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
            m.lock("waiter", 3);
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
            waiter_cpu_ns += (after.tv_sec - before.tv_sec) * 1000000000LL + (after.tv_nsec - before.tv_nsec);
            inside++;
            m.unlock("waiter", 4);
        });
    }
    // Every waiter past its spin and asleep, then held on for a while.
    for (const std::atomic<pid_t>& id : waiter_ids)
        EXPECT_TRUE(wait_asleep(id));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(inside.load(), 0);
    m.unlock("holder", 2);
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(inside.load(), waiters);
    // Spinning through the hold would cost about 300 ms per waiter.
    EXPECT_LT(waiter_cpu_ns.load(), int64_t(100) * 1000000);
}

// Many short holds from several threads: the count under the lock is exact.
TEST_F(mutex_test, contended_short_holds_exclude_each_other)
{
    debug_mutex m;
    constexpr int threads_count = 6;
    constexpr int rounds = 20000;
    int64_t counter = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < threads_count; i++) {
        threads.emplace_back([&] {
            for (int r = 0; r < rounds; r++) {
                m.lock("count", 1);
                counter++;
                m.unlock("count", 2);
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(counter, int64_t(threads_count) * rounds);
}

TEST_F(mutex_test, destroying_a_held_mutex_is_reported)
{
    auto* m = new debug_mutex;
    m->set_debug_level(1);
    m->lock("forgotten", 1);
    delete m;
    std::vector<std::string> lines = alert_lines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Alert: Destructor called when mutex still locked 0");
    EXPECT_EQ(lines[3], "  [1] forgotten:1");
}

TEST(condition, signals_are_counted)
{
    condition c;
    EXPECT_EQ(c.id, 0);
    c.signal();
    c.signal();
    EXPECT_NE(c.id, 0);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(c.wait_ms(5000), 2);
    EXPECT_EQ(c.wait_ms(5000), 2);
    auto t1 = std::chrono::steady_clock::now();
    EXPECT_LT(t1 - t0, std::chrono::milliseconds(100));
    EXPECT_EQ(c.wait_ms(100), 1);
    auto t2 = std::chrono::steady_clock::now();
    EXPECT_GE(t2 - t1, std::chrono::milliseconds(100));
    EXPECT_LT(t2 - t1, std::chrono::milliseconds(2000));
}

TEST(condition, zero_wait_returns_at_once)
{
    condition c;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(c.wait_ms(0), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
}

TEST(condition, wakes_a_waiting_thread)
{
    bool saved = locking_disabled;
    locking_disabled = false;
    condition c;
    c.ensure_created();
    int32_t id = c.id;
    int result = 0;
    // A wait of -1 ms lasts about 49.7 days unless signalled. Each waiter
    // is signalled once it sleeps in its wait.
    std::atomic<pid_t> waiting_thread{0};
    std::thread waiter([&] {
        waiting_thread = gettid();
        result = c.wait_ms(-1);
    });
    EXPECT_TRUE(wait_asleep(waiting_thread));
    condition::signal_id(id);
    waiter.join();
    EXPECT_EQ(result, 2);

    waiting_thread = 0;
    std::thread untimed([&] {
        waiting_thread = gettid();
        result = c.wait();
    });
    EXPECT_TRUE(wait_asleep(waiting_thread));
    c.signal();
    untimed.join();
    EXPECT_EQ(result, 2);

    condition::signal_id(id);
    EXPECT_EQ(condition::wait_ms_id(id, 1000), 2);
    EXPECT_EQ(condition::wait_ms_id(id, 10), 1);
    locking_disabled = saved;
}

TEST(condition, unknown_ids_neither_block_nor_create)
{
    int32_t id;
    {
        condition c;
        c.signal();
        id = c.id;
    }
    // The destroyed condition's entry is gone.
    condition::signal_id(id);
    EXPECT_EQ(condition::wait_ms_id(id, 10000), 0);
    condition never_used;  // destroying it does nothing
    EXPECT_EQ(never_used.id, 0);
}

TEST(deadline, carries_into_seconds)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    timespec d = deadline_after_ms(1999);
    EXPECT_LT(d.tv_nsec, 1000000000);
    int64_t span = (int64_t(d.tv_sec) - now.tv_sec) * 1000 + (d.tv_nsec - now.tv_nsec) / 1000000;
    EXPECT_GE(span, 1998);
    EXPECT_LE(span, 2100);
    timespec far = deadline_after_ms(-1);
    EXPECT_GE(int64_t(far.tv_sec) - now.tv_sec, 4294967 - 1);
}
