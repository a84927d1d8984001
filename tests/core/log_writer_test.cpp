#include "core/log_writer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/mutex.h"
#include "log_fixture.h"
#include "system/registry.h"

namespace {

namespace fs = std::filesystem;

std::string read_all(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Local date "YYYY-MM-DD" and the 14 digits of a log line for a time.
std::string local_text(time_t t, const char* pattern)
{
    struct tm local;
    localtime_r(&t, &local);
    char buffer[64];
    strftime(buffer, sizeof buffer, pattern, &local);
    return buffer;
}

std::string dated(const char* before, time_t t, const char* after)
{
    return before + local_text(t, "%Y-%m-%d") + after;
}

std::string line(int level, time_t t, const std::string& text)
{
    return "[" + std::to_string(level) + "] " + local_text(t, "%Y%m%d%H%M%S") + ": " + text + "\n";
}

// Runs each test in a fresh folder, since the log file names are relative
// to the working directory.
class log_writer_test : public log_fixture {
protected:
    void SetUp() override
    {
        log_fixture::SetUp();
        char pattern[] = "/tmp/log_writer_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        previous = fs::current_path();
        fs::current_path(folder);
        close_log_writer_file();
    }
    void TearDown() override
    {
        close_log_writer_file();
        log_fixture::TearDown();
        ctrl_write_registry(4, str("3"), false);
        fs::current_path(previous);
        fs::remove_all(folder);
    }
    void log_at(time_t t, const char* text, int level = 5)
    {
        set_log_clock_ms(static_cast<uint64_t>(t) * 1000);
        log_add_message_global(fac_general, level, 0, str(text), str());
    }

    fs::path folder;
    fs::path previous;
};

TEST_F(log_writer_test, a_dated_file_changes_at_midnight_and_the_old_one_goes)
{
    struct tm midnight = {};
    midnight.tm_year = 2024 - 1900;
    midnight.tm_mon = 2;
    midnight.tm_mday = 20;
    midnight.tm_isdst = -1;
    const time_t day2 = mktime(&midnight);
    const time_t before = day2 - 2;   // 23:59:58 the day before
    const time_t after = day2 + 1;    // 00:00:01

    ctrl_write_registry(4, str("3"), false);   // log_keep
    const std::string removed = dated("pbx-", day2 - 3 * 86400, ".log");
    const std::string kept_older = dated("pbx-", day2 - 4 * 86400, ".log");
    const std::string kept_newer = dated("pbx-", day2 - 2 * 86400, ".log");
    for (const std::string& name : {removed, kept_older, kept_newer})
        std::ofstream(name) << "old\n";

    set_log_file(str("pbx-$.log"));
    for (int i = 0; i < 3; i++)
        log_at(before, "same");
    log_at(after, "another");
    drain_log_writer_queue();
    close_log_writer_file();

    const std::string day1_file = dated("pbx-", before, ".log");
    const std::string day2_file = dated("pbx-", after, ".log");
    EXPECT_EQ(read_all(day1_file), line(5, before, "same"));
    EXPECT_EQ(read_all(day2_file), line(5, after, "Last message repeated 3 times") + line(5, after, "another"));
    EXPECT_FALSE(fs::exists(removed));
    EXPECT_TRUE(fs::exists(kept_older));
    EXPECT_TRUE(fs::exists(kept_newer));

    struct stat st;
    ASSERT_EQ(stat(day2_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(log_writer_test, a_plain_name_never_removes_files_and_a_new_setting_switches_files)
{
    const time_t now = 1710000000;
    const std::string dated_file = dated("plain-", now - 3 * 86400, ".log");
    std::ofstream(dated_file) << "old\n";
    set_log_file(str("plain.log"));
    log_at(now, "one");
    drain_log_writer_queue();
    set_log_file(str("plain2.log"));
    log_at(now, "two");
    drain_log_writer_queue();
    close_log_writer_file();
    EXPECT_EQ(read_all("plain.log"), line(5, now, "one"));
    EXPECT_EQ(read_all("plain2.log"), line(5, now, "two"));
    EXPECT_TRUE(fs::exists(dated_file));
}

TEST_F(log_writer_test, a_file_that_cannot_be_opened_is_tried_again_with_the_next_record)
{
    const time_t now = 1710000000;
    set_log_file(str("missing/x.log"));
    log_at(now, "lost");
    drain_log_writer_queue();
    fs::create_directory("missing");
    log_at(now, "kept");
    drain_log_writer_queue();
    close_log_writer_file();
    EXPECT_EQ(read_all("missing/x.log"), line(5, now, "kept"));
}

TEST_F(log_writer_test, the_extra_follows_on_its_own_lines)
{
    const time_t now = 1710000000;
    set_log_file(str("extra.log"));
    set_log_clock_ms(static_cast<uint64_t>(now) * 1000);
    log_add_message_global(fac_packets, 9, 0, str("Rx"), str("INVITE sip:x SIP/2.0\r\nCSeq: 1 INVITE"));
    drain_log_writer_queue();
    close_log_writer_file();
    // A packet's CR LF ends a line of the file as a line feed: no raw
    // control byte reaches the file.
    EXPECT_EQ(read_all("extra.log"), "[9] " + local_text(now, "%Y%m%d%H%M%S") + ": Rx\nINVITE sip:x SIP/2.0\nCSeq: 1 INVITE\n");
}

TEST_F(log_writer_test, a_pass_writes_its_lines_in_order_and_leaves_none_in_a_buffer)
{
    // Lines shorter and longer than the file's buffer, taken in one pass:
    // all of them are in the file, in order, once the pass has ended, with
    // the file still open.
    const time_t now = 1710000000;
    set_log_file(str("batch.log"));
    const std::string long_extra(100000, 'x');
    std::string expected;
    for (int i = 0; i < 120; i++) {
        const std::string text = "line " + std::to_string(i);
        set_log_clock_ms(static_cast<uint64_t>(now) * 1000);
        log_add_message_global(fac_packets, 9, 0, str(text.c_str()), i == 60 ? str(long_extra.c_str()) : str());
        expected += line(9, now, text);
        if (i == 60)
            expected += long_extra + "\n";
    }
    drain_log_writer_queue();
    EXPECT_EQ(read_all("batch.log"), expected);
    log_at(now, "after");
    drain_log_writer_queue();
    EXPECT_EQ(read_all("batch.log"), expected + line(5, now, "after"));
}

TEST_F(log_writer_test, the_writer_thread_writes_queued_records)
{
    set_log_file(str("thread.log"));
    std::thread writer(run_logging_loop);
    for (int i = 0; i < 20; i++)
        PBX_LOG(fac_general, 1, "message %d", format_arg_int(i));
    std::string content;
    for (int wait = 0; wait < 500; wait++) {
        content = read_all("thread.log");
        if (content.find("message 19\n") != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop_logging_loop();
    writer.join();
    EXPECT_NE(content.find("message 0\n"), std::string::npos);
    EXPECT_NE(content.find("message 19\n"), std::string::npos);
}

TEST_F(log_writer_test, several_threads_log_while_the_writer_runs)
{
    set_log_length(50);
    set_log_file(str("threads.log"));
    std::thread writer(run_logging_loop);
    std::vector<std::thread> loggers;
    for (int t = 0; t < 4; t++)
        loggers.emplace_back([t] {
            for (int i = 0; i < 200; i++)
                PBX_LOG(fac_general, 1, "thread %d message %d", format_arg_int(t), format_arg_int(i));
        });
    for (std::thread& logger : loggers)
        logger.join();
    stop_logging_loop();
    writer.join();
    std::string content = read_all("threads.log");
    EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 800);
    // Each thread's lines keep their order.
    for (int t = 0; t < 4; t++) {
        size_t at = 0;
        for (int i = 0; i < 200; i++) {
            const size_t found = content.find("thread " + std::to_string(t) + " message " + std::to_string(i) + "\n", at);
            ASSERT_NE(found, std::string::npos) << "thread " << t << " message " << i;
            at = found;
        }
    }
    EXPECT_EQ(global_log.records.size(), 50u);
}

}  // namespace
