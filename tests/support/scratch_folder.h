#pragma once
// A fresh, empty working directory for a suite whose table rows must
// really reach their files and be compared there, apart from what earlier
// suites of the same process left behind. Enter it in SetUpTestSuite before
// init_tables, leave it in TearDownTestSuite.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

// A pattern for mkdtemp or mkstemp ("<folder>/<name>-XXXXXX") whose folder
// or file belongs to this test process alone: it lies inside the folder the
// process was given at its start (tests/test_init.cpp), which goes when the
// process exits, so nothing of it is left in /tmp. Directly under /tmp for
// a process without one.
inline std::string process_scratch_pattern(const char* name)
{
    const char* own = getenv("PBX_TEST_FOLDER");
    return std::string(own != nullptr && *own != 0 ? own : "/tmp") + "/" + name + "-XXXXXX";
}

struct scratch_folder {
    std::string dir;
    std::string old_dir;

    void enter(const char* name)
    {
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        old_dir = cwd;
        // Inside the process's own folder: a test that never leaves it
        // leaves nothing behind either.
        std::string pattern = process_scratch_pattern((std::string("pbx_") + name).c_str());
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        ASSERT_EQ(chdir(dir.c_str()), 0);
    }
    void leave()
    {
        if (dir.empty())
            return;
        ASSERT_EQ(chdir(old_dir.c_str()), 0);
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
        dir.clear();
    }
};
