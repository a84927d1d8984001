// The program lists a data file written by the build tool when started with
// "--show-dict", in the "%d: %s (%d)" form, before it goes on starting.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "net_peer_fixture.h"

namespace {

std::string build_folder()
{
    const std::string pbx = PBX_BINARY;
    return pbx.substr(0, pbx.rfind('/') + 1);
}

// Runs the program in the folder until its standard output holds the
// expected text or 20 seconds pass, then stops it; returns the output.
std::string run_until(const std::string& folder, const std::string& expected)
{
    int out[2];
    if (pipe(out) != 0)
        return "";
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0)
            _exit(127);
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execl(PBX_BINARY, PBX_BINARY, "--show-dict", "--no-daemon", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string seen;
    const time_t deadline = time(nullptr) + peer_ready_limit_s;
    while (seen.find(expected) == std::string::npos && time(nullptr) < deadline) {
        pollfd p = {out[0], POLLIN, 0};
        if (poll(&p, 1, 200) <= 0)
            continue;
        char buffer[4096];
        const ssize_t got = read(out[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        seen.append(buffer, static_cast<size_t>(got));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(out[0]);
    return seen;
}

} // namespace

TEST(show_dict, program_lists_the_data_file)
{
    const std::string folder = scratch_path("show_dict");
    ASSERT_EQ(std::system(("mkdir -p " + folder).c_str()), 0);
    ASSERT_EQ(std::system((build_folder() + "make_datafile " + PBX_TEST_DATA + "/datafile " + folder +
                           "/meltrix.dat >/dev/null")
                              .c_str()),
              0);
    // The decoded entry list in name order: each entry takes 4 bytes, its
    // name and its content.
    const std::string expected = "0: email/empty.txt (0)\n"
                                 "19: helplinks.txt (45)\n"
                                 "81: pbxwebai/cdr.htm (30)\n"
                                 "131: pbxwebai/sub/deep.js (12)\n";
    const std::string output = run_until(folder, expected);
    EXPECT_NE(output.find(expected), std::string::npos) << output;
}
