#include "program_runner.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "support/sanitizer_reports.h"
#include "support/test_ports.h"
#include "system/system_fixture.h"

namespace {

bool output_holds(const char* text)
{
    std::ifstream in("output.txt", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str().find(text) != std::string::npos;
}

}  // namespace

int run_program(const std::vector<std::string>& arguments, int limit_ms, const char* stop_when)
{
    const pid_t pid = spawn_program(arguments);
    for (int waited = 0; waited <= limit_ms; waited += 10) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (stop_when && output_holds(stop_when))
            break;
        usleep(10000);
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return -1;
}

// Reserved for this process (support/test_ports.h), not merely free a
// moment ago: a port-0 bind that is closed again can be taken by anyone.
int free_udp_port() { return reserved_test_port(); }
int free_tcp_port() { return reserved_test_port(); }

bool wait_until(const std::function<bool()>& done, int limit_ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (!done()) {
        // A test that has failed fatally (its server did not start) ends
        // now rather than waiting out every limit on its way.
        if (std::chrono::steady_clock::now() > end || ::testing::Test::HasFatalFailure())
            return false;
        usleep(50000);
    }
    return true;
}

pid_t spawn_program(const std::vector<std::string>& arguments)
{
    std::vector<std::string> all = {PBX_BINARY};
    all.insert(all.end(), arguments.begin(), arguments.end());
    // Made before the fork: the child of a threaded test only executes.
    std::vector<std::string> environment = environment_with_report_path(".");
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open("output.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    return pid;
}

bool program_output_has(const std::string& text, int limit_ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    do {
        if (read_whole("output.txt").find(text) != std::string::npos)
            return true;
        usleep(100000);
    } while (std::chrono::steady_clock::now() < end && !::testing::Test::HasFatalFailure());
    return false;
}
