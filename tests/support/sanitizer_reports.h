#pragma once
// Sanitizer reports of the programs a test starts. A report of the test
// process itself fails its run, but one of a child (a forked server, an
// executed program) went to the child's output file and was lost when the
// test passed. Children of a sanitised test write their reports into the
// test's folder instead ("sanitizer-report.<pid>"), and the fixture fails
// the test when any is there.
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PBX_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PBX_TEST_SANITIZED 1
#endif
#endif

#ifdef PBX_TEST_SANITIZED
#include <sanitizer/common_interface_defs.h>
#endif

namespace sanitizer_reports {

constexpr const char* file_prefix = "sanitizer-report";

inline std::string absolute_folder(const std::string& folder)
{
    if (!folder.empty() && folder[0] == '/')
        return folder;
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd))
        return folder;
    return folder == "." || folder.empty() ? std::string(cwd) : std::string(cwd) + "/" + folder;
}

}  // namespace sanitizer_reports

// Whether the tests were built with a sanitizer.
constexpr bool tests_sanitized()
{
#ifdef PBX_TEST_SANITIZED
    return true;
#else
    return false;
#endif
}

// In a forked child that goes on without exec (a served program): its
// reports go to the folder (relative names are taken from the current one).
inline void send_sanitizer_reports_to(const std::string& folder)
{
#ifdef PBX_TEST_SANITIZED
    static std::string path;
    path = sanitizer_reports::absolute_folder(folder) + "/" + sanitizer_reports::file_prefix;
    __sanitizer_set_report_path(path.c_str());
#else
    (void)folder;
#endif
}

// The environment for a program executed by the test: the current one with
// log_path of every sanitizer's options set to the folder. Built before the
// fork, so the child only calls execve.
inline std::vector<std::string> environment_with_report_path(const std::string& folder)
{
    std::vector<std::string> out;
    const std::string path =
        sanitizer_reports::absolute_folder(folder) + "/" + sanitizer_reports::file_prefix;
    const char* const names[] = {"ASAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS"};
    bool seen[3] = {false, false, false};
    for (char** e = environ; e && *e; e++) {
        std::string entry = *e;
        for (int i = 0; i < 3; i++) {
            const std::string name = std::string(names[i]) + "=";
            if (entry.rfind(name, 0) == 0) {
                entry += (entry.size() > name.size() ? ":" : "") + std::string("log_path=") + path;
                seen[i] = true;
            }
        }
        out.push_back(entry);
    }
    for (int i = 0; i < 3; i++)
        if (!seen[i])
            out.push_back(std::string(names[i]) + "=log_path=" + path);
    return out;
}

// Every report in the folder, each after a line naming its file; the files
// are removed, so a report is told once. Empty when there is none.
inline std::string take_sanitizer_reports(const std::string& folder)
{
    std::string all;
    const std::string where = sanitizer_reports::absolute_folder(folder);
    DIR* d = opendir(where.c_str());
    if (!d)
        return all;
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.rfind(sanitizer_reports::file_prefix, 0) == 0)
            names.push_back(name);
    }
    closedir(d);
    for (const std::string& name : names) {
        const std::string path = where + "/" + name;
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        all += "== " + name + "\n" + text.str() + "\n";
        unlink(path.c_str());
    }
    return all;
}
