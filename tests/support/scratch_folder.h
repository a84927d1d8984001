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

struct scratch_folder {
    std::string dir;
    std::string old_dir;

    void enter(const char* name)
    {
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        old_dir = cwd;
        std::string pattern = std::string("/tmp/pbx_") + name + "_XXXXXX";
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
