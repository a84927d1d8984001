// The real program, started in a folder of its own with a time limit, and
// stopped by the test.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "system/registry.h"
#include "system/settings_file.h"
#include "system_fixture.h"

namespace {

struct started_program {
    pid_t pid = -1;
    std::string output_path;
};

// Starts the program with the arguments in the current folder; standard
// output and error go to "output.txt".
started_program start_program(const std::vector<std::string>& arguments)
{
    started_program p;
    p.output_path = "output.txt";
    std::vector<std::string> all = {PBX_BINARY};
    all.insert(all.end(), arguments.begin(), arguments.end());
    p.pid = fork();
    if (p.pid == 0) {
        int fd = open("output.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return p;
}

// The exit status, or -1 when the program still runs after the time limit
// (it is then killed).
// A start that fails, or a daemon's parent, exits soon; the limit only
// keeps a hung program from hanging the test, so it is generous for slow
// (sanitised, loaded) runs.
constexpr int exit_limit_ms = 180000;

int wait_exit(pid_t pid, int limit_ms)
{
    for (int waited = 0; waited <= limit_ms; waited += 10) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

void stop(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// For a process that is not our child: kill and wait until it is gone.
void stop_foreign(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGKILL);
    for (int i = 0; i < 200 && kill(pid, 0) == 0; i++) {
        // A zombie of another parent still answers kill(0); its state says
        // it is gone.
        std::string stat = read_whole("/proc/" + std::to_string(pid) + "/stat");
        if (stat.empty() || stat.find(") Z") != std::string::npos)
            break;
        usleep(10000);
    }
}

std::vector<std::string> thread_names(pid_t pid)
{
    std::vector<std::string> names;
    std::string folder = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(folder.c_str());
    if (!d)
        return names;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::string comm = read_whole(folder + "/" + e->d_name + "/comm");
        if (!comm.empty() && comm.back() == '\n')
            comm.pop_back();
        names.push_back(comm);
    }
    closedir(d);
    return names;
}

// Waits until the program has started and named all its threads (it then
// runs its main loop and has written its settings); gives up after 60 s,
// which only a failed start reaches (a loaded machine under a sanitizer
// takes seconds).
const char* const server_threads[] = {"pbx-rtp", "pbx-sip", "pbx-sip-timer", "pbx-job", "pbx-log", "pbx-media-file"};

bool has_all_threads(pid_t pid)
{
    std::vector<std::string> names = thread_names(pid);
    for (const char* expected : server_threads) {
        bool found = false;
        for (const std::string& n : names)
            found |= n == expected;
        if (!found)
            return false;
    }
    return true;
}

bool wait_serving(pid_t pid)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    while (std::chrono::steady_clock::now() < deadline) {
        if (has_all_threads(pid))
            return true;
        usleep(10000);
    }
    return false;
}

std::vector<std::string> command_line_of(pid_t pid)
{
    std::string raw = read_whole("/proc/" + std::to_string(pid) + "/cmdline");
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t i = 0; i < raw.size(); i++)
        if (raw[i] == 0) {
            out.push_back(raw.substr(start, i - start));
            start = i + 1;
        }
    return out;
}

std::vector<pid_t> children_of(pid_t parent)
{
    std::vector<pid_t> out;
    DIR* d = opendir("/proc");
    while (dirent* e = readdir(d)) {
        pid_t pid = atoi(e->d_name);
        if (pid <= 0)
            continue;
        std::string stat = read_whole("/proc/" + std::to_string(pid) + "/stat");
        size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        int ppid = 0;
        char state = 0;
        if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent && state != 'Z')
            out.push_back(pid);
    }
    closedir(d);
    return out;
}

std::string trimmed(const std::string& text)
{
    size_t end = text.find_last_not_of(" \r\n");
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

}  // namespace

using program = system_test;

TEST_F(program, bad_options_print_the_usage)
{
    const char* const bad[][2] = {{"--bogus", nullptr}, {"--no-daemon", "--http-port"}};
    for (const auto& args : bad) {
        std::vector<std::string> arguments;
        for (const char* a : args)
            if (a)
                arguments.push_back(a);
        started_program p = start_program(arguments);
        EXPECT_EQ(wait_exit(p.pid, exit_limit_ms), 1);
        std::string out = read_whole(p.output_path);
        std::string expected = std::string("Error parsing ") + arguments.back() + "\nusage: meltrix\r\n";
        EXPECT_EQ(out.rfind(expected, 0), 0u) << out;
        EXPECT_NE(out.find("--http-port <n>: set http port\r\n"), std::string::npos);
        EXPECT_EQ(out.substr(out.size() - 27), "--version: report version\r\n");
        EXPECT_EQ(out.find("--show-dict"), std::string::npos);
    }
    EXPECT_FALSE(path_exists("pbx.xml"));
}

TEST_F(program, version)
{
    started_program p = start_program({"--version"});
    EXPECT_EQ(wait_exit(p.pid, exit_limit_ms), 0);
    std::string out = read_whole(p.output_path);
    EXPECT_EQ(out.rfind("Version: ", 0), 0u) << out;
    EXPECT_NE(out.find("\nDate: "), std::string::npos);
    EXPECT_EQ(out.back(), '\n');
}

TEST_F(program, first_start_and_restart)
{
    started_program p = start_program({"--no-daemon", "--dir", "."});
    ASSERT_TRUE(wait_serving(p.pid)) << read_whole(p.output_path);

    EXPECT_TRUE(has_all_threads(p.pid));
    std::string limits = read_whole("/proc/" + std::to_string(p.pid) + "/limits");
    if (geteuid() == 0) {
        EXPECT_NE(limits.find("Max stack size            67108864             67108864"), std::string::npos) << limits;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        EXPECT_NE(limits.find("Max data size             8589934592           8589934592"), std::string::npos);
#endif
        EXPECT_NE(limits.find("Max open files            16384                16384"), std::string::npos);
    }
    stop(p.pid);

    EXPECT_EQ(trimmed(run_command("xmllint --xpath 'count(/pbx-config/*)' pbx.xml")), "417");
    EXPECT_EQ(trimmed(run_command("xmllint --xpath 'count(/pbx-config/*[@encrypted=\"true\"])' pbx.xml")), "22");

    // Every setting gets a value of its own, awkward characters included;
    // sensitive ones are written in plain text, which a load accepts.
    registry_load();
    str random = ctrl_read_registry(setting::random);
    std::string file = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<pbx-config>";
    for (int i = 0; i < registry_setting_count; i++) {
        std::string name = setting_slot(i).name;
        if (name.empty())
            continue;
        std::string value = i == setting::random ? to_std(random) : "v" + std::to_string(i) + " &lt;&amp;&gt;";
        file += "<" + name + ">" + value + "</" + name + ">";
    }
    file += "</pbx-config>";
    write_whole("pbx.xml", file);

    p = start_program({"--no-daemon", "--dir", "."});
    ASSERT_TRUE(wait_serving(p.pid)) << read_whole(p.output_path);
    stop(p.pid);
    EXPECT_EQ(trimmed(run_command("xmllint --xpath 'count(/pbx-config/*[@encrypted=\"true\"])' pbx.xml")), "22");
    EXPECT_EQ(read_whole("pbx.xml").find("v121 "), std::string::npos);   // pw_pass went encrypted

    registry_assign_defaults();
    registry_load();
    for (int i = 1; i < registry_setting_count; i++) {
        if (setting_slot(i).name[0] == 0)
            continue;
        // A start drops the restart request of the run before, and the
        // stored-data upgrade reads this version text as 0 and so moves it
        // on to 5.1.0.
        std::string expected = i == setting::reboot_event ? ""
                               : i == setting::version    ? "5.1.0"
                                                          : "v" + std::to_string(i) + " <&>";
        EXPECT_EQ(to_std(registry_read_nolock(i)), expected) << setting_slot(i).name;
    }
    EXPECT_EQ(ctrl_read_registry(setting::random), random);
}

// A newcomer who starts the server in the foreground without its program
// data file sees why on the console: what loading finds wrong before the
// stored log settings are applied is shown at the built-in levels.
TEST_F(program, a_missing_program_data_file_is_shown_on_the_console)
{
    ASSERT_FALSE(path_exists("meltrix.dat"));
    started_program p = start_program({"--no-daemon", "--dir", "."});
    ASSERT_TRUE(wait_serving(p.pid)) << read_whole(p.output_path);
    stop(p.pid);
    const std::string out = read_whole(p.output_path);
    const size_t missing = out.find("Could not read dictionary");
    EXPECT_NE(missing, std::string::npos) << out;
    // Shown in the order it happened: before the start is reported done.
    EXPECT_LT(missing, out.find("Starting up version")) << out;
}

TEST_F(program, a_missing_settings_file_beside_tables_stops_the_start)
{
    ASSERT_EQ(mkdir("extensions", 0700), 0);
    write_whole("extensions/index.txt", "5");
    started_program p = start_program({"--no-daemon", "--dir", "."});
    EXPECT_EQ(wait_exit(p.pid, exit_limit_ms), 1);
    EXPECT_NE(read_whole(p.output_path).find("Settings file pbx.xml is missing or empty while tables exist"),
              std::string::npos)
        << read_whole(p.output_path);
    EXPECT_FALSE(path_exists("pbx.xml"));

    write_whole("pbx.xml", "<settings/>");
    p = start_program({"--no-daemon", "--dir", "."});
    EXPECT_EQ(wait_exit(p.pid, exit_limit_ms), 1);
    EXPECT_NE(read_whole(p.output_path).find("Settings file pbx.xml is unreadable while tables exist"),
              std::string::npos);
    EXPECT_EQ(read_whole("pbx.xml"), "<settings/>");

    unlink("pbx.xml");
    p = start_program({"--no-daemon", "--dir", ".", "--ignore-corrupt"});
    ASSERT_TRUE(wait_serving(p.pid)) << read_whole(p.output_path);
    stop(p.pid);
    EXPECT_TRUE(path_exists("pbx.xml"));
}

TEST_F(program, daemon_writes_the_pid_file)
{
    started_program p = start_program({"--dir", dir, "--pidfile", "pbx.pid"});
    EXPECT_EQ(wait_exit(p.pid, exit_limit_ms), 0);
    pid_t daemon = atoi(read_whole("pbx.pid").c_str());
    ASSERT_GT(daemon, 0);
    EXPECT_EQ(read_whole("pbx.pid"), std::to_string(daemon));
    struct stat st;
    ASSERT_EQ(stat("pbx.pid", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    bool serving = wait_serving(daemon);
    stop_foreign(daemon);
    EXPECT_TRUE(serving);
    EXPECT_TRUE(path_exists("pbx.xml"));
}

// The one slow test: a killed server comes back 5 seconds later.
TEST_F(program, respawn_restarts_a_killed_server)
{
    started_program p = start_program({"--dir", dir, "--pidfile", "pbx.pid", "--respawn"});
    EXPECT_EQ(wait_exit(p.pid, exit_limit_ms), 0);
    pid_t supervisor = atoi(read_whole("pbx.pid").c_str());
    ASSERT_GT(supervisor, 0);

    pid_t first = 0;
    const auto started = std::chrono::steady_clock::now();
    while (first == 0 && std::chrono::steady_clock::now() - started < std::chrono::seconds(60)) {
        std::vector<pid_t> children = children_of(supervisor);
        if (!children.empty() && wait_serving(children[0]))
            first = children[0];
        else
            usleep(10000);
    }
    if (first == 0) {
        stop_foreign(supervisor);
        FAIL() << "no server under the supervisor";
    }
    std::vector<std::string> args = command_line_of(first);
    EXPECT_EQ(args.back(), "--no-daemon");
    for (const std::string& a : args)
        EXPECT_NE(a, "--respawn");

    auto killed = std::chrono::steady_clock::now();
    kill(first, SIGKILL);
    pid_t second = 0;
    while (second == 0 && std::chrono::steady_clock::now() - killed < std::chrono::seconds(60)) {
        for (pid_t child : children_of(supervisor))
            if (child != first)
                second = child;
        if (second == 0)
            usleep(10000);
    }
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
    stop_foreign(supervisor);
    stop_foreign(second);
    ASSERT_GT(second, 0) << "no new server after " << seconds << " s";
    // The supervisor rests 5 s first; the upper bound only catches a rest
    // far longer than that, with room for a loaded machine.
    EXPECT_GE(seconds, 4.9);
    EXPECT_LT(seconds, 30.0);
}
