// Two servers on one working folder: the second start is refused with a
// clear message and exit code 1 while the first runs, and a start after the
// first has ended (even by SIGKILL) goes ahead.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "system_fixture.h"

namespace {

pid_t start_server(const std::string& output)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        execl(PBX_BINARY, PBX_BINARY, "--no-daemon", "--dir", ".", static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// Waits until the output holds the text (true) or the process ends (false);
// the limit only ends a hung test.
bool wait_for_output(pid_t pid, const std::string& output, const std::string& text)
{
    for (int i = 0; i < 12000; i++) {
        if (read_whole(output).find(text) != std::string::npos)
            return true;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return read_whole(output).find(text) != std::string::npos;
        usleep(10000);
    }
    return false;
}

// The exit code, or -1 for a process that did not end by itself in time.
int wait_for_exit(pid_t pid)
{
    for (int i = 0; i < 12000; i++) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

using folder_lock_test = system_test;

}  // namespace

TEST_F(folder_lock_test, a_second_server_on_the_folder_is_refused)
{
    const pid_t first = start_server("first.txt");
    ASSERT_TRUE(wait_for_output(first, "first.txt", "Starting threads")) << read_whole("first.txt");
    struct stat st;
    ASSERT_EQ(stat("pbx.lock", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string settings_before = read_whole("pbx.xml");

    const pid_t second = start_server("second.txt");
    EXPECT_EQ(wait_for_exit(second), 1) << read_whole("second.txt");
    EXPECT_NE(read_whole("second.txt").find("Another PBX process is running in " + dir +
                                            " (it holds pbx.lock); not starting a second one\n"),
              std::string::npos)
        << read_whole("second.txt");
    EXPECT_EQ(read_whole("second.txt").find("Starting up version"), std::string::npos);
    EXPECT_EQ(read_whole("pbx.xml"), settings_before);

    // A killed server leaves the lock file, not the lock.
    kill(first, SIGKILL);
    waitpid(first, nullptr, 0);
    const pid_t third = start_server("third.txt");
    EXPECT_TRUE(wait_for_output(third, "third.txt", "Starting threads")) << read_whole("third.txt");
    kill(third, SIGTERM);
    waitpid(third, nullptr, 0);
}
