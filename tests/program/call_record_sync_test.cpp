// Call records through the started program: answered calls leave
// their records in the row files as soon as the calls are gone (what a
// kill of the program leaves), while the program syncs them in batches
// instead of flushing every file (strace counts the calls of the program
// during the calls), and makes no folder that exists already.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/file.h"
#include "db/large_table.h"
#include "db/schema.h"
#include "system/program_runner.h"
#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "support/missing_tool.h"
#include "support/sipp_run.h"
#include "system/system_fixture.h"

namespace {

using call_record_sync = sipp_road_test;

// strace counting the calls of a process while it lives; ready once
// attached.
class call_counter {
public:
    call_counter(pid_t target, const std::string& output) : file(output)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], 2);
            close(fds[0]);
            close(fds[1]);
            const std::string target_text = std::to_string(target);
            execlp("strace", "strace", "-f", "-c", "-o", output.c_str(), "-e",
                   "trace=fsync,fdatasync,syncfs,sync_file_range,mkdir,mkdirat", "-p", target_text.c_str(), (char*)nullptr);
            _exit(127);
        }
        close(fds[1]);
        // strace names the first thread it attached to on its error output.
        std::string seen;
        char c;
        while (seen.find("attached") == std::string::npos && read(fds[0], &c, 1) == 1)
            seen += c;
        ready = seen.find("attached") != std::string::npos;
        reader = fds[0];
    }
    // The count of each call; strace is told to stop and write them.
    std::map<std::string, int> stop()
    {
        std::map<std::string, int> counts;
        if (pid <= 0)
            return counts;
        kill(pid, SIGINT);
        // Its further lines (one per thread attached) must not fill the pipe.
        char buffer[4096];
        while (read(reader, buffer, sizeof buffer) > 0) {
        }
        close(reader);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        std::istringstream lines(read_whole(file));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            std::vector<std::string> words;
            for (std::string word; fields >> word;)
                words.push_back(word);
            // "% time seconds usecs/call calls [errors] syscall"
            if (words.size() >= 5 && words.back() != "total" && words.back() != "syscall" &&
                words[3].find_first_not_of("0123456789") == std::string::npos)
                counts[words.back()] = std::stoi(words[3]);
        }
        return counts;
    }
    ~call_counter() { stop(); }
    bool ready = false;

private:
    std::string file;
    pid_t pid = -1;
    int reader = -1;
};

// The call-record table as the files in the folder hold it.
void declare_cdr(large_table& t)
{
    int count = 0;
    const schema_table* entries = schema_catalogue(count);
    for (int i = 0; i < count; i++) {
        if (!entries[i].name->equals("cdr"))
            continue;
        for (int c = 0; c < entries[i].column_count; c++)
            t.add_column(*entries[i].columns[c].name, entries[i].columns[c].flags & schema_col_idx);
    }
}

}  // namespace

TEST_F(call_record_sync, finished_calls_are_in_their_files_and_synced_in_batches)
{
    if (run_command("command -v strace").empty())
        SKIP_FOR_MISSING_TOOL() << "strace is not installed";
    ASSERT_GT(prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {}, {}), 0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    const pid_t program = server.pid();
    ASSERT_GT(program, 0);
    register_phone("40", free_udp_port());
    const int phone_b = free_udp_port();
    register_phone("41", phone_b);

    // One call first: it makes the record folders and fills the cells
    // that a first call sets, so that the counted calls are steady ones.
    auto one_call = [&](int n) {
        const std::string callee_log = "phone-b-" + std::to_string(n) + ".log";
        const std::string caller_log = "caller-" + std::to_string(n) + ".log";
        auto b = phone("phone_answer.xml", phone_b, free_udp_port(), callee_log);
        std::string said;
        // sipp also binds the ports after its media port, which another
        // program may hold; such a run is tried again on other ports.
        for (int attempt = 0; attempt < 5; attempt++) {
            said = run_command(
                "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data +
                "phone_call.xml -s 41 -key to_user 41 -key from 40 -key from_host example.com -key to_host "
                "example.com -key extra 'Subject: call' -au 40 -ap secret-40 -auth_uri 41@example.com -m 1 -t u1 "
                "-i 127.0.0.1 -p 0 -mi 127.0.0.1 -mp " + std::to_string(free_udp_port()) +
                " -recv_timeout 30000 -timeout 90s -nostdin -trace_logs -log_file " + caller_log +
                " 2>&1; echo \"exit=$?\"");
            if (said.find("Unable to bind") == std::string::npos)
                break;
        }
        b->join();
        EXPECT_NE(said.find("exit=0"), std::string::npos) << said << read_whole(caller_log) << output();
        EXPECT_NE(read_whole(caller_log).find("final=200"), std::string::npos) << read_whole(caller_log);
        EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; },
                               60000));
    };
    one_call(0);
    ASSERT_FALSE(HasFailure());

    call_counter counter(program, "strace-count.txt");
    if (!counter.ready)
        GTEST_SKIP() << "strace cannot attach to the program here";
    constexpr int calls = 3;
    for (int n = 1; n <= calls; n++)
        one_call(n);
    ASSERT_FALSE(HasFailure());
    std::map<std::string, int> counts = counter.stop();

    // Each call's record rows in a batch of their own at most (strace slows
    // the program down, which can part a call's rows into two batches); a
    // batch is one fdatasync of the row journal in the working folder, no
    // file is flushed on its own. Before the batches every call cost some
    // ten flushes and a dozen folder creations that failed because the
    // folders existed.
    const int syncs = counts["fsync"] + counts["fdatasync"] + counts["syncfs"];
    EXPECT_LE(syncs, 2 * calls) << read_whole("strace-count.txt");
    EXPECT_EQ(counts["fsync"], 0) << read_whole("strace-count.txt");
    EXPECT_GT(file_size(str("row_journal.bin")), 64) << "the batches are in the row journal";
    EXPECT_EQ(counts["mkdir"] + counts["mkdirat"], 0) << read_whole("strace-count.txt");

    // The files hold every record whole, as a kill now would leave them.
    large_table cdr;
    declare_cdr(cdr);
    cdr.open("cdr");
    ASSERT_EQ(cdr.size(), calls + 1);
    for (int row = cdr.first(); row != 0; row = cdr.next(row)) {
        EXPECT_NE(to_std(cdr.get(row, "f")).find("40@example.com"), std::string::npos) << row;
        EXPECT_FALSE(to_std(cdr.get(row, "t1")).empty()) << "call record " << row << " was answered";
        EXPECT_FALSE(to_std(cdr.get(row, "t2")).empty()) << "call record " << row << " has its end";
    }
}

// Two hundred short calls under load (ten at a time) cost at most one sync
// of the record tables each, whatever way the program syncs its files.
TEST_F(call_record_sync, two_hundred_calls_cost_at_most_one_sync_each)
{
    if (run_command("command -v strace").empty())
        SKIP_FOR_MISSING_TOOL() << "strace is not installed";
    ASSERT_GT(prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {}, {}), 0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    const pid_t program = server.pid();
    ASSERT_GT(program, 0);
    const int caller_port = free_udp_port(), callee_port = free_udp_port();
    register_phone("40", caller_port);
    register_phone("41", callee_port);
    constexpr int calls = 200;
    const auto run_calls = [&](int count, const std::string& log) {
        auto callee = std::make_unique<sipp_run>("sipp -sf " + sipp_data + "phone_answer.xml -m " +
                                                 std::to_string(count) + " -t u1 -i 127.0.0.1 -p " +
                                                 std::to_string(callee_port) + " -mi 127.0.0.1 -mp " +
                                                 std::to_string(free_udp_port()) +
                                                 " -recv_timeout 60000 -timeout 300s -nostdin");
        EXPECT_TRUE(wait_until([&] { return udp_port_taken(callee_port); }, 60000));
        const std::string said = run_command(
            "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data +
            "quick_call_uac.xml -s 41 -key from 40 -au 40 -ap secret-40 -auth_uri 41@example.com -m " +
            std::to_string(count) + " -l 10 -r 20 -t u1 -i 127.0.0.1 -p " + std::to_string(caller_port) +
            " -mi 127.0.0.1 -mp " + std::to_string(free_udp_port()) +
            " -recv_timeout 30000 -timeout 300s -nostdin -trace_logs -log_file " + log + " 2>&1; echo \"exit=$?\"");
        callee->join();
        size_t connected = 0;
        const std::string text = read_whole(log);
        for (size_t at = text.find("connected"); at != std::string::npos; at = text.find("connected", at + 1))
            connected++;
        EXPECT_EQ(connected, size_t(count)) << said << output();
        EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; },
                               60000));
    };
    // The first calls make the record folders and the cells a first call
    // sets; the counted ones are steady.
    run_calls(2, "first-calls.log");
    ASSERT_FALSE(HasFailure());

    call_counter counter(program, "strace-count.txt");
    if (!counter.ready)
        GTEST_SKIP() << "strace cannot attach to the program here";
    run_calls(calls, "counted-calls.log");
    ASSERT_FALSE(HasFailure());
    std::map<std::string, int> counts = counter.stop();
    const int syncs = counts["fsync"] + counts["fdatasync"] + counts["syncfs"] + counts["sync_file_range"];
    EXPECT_LE(syncs, calls) << read_whole("strace-count.txt");

    large_table cdr;
    declare_cdr(cdr);
    cdr.open("cdr");
    EXPECT_EQ(cdr.size(), calls + 2);
}
