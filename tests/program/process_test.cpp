// The real program, started in a folder of its own with a time limit, and
// stopped by the test.
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "system/program_runner.h"
#include "system/registry.h"
#include "system/settings_file.h"
#include "system/system_fixture.h"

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

// Whether this kernel maps the pages of a file's code in 2 MiB pages when
// asked (MADV_COLLAPSE), tried on the program's own file: its second 2 MiB,
// mapped executable at an address of the same alignment.
bool kernel_maps_file_code_in_huge_pages()
{
    constexpr size_t huge = size_t(2) << 20;
    const int fd = open(PBX_BINARY, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || size_t(st.st_size) < 2 * huge) {
        if (fd >= 0)
            close(fd);
        return false;
    }
    void* area = mmap(nullptr, 2 * huge, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    bool collapsed = false;
    if (area != MAP_FAILED) {
        const uintptr_t aligned = (reinterpret_cast<uintptr_t>(area) + huge - 1) & ~(uintptr_t(huge) - 1);
        void* code = mmap(reinterpret_cast<void*>(aligned), huge, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_FIXED, fd,
                          off_t(huge));
        collapsed = code != MAP_FAILED && madvise(code, huge, 25 /* MADV_COLLAPSE */) == 0;
        munmap(area, 2 * huge);
    }
    close(fd);
    return collapsed;
}

// The program's code segment as /proc/<pid>/smaps gives it: its start and
// file offset, and the kB of it mapped in huge pages.
struct code_mapping {
    uintptr_t start = 0;
    uintptr_t offset = 0;
    long huge_kb = -1;
};

code_mapping program_code_mapping(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
    std::string line;
    code_mapping found;
    bool inside = false;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string range, permissions, offset;
        if (line.find(" r-xp ") != std::string::npos) {
            inside = line.size() >= 4 && line.compare(line.size() - 4, 4, "/pbx") == 0;
            if (inside) {
                words >> range >> permissions >> offset;
                found.start = std::stoul(range.substr(0, range.find('-')), nullptr, 16);
                found.offset = std::stoul(offset, nullptr, 16);
            }
        } else if (inside && line.rfind("FilePmdMapped:", 0) == 0) {
            found.huge_kb = std::stol(line.substr(std::strlen("FilePmdMapped:")));
            return found;
        }
    }
    return found;
}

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

    // The 422 settings, and the certificates and keys this installation
    // made for itself (the two keys encrypted).
    EXPECT_EQ(trimmed(run_command("xmllint --xpath 'count(/pbx-config/*)' pbx.xml")), "426");
    EXPECT_EQ(trimmed(run_command("xmllint --xpath 'count(/pbx-config/*[@encrypted=\"true\"])' pbx.xml")), "25");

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
    EXPECT_EQ(trimmed(run_command("xmllint --xpath 'count(/pbx-config/*[@encrypted=\"true\"])' pbx.xml")), "25");
    EXPECT_EQ(read_whole("pbx.xml").find("v121 "), std::string::npos);   // pw_pass went encrypted
    EXPECT_EQ(read_whole("pbx.xml").find("v141 "), std::string::npos);   // soap_trusted_ip too

    registry_assign_defaults();
    registry_load();
    for (int i = 1; i < registry_setting_count; i++) {
        if (setting_slot(i).name[0] == 0)
            continue;
        // A start drops the restart request of the run before, the
        // stored-data upgrade reads this version text as 0 and so moves it
        // on to 5.1.0, and the web languages are those the dictionary holds
        // (none without a "dict.json"); a password policy that names no
        // policy is taken as "medium", never as no policy at all.
        std::string expected = i == setting::reboot_event || i == setting::languages_web ? ""
                               : i == setting::version                                   ? "5.1.0"
                               : i == setting::password_policy                           ? "medium"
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
    // One line names the file and the folder it was looked for in (the
    // working folder "--dir" chose), so that the newcomer knows what to
    // copy where.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    const size_t named = out.find(std::string("Program data file meltrix.dat not found in folder ") + cwd + ":");
    EXPECT_NE(named, std::string::npos) << out;
    EXPECT_LT(named, missing) << out;

    // With the file there, the line is gone.
    write_whole("meltrix.dat", "KZRT");
    p = start_program({"--no-daemon", "--dir", "."});
    ASSERT_TRUE(wait_serving(p.pid)) << read_whole(p.output_path);
    stop(p.pid);
    EXPECT_EQ(read_whole(p.output_path).find("Program data file"), std::string::npos) << read_whole(p.output_path);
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

namespace {

// The build's program data file, which `make run` puts beside the server.
std::string built_data_file()
{
    const std::string binary = PBX_BINARY;
    return binary.substr(0, binary.rfind('/') + 1) + "meltrix.dat";
}

std::vector<std::string> output_lines()
{
    std::vector<std::string> lines;
    const std::string all = read_whole("output.txt");
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\n', start);
        if (end == std::string::npos)
            end = all.size();
        lines.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The line that says the server serves, once written whole; empty before.
std::string serving_line()
{
    const std::string all = read_whole("output.txt");
    const size_t at = all.find(": Serving on ");
    const size_t end = at == std::string::npos ? at : all.find('\n', at);
    if (end == std::string::npos)
        return std::string();
    const size_t begin = all.rfind('\n', at);
    return all.substr(begin == std::string::npos ? 0 : begin + 1, end - (begin == std::string::npos ? 0 : begin + 1));
}

bool wait_serving_line(int limit_ms)
{
    return wait_until([] { return !serving_line().empty(); }, limit_ms);
}

// A default start, after the signal: the output ends with the stop's lines
// and the status is 0.
constexpr int stop_limit_ms = 5000;

void expect_orderly_stop(int status, double seconds)
{
    EXPECT_EQ(status, 0) << read_whole("output.txt");
    EXPECT_LT(seconds, stop_limit_ms / 1000.0);
    const std::vector<std::string> lines = output_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("] "), std::string::npos);
    EXPECT_NE(lines.back().find(": Shut down: "), std::string::npos) << read_whole("output.txt");
    EXPECT_NE(read_whole("output.txt").find(": Shutting down\n"), std::string::npos);
}

}  // namespace

// `make run` on a fresh folder: the program data file beside the server, no
// settings. The start prints a handful of lines, one of which says that it
// serves, with every port and the working folder; SIGTERM and SIGINT each
// stop it in order with status 0 within seconds.
TEST_F(program, a_default_start_says_once_that_it_serves_and_a_stop_signal_ends_it_in_order)
{
    ASSERT_EQ(run_command("cp " + built_data_file() + " meltrix.dat && echo copied"), "copied\n");
    char folder[1024];
    ASSERT_NE(getcwd(folder, sizeof folder), nullptr);
    for (int signal_number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal_number == SIGTERM ? "SIGTERM" : "SIGINT");
        // The output of the start before must not pass for this one's.
        unlink("output.txt");
        started_program p = start_program({"--no-daemon", "--dir", "."});
        ASSERT_TRUE(wait_serving_line(exit_limit_ms)) << read_whole("output.txt");
        ASSERT_TRUE(wait_serving(p.pid)) << read_whole(p.output_path);
        const std::string line = serving_line();
        // Each SIP transport names its address and port (another test of the
        // machine may hold 5060 for a while: then the line says what did
        // open, and the console why the rest did not).
        if (read_whole("output.txt").find("Could not") == std::string::npos) {
            EXPECT_NE(line.find("SIP/UDP 0.0.0.0:5060"), std::string::npos) << line;
            EXPECT_NE(line.find("SIP/TCP 0.0.0.0:5060"), std::string::npos) << line;
            EXPECT_NE(line.find("SIP/TLS 0.0.0.0:5061"), std::string::npos) << line;
        }
        EXPECT_NE(line.find("; working folder " + std::string(folder)), std::string::npos) << line;
        // The code segment lies at an address of its file offset's 2 MiB
        // alignment, and where the kernel can, its whole 2 MiB are mapped
        // in huge pages.
        const code_mapping code = program_code_mapping(p.pid);
        ASSERT_NE(code.start, 0u) << read_whole("/proc/" + std::to_string(p.pid) + "/maps");
        EXPECT_EQ(code.start % (2u << 20), code.offset % (2u << 20));
        if (kernel_maps_file_code_in_huge_pages()) {
            EXPECT_GE(code.huge_kb, 2048);
        }

        const auto signalled = std::chrono::steady_clock::now();
        kill(p.pid, signal_number);
        const int status = wait_exit(p.pid, exit_limit_ms);
        expect_orderly_stop(status,
                            std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count());

        // Few lines at the default level, the serving line once among them;
        // the stop's lines come on top, and so do the lines of ports that
        // other tests of the machine held at the time.
        int serving = 0, printed = 0;
        for (const std::string& l : output_lines()) {
            serving += l.find(": Serving on ") != std::string::npos;
            const bool port_held = l.find(": Could not ") != std::string::npos || l.find("bind") != std::string::npos;
            printed += l.find(": Shutting down") == std::string::npos && l.find(": Hanging up") == std::string::npos &&
                       l.find(": Shut down") == std::string::npos && !port_held;
        }
        EXPECT_EQ(serving, 1);
        EXPECT_LT(printed, 15) << read_whole("output.txt");
    }
    // The shipped prompts, tones and music were written at the first start.
    for (const char* file : {"audio_en/bi_1.wav", "audio_en/aa_no_answer.wav", "audio_en/busy.wav",
                             "audio_en/ringback.wav", "audio_us/ringback.wav", "audio_de/congestion.wav",
                             "audio_moh/moh.wav"})
        EXPECT_TRUE(path_exists(file)) << file;
}

// Under the respawn supervisor, a stop signal to the supervisor stops the
// server in order, and the supervisor ends with it instead of starting it
// again.
TEST_F(program, a_respawn_supervisor_passes_a_stop_signal_on_and_ends_with_its_server)
{
    started_program p = start_program({"--no-daemon", "--respawn", "--dir", "."});
    pid_t server = 0;
    const auto started = std::chrono::steady_clock::now();
    while (server == 0 && std::chrono::steady_clock::now() - started < std::chrono::seconds(180)) {
        std::vector<pid_t> children = children_of(p.pid);
        if (!children.empty() && wait_serving(children[0]))
            server = children[0];
        else
            usleep(10000);
    }
    if (server == 0) {
        stop(p.pid);
        FAIL() << "no server under the supervisor\n" << read_whole("output.txt");
    }
    ASSERT_TRUE(wait_serving_line(exit_limit_ms)) << read_whole("output.txt");
    const auto signalled = std::chrono::steady_clock::now();
    kill(p.pid, SIGTERM);
    const int status = wait_exit(p.pid, exit_limit_ms);
    expect_orderly_stop(status, std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count());
    // One start only: no server came after the stopped one.
    const std::string all = read_whole("output.txt");
    EXPECT_EQ(all.find("Starting up version"), all.rfind("Starting up version")) << all;
    stop_foreign(server);
}

// The README's settings file for a first start moves every port, SIP
// included: the file as the README shows it, the server started on it, and
// its serving line names those ports and none of the defaults.
TEST_F(program, the_readme_settings_file_moves_every_port_before_the_first_start)
{
    const std::string readme = read_whole(std::string(PBX_TEST_DATA) + "/../../README.md");
    const size_t section = readme.find("### Setting the ports before the first start");
    ASSERT_NE(section, std::string::npos);
    const size_t open = readme.find("```xml\n", section);
    ASSERT_NE(open, std::string::npos);
    const size_t close = readme.find("```", open + 7);
    ASSERT_NE(close, std::string::npos);
    const std::string settings = readme.substr(open + 7, close - open - 7);
    ASSERT_NE(settings.find("<pbx-config>"), std::string::npos) << settings;

    // The ports of the example, by setting.
    struct port_setting {
        const char* element;
        const char* protocols[2];
    };
    const port_setting listeners[] = {
        {"ip_sip_udp_port", {"SIP/UDP", nullptr}}, {"ip_sip_tcp_port", {"SIP/TCP", nullptr}},
        {"ip_sip_tls_port", {"SIP/TLS", nullptr}}, {"ip_http_port", {"HTTP", nullptr}},
        {"ip_https_port", {"HTTPS", nullptr}},     {"ip_ldap_port", {"LDAP", nullptr}},
        {"ip_ldaps_port", {"LDAPS", nullptr}},     {"ip_snmp_port", {"SNMP/UDP", nullptr}},
        {"ip_syslog_port", {"syslog/UDP", nullptr}},
    };
    std::vector<std::pair<std::string, int>> expected;
    for (const port_setting& s : listeners) {
        const std::string open_tag = std::string("<") + s.element + ">";
        const size_t at = settings.find(open_tag);
        ASSERT_NE(at, std::string::npos) << s.element;
        const int port = atoi(settings.c_str() + at + open_tag.size());
        ASSERT_GT(port, 0) << s.element;
        expected.emplace_back(s.protocols[0], port);
    }
    // A port of the example that something else on this machine holds
    // would not open: no verdict on the README then.
    for (const auto& [protocol, port] : expected) {
        const bool udp = protocol.find("/UDP") != std::string::npos;
        const int fd = socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        const int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        const bool free = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (!free)
            GTEST_SKIP() << protocol << " port " << port << " of the README is taken on this machine";
    }

    write_whole("pbx.xml", settings);
    ASSERT_EQ(run_command("cp " + built_data_file() + " meltrix.dat && echo copied"), "copied\n");
    started_program p = start_program({"--no-daemon", "--dir", "."});
    ASSERT_TRUE(wait_serving_line(exit_limit_ms)) << read_whole("output.txt");
    const std::string line = serving_line();
    kill(p.pid, SIGTERM);
    EXPECT_EQ(wait_exit(p.pid, exit_limit_ms), 0);
    for (const auto& [protocol, port] : expected)
        EXPECT_NE(line.find(protocol + " 0.0.0.0:" + std::to_string(port)), std::string::npos)
            << protocol << " " << port << "\n" << line;
    for (const char* old_port : {":5060", ":5061", ":80,", ":443,", ":2345", ":2346", ":161,", ":514,", ":67"})
        EXPECT_EQ(line.find(old_port), std::string::npos) << old_port << "\n" << line;
    EXPECT_EQ(line.find("DHCP"), std::string::npos) << line;
    // The whole settings file was written back with the example's values.
    EXPECT_NE(read_whole("pbx.xml").find("<port_begin>40000</port_begin>"), std::string::npos);
    EXPECT_NE(read_whole("pbx.xml").find("<ip_sip_udp_port>5070</ip_sip_udp_port>"), std::string::npos);
}

// A daemon stops the same way: SIGTERM to the detached server ends it
// within seconds, and its log file ends with the stop's lines.
TEST_F(program, a_daemon_stops_in_order_on_a_stop_signal_and_its_log_file_ends_with_the_stop)
{
    write_whole("pbx.xml",
                "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<pbx-config><log_filename>pbx.log</log_filename>"
                "</pbx-config>");
    started_program p = start_program({"--dir", dir, "--pidfile", "pbx.pid"});
    EXPECT_EQ(wait_exit(p.pid, exit_limit_ms), 0);
    const pid_t daemon = atoi(read_whole("pbx.pid").c_str());
    ASSERT_GT(daemon, 0);
    if (!wait_serving(daemon)) {
        stop_foreign(daemon);
        FAIL() << "the daemon did not come up";
    }
    ASSERT_TRUE(wait_until([] { return read_whole("pbx.log").find(": Serving on ") != std::string::npos; }, 60000))
        << read_whole("pbx.log");
    const auto signalled = std::chrono::steady_clock::now();
    kill(daemon, SIGTERM);
    // Not our child: gone once /proc no longer shows it running.
    const bool gone = wait_until(
        [daemon] {
            const std::string stat = read_whole("/proc/" + std::to_string(daemon) + "/stat");
            return stat.empty() || stat.find(") Z") != std::string::npos;
        },
        exit_limit_ms);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
    if (!gone)
        stop_foreign(daemon);
    ASSERT_TRUE(gone);
    EXPECT_LT(seconds, stop_limit_ms / 1000.0);
    const std::string log = read_whole("pbx.log");
    const size_t last = log.rfind(": Shut down: ");
    ASSERT_NE(last, std::string::npos) << log;
    EXPECT_EQ(log.find('\n', last), log.size() - 1) << log.substr(last);
    EXPECT_NE(log.find(": Shutting down\n"), std::string::npos);
}
