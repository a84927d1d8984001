#include "core/file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/log.h"
#include "log_fixture.h"
#include "support/missing_tool.h"

namespace {

namespace fs = std::filesystem;

std::string text_of(const str& s)
{
    return std::string(s.data(), static_cast<size_t>(s.length()));
}

str s(const std::string& text)
{
    return str(text.data(), static_cast<int>(text.size()));
}

std::string read_all(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

unsigned mode_of(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class file_test : public log_fixture {
protected:
    void SetUp() override
    {
        log_fixture::SetUp();
        char pattern[] = "/tmp/file_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override
    {
        fs::remove_all(dir);
        log_fixture::TearDown();
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    // Files in the folder whose names start with a dot: left-over
    // temporaries.
    int hidden_files() const
    {
        int n = 0;
        for (const auto& e : fs::recursive_directory_iterator(dir))
            if (e.path().filename().string()[0] == '.')
                n++;
        return n;
    }
    bool logged_matching(const std::string& head, const std::string& tail) const
    {
        for (const log_entry& e : global_log.records) {
            std::string t = text_of(e.text);
            if (t.size() >= head.size() + tail.size() && t.compare(0, head.size(), head) == 0 &&
                t.compare(t.size() - tail.size(), tail.size(), tail) == 0)
                return true;
        }
        return false;
    }
    bool logged(const std::string& text) const
    {
        for (const log_entry& e : global_log.records)
            if (text_of(e.text) == text)
                return true;
        return false;
    }

    std::string dir;
};

const char sync_probe_variable[] = "PBX_FILE_SYNC_PROBE";

// In the traced run of folder_is_synced_after_the_rename: one write_file
// to the named path, then exit before any test runs.
class sync_probe : public ::testing::Environment {
public:
    void SetUp() override
    {
        const char* target = std::getenv(sync_probe_variable);
        if (target)
            _exit(write_file(str(target), str(target)) ? 0 : 3);
    }
};

::testing::Environment* const probe = ::testing::AddGlobalTestEnvironment(new sync_probe);

// The shell command that runs this program's probe for target under
// strace, with the named calls traced into trace; "" when the program's
// own path cannot be read.
std::string traced_probe_command(const std::string& target, const char* calls, const std::string& trace)
{
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return std::string();
    self[n] = 0;
    return std::string(sync_probe_variable) + "='" + target + "' strace -f -e trace=" + calls + " -o '" + trace +
           "' '" + self + "' --gtest_filter=file_test.folder_is_synced_after_the_rename >/dev/null 2>&1";
}

TEST_F(file_test, normalize_path)
{
    EXPECT_EQ(text_of(normalize_path(str("dir\\sub\\file"))), "dir/sub/file");
    EXPECT_EQ(text_of(normalize_path(str("a\0b", 3))), "ab");
    EXPECT_EQ(text_of(normalize_path(str())), "");
}

TEST_F(file_test, confined_paths)
{
    struct case_ {
        std::string path;
        bool confined;
    };
    const case_ cases[] = {
        {"pbx.log", true},       {"logs/pbx-$.log", true}, {"a..b/..c", true},  {"./x", true},
        {"", false},             {"/etc/passwd", false},   {"..", false},       {"../x", false},
        {"a/../b", false},       {"a/..", false},          {"a\\..\\b", false}, {"\\x", false},
        {std::string("a\0b", 3), false},
    };
    for (const case_& c : cases)
        EXPECT_EQ(path_is_confined(s(c.path)), c.confined) << c.path;
}

TEST_F(file_test, write_then_read_through_backslashes)
{
    const std::string target = path("new/tree/file.txt");
    ASSERT_TRUE(write_file(str("content"), s(target)));
    EXPECT_EQ(read_all(target), "content");
    std::string backslashed = target;
    std::replace(backslashed.begin() + static_cast<long>(dir.size()) + 1, backslashed.end(), '/', '\\');
    EXPECT_EQ(text_of(read_file(s(backslashed), false)), "content");
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(mode_of(path("new")), 0700u);
    EXPECT_EQ(mode_of(path("new/tree")), 0700u);
    EXPECT_EQ(hidden_files(), 0);
}

// Reading its own files leaves their access time: the first start after
// many rows were written reads them all, and each update would be an inode
// written through the journal.
TEST_F(file_test, reading_an_own_file_leaves_its_access_time)
{
    const std::string target = path("row.xml");
    ASSERT_TRUE(write_file(str("content"), s(target)));
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    // An access time before the modification, which a plain read updates.
    struct timespec times[2] = {st.st_mtim, st.st_mtim};
    times[0].tv_sec -= 100;
    ASSERT_EQ(utimensat(AT_FDCWD, target.c_str(), times, 0), 0);
    EXPECT_EQ(text_of(read_file(s(target), false)), "content");
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, times[0].tv_sec);
}

TEST_F(file_test, write_replaces_and_empty_data_empties)
{
    const std::string target = path("f");
    ASSERT_TRUE(write_file(str("first version, long"), s(target)));
    ASSERT_TRUE(write_file(str("second"), s(target)));
    EXPECT_EQ(read_all(target), "second");
    ASSERT_TRUE(write_file(str(), s(target)));
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(fs::file_size(target), 0u);
    EXPECT_FALSE(file_exists(s(target)));
    EXPECT_EQ(file_size(s(target)), 0);
    EXPECT_EQ(hidden_files(), 0);
}

TEST_F(file_test, a_large_write_arrives_whole)
{
    std::string big(1000000, 'a');
    for (size_t i = 0; i < big.size(); i += 7)
        big[i] = static_cast<char>('0' + i % 10);
    ASSERT_TRUE(write_file(s(big), s(path("big"))));
    EXPECT_EQ(text_of(read_file(s(path("big")), false)), big);
}

TEST_F(file_test, a_failed_write_keeps_the_old_file)
{
    const std::string target = path("state");
    ASSERT_TRUE(write_file(str("old state"), s(target)));
    // A child limited to 16-byte files: the new content cannot be written.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {16, 16};
        setrlimit(RLIMIT_FSIZE, &limit);
        bool ok = write_file(str("a new state that is far longer than sixteen bytes"), s(target));
        _exit(ok ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "write_file reported success";
    EXPECT_EQ(read_all(target), "old state");
    EXPECT_EQ(hidden_files(), 0);
}

TEST_F(file_test, write_failures_are_logged)
{
    fs::create_directories(path("occupied/inner"));
    EXPECT_FALSE(write_file(str("x"), s(path("occupied"))));   // a folder is in the way
    EXPECT_TRUE(logged_matching("Cannot rename file " + dir + "/.occupied.tmp", " to " + path("occupied") + ": Is a directory"));
    EXPECT_TRUE(fs::is_directory(path("occupied")));
    EXPECT_EQ(hidden_files(), 0);

    std::ofstream(path("plainfile")) << "x";
    EXPECT_FALSE(write_file(str("x"), s(path("plainfile/child"))));
    EXPECT_TRUE(logged("Could not open " + path("plainfile/child") + " for writing: Not a directory"));
    EXPECT_EQ(write_error(), ENOTDIR);
    EXPECT_FALSE(write_file(str("x"), str()));
    EXPECT_FALSE(append_file(str("x"), s(path("plainfile/child"))));
}

// A resource cause (here a file size limit: EFBIG, as a full disk gives
// ENOSPC) fails every write until it ends: it is logged once with the
// system's reason, again only after a write worked, and an append that got
// only part of its data in leaves the file as it was.
TEST_F(file_test, a_resource_cause_is_logged_once_and_leaves_files_whole)
{
    const std::string old_file = path("kept.txt");
    ASSERT_TRUE(write_file(str("old content"), s(old_file)));
    ASSERT_TRUE(append_file(str(std::string(40, 'a').c_str()), s(path("log.bin"))));
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    small.rlim_cur = 64;
    auto count_lines = [&](const std::string& head) {
        int n = 0;
        for (const log_entry& e : global_log.records)
            if (text_of(e.text).rfind(head, 0) == 0)
                n++;
        return n;
    };
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const str big(std::string(500, 'n').c_str());
    const bool first = write_file(big, s(old_file));
    const bool second = write_file(big, s(path("other.txt")));
    const bool appended = append_file(big, s(path("log.bin")));
    const int cause = write_error();
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    EXPECT_FALSE(first);
    EXPECT_FALSE(second);
    EXPECT_FALSE(appended);
    EXPECT_EQ(cause, EFBIG);
    EXPECT_EQ(text_of(write_error_reason()), "File too large");
    EXPECT_EQ(read_all(old_file), "old content");
    EXPECT_FALSE(fs::exists(path("other.txt")));
    EXPECT_EQ(read_all(path("log.bin")), std::string(40, 'a')) << "the part appended is cut off again";
    EXPECT_EQ(hidden_files(), 0);
    EXPECT_EQ(count_lines("Could not write "), 1);
    EXPECT_TRUE(logged("Could not write " + old_file + ": File too large"));

    // The cause ended with a write that worked; the next failure is news.
    ASSERT_TRUE(write_file(str("new"), s(old_file)));
    EXPECT_EQ(write_error(), 0);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    EXPECT_FALSE(write_file(big, s(path("third.txt"))));
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    EXPECT_EQ(count_lines("Could not write "), 2);
}

TEST_F(file_test, append_creates_and_extends)
{
    const std::string target = path("sub/log.txt");
    ASSERT_TRUE(append_file(str("one\n"), s(target)));
    ASSERT_TRUE(append_file(str(), s(target)));
    ASSERT_TRUE(append_file(str("two\n"), s(target)));
    EXPECT_EQ(read_all(target), "one\ntwo\n");
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(mode_of(path("sub")), 0700u);
}

TEST_F(file_test, readers_of_missing_empty_and_proc_files)
{
    EXPECT_EQ(text_of(read_file(s(path("missing")), false)), "");
    EXPECT_EQ(text_of(read_file(str(), false)), "");
    EXPECT_FALSE(file_exists(s(path("missing"))));
    EXPECT_EQ(file_size(s(path("missing"))), 0);
    EXPECT_EQ(file_mtime(s(path("missing"))), 0);
    EXPECT_FALSE(is_directory(s(path("missing"))));
    EXPECT_TRUE(is_directory(s(dir)));
    EXPECT_FALSE(file_exists(str()));
    EXPECT_TRUE(global_log.records.empty());

    // The kernel reports size 0 for this file; it is read in chunks.
    std::string status = text_of(read_file(str("/proc/self/status"), false));
    EXPECT_NE(status.find("Name:"), std::string::npos);
    EXPECT_NE(status.find("VmSize"), std::string::npos);

    std::ofstream(path("sized")) << "0123456789";
    EXPECT_TRUE(file_exists(s(path("sized"))));
    EXPECT_EQ(file_size(s(path("sized"))), 10);
    EXPECT_NEAR(file_mtime(s(path("sized"))), time(nullptr), 5);
}

TEST_F(file_test, read_file_part)
{
    std::ofstream(path("twelve")) << "abcdefghijkl";
    struct case_ {
        int offset, count;
        std::string text;
    };
    const case_ cases[] = {
        {10, 5, "kl"}, {0, 3, "abc"}, {4, 4, "efgh"}, {12, 5, ""}, {40, 5, ""}, {3, 0, ""}, {-5, 2, "ab"},
    };
    for (const case_& c : cases) {
        int size = -1, mtime = -1;
        str text;
        EXPECT_TRUE(read_file_part(s(path("twelve")), c.offset, c.count, size, mtime, text));
        EXPECT_EQ(text_of(text), c.text) << c.offset << "," << c.count;
        EXPECT_EQ(size, 12);
        EXPECT_GT(mtime, 0);
    }
    int size = 0, mtime = 0;
    str text;
    EXPECT_FALSE(read_file_part(s(path("missing")), 0, 5, size, mtime, text));
    EXPECT_FALSE(read_file_part(str(), 0, 5, size, mtime, text));
    // A file whose size the kernel does not report.
    EXPECT_TRUE(read_file_part(str("/proc/self/status"), 0, 5, size, mtime, text));
    EXPECT_EQ(text_of(text), "Name:");
    EXPECT_GT(size, 5);
}

TEST_F(file_test, list_directory)
{
    fs::create_directories(path("list/sub"));
    std::ofstream(path("list/a.txt")) << "12345";
    std::ofstream(path("list/sub/inner")) << "x";
    fs::create_directory_symlink(path("list/sub"), path("list/link_abs"));
    fs::create_symlink("sub", path("list/link_rel"));
    fs::create_symlink(path("list/nowhere"), path("list/dangling"));

    std::vector<directory_entry> with_slash, without;
    list_directory(with_slash, s(path("list/")));
    list_directory(without, s(path("list")));
    ASSERT_EQ(with_slash.size(), 5u);
    ASSERT_EQ(without.size(), 5u);
    auto find = [&](const std::vector<directory_entry>& list, const char* name) -> const directory_entry* {
        for (const directory_entry& e : list)
            if (e.name == name)
                return &e;
        return nullptr;
    };
    for (const directory_entry& e : with_slash) {
        EXPECT_NE(text_of(e.name), ".");
        EXPECT_NE(text_of(e.name), "..");
        EXPECT_NE(find(without, text_of(e.name).c_str()), nullptr);
    }
    struct stat sub_stat;
    ASSERT_EQ(stat(path("list/sub").c_str(), &sub_stat), 0);
    const int sub_size = static_cast<int>(sub_stat.st_size);
    ASSERT_NE(find(without, "a.txt"), nullptr);
    EXPECT_FALSE(find(without, "a.txt")->is_dir);
    EXPECT_EQ(find(without, "a.txt")->size, 5);
    EXPECT_TRUE(find(without, "sub")->is_dir);
    EXPECT_TRUE(find(without, "link_abs")->is_dir);
    EXPECT_EQ(find(without, "link_abs")->size, sub_size);
    EXPECT_TRUE(find(without, "link_rel")->is_dir);
    EXPECT_FALSE(find(without, "dangling")->is_dir);

    std::vector<directory_entry> none;
    list_directory(none, s(path("missing")));
    EXPECT_TRUE(none.empty());
}

TEST_F(file_test, remove_and_rename)
{
    remove_file(s(path("missing")), true);
    EXPECT_TRUE(global_log.records.empty());
    remove_file(s(path("missing")), false);
    EXPECT_TRUE(logged("Cannot remove file " + path("missing")));

    std::ofstream(path("from")) << "moved";
    std::ofstream(path("to")) << "replaced";
    rename_file(s(path("from")), s(path("to")));
    EXPECT_EQ(read_all(path("to")), "moved");
    EXPECT_FALSE(fs::exists(path("from")));
    rename_file(s(path("from")), s(path("to")));
    EXPECT_TRUE(logged("Cannot rename file " + path("from") + " to " + path("to")));

    std::ofstream(path("gone")) << "x";
    remove_file(s(path("gone")), false);
    EXPECT_FALSE(fs::exists(path("gone")));
}

// A power loss after the rename can lose the rename itself unless the
// folder is flushed after it; strace shows the order of the calls.
TEST_F(file_test, folder_is_synced_after_the_rename)
{
    ASSERT_EQ(std::system("strace -V >/dev/null 2>&1"), 0) << "strace is missing (Makefile PACKAGES)";
    if (std::system("strace -f -e trace=openat -o /dev/null true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace cannot trace processes here";
    const std::string target = path("state.xml");
    const std::string trace = path("trace.txt");
    const std::string command =
        traced_probe_command(target, "openat,rename,renameat,renameat2,fsync,fdatasync", trace);
    ASSERT_FALSE(command.empty());
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(read_all(target), target);

    // Lines read: <pid> openat(AT_FDCWD, "<dir>", O_RDONLY|O_DIRECTORY|...) = <fd>
    std::ifstream in(trace);
    std::string line;
    bool renamed = false;
    std::string folder_fd;
    bool folder_synced = false;
    while (std::getline(in, line)) {
        if (line.find("rename") != std::string::npos && line.find("\"" + target + "\"") != std::string::npos &&
            line.find(") = 0") != std::string::npos)
            renamed = true;
        else if (renamed && line.find("openat(") != std::string::npos &&
                 line.find("\"" + dir + "\"") != std::string::npos && line.find("O_DIRECTORY") != std::string::npos)
            folder_fd = line.substr(line.rfind("= ") + 2);
        else if (!folder_fd.empty() && line.find("fsync(" + folder_fd + ")") != std::string::npos &&
                 line.size() > 3 && line.compare(line.size() - 3, 3, "= 0") == 0)
            folder_synced = true;
    }
    EXPECT_TRUE(renamed) << read_all(trace);
    EXPECT_TRUE(folder_synced) << read_all(trace);
}

TEST_F(file_test, set_nonblocking)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_EQ(set_nonblocking(fds[0]), 0);
    char c;
    EXPECT_EQ(read(fds[0], &c, 1), -1);
    EXPECT_EQ(errno, EAGAIN);
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(set_nonblocking(-1), -1);
}

}  // namespace

// A save into folders that exist makes none (it used to try every folder
// of the path on every save); a save into new folders makes each once.
TEST_F(file_test, folders_are_made_only_when_missing)
{
    if (std::system("command -v strace >/dev/null 2>&1") != 0)
        SKIP_FOR_MISSING_TOOL() << "strace is not installed";
    if (std::system("strace -f -e trace=openat -o /dev/null true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace cannot trace processes here";
    struct folder_case {
        const char* name;
        int made;
    };
    for (const folder_case& c : {folder_case{"existing.xml", 0}, folder_case{"one/two/new.xml", 2}}) {
        const std::string target = path(c.name);
        const std::string trace = path("mkdir-trace.txt");
        const std::string command = traced_probe_command(target, "mkdir,mkdirat", trace);
        ASSERT_FALSE(command.empty());
        ASSERT_EQ(std::system(command.c_str()), 0) << c.name;
        EXPECT_EQ(read_all(target), target) << c.name;
        std::ifstream in(trace);
        int calls = 0, made = 0;
        for (std::string line; std::getline(in, line);) {
            if (line.find("mkdir") == std::string::npos || line.find("\"" + dir) == std::string::npos)
                continue;
            calls++;
            if (line.compare(line.size() - 3, 3, "= 0") == 0)
                made++;
        }
        EXPECT_EQ(made, c.made) << c.name << "\n" << read_all(trace);
        // The parents that exist already may be tried once on the way down.
        EXPECT_LE(calls, c.made == 0 ? 0 : 16) << c.name << "\n" << read_all(trace);
        fs::remove(trace);
    }
}
