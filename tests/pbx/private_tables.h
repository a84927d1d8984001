#pragma once
// Table folders of a suite's own: tests run as separate processes at the
// same time in one working directory, so a suite that writes rows other
// suites read (users, groups, trunks), or checks row files on disk, keeps
// its tables in a fresh folder below it and removes it afterwards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "db/schema.h"

struct private_tables {
    std::filesystem::path original;
    std::filesystem::path own;

    // From SetUpTestSuite: moves into a new folder and loads the tables
    // there (empty).
    void enter(const char* prefix)
    {
        original = std::filesystem::current_path();
        std::string pattern = std::string(prefix) + "_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        own = std::filesystem::absolute(pattern);
        std::filesystem::current_path(own);
        init_tables();
    }
    // From TearDownTestSuite.
    void leave()
    {
        if (original.empty())
            return;
        std::filesystem::current_path(original);
        std::error_code ignored;
        std::filesystem::remove_all(own, ignored);
    }
};
