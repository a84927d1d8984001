#pragma once
// Shared helpers of the system tests: a private working directory per test
// (settings, language folders and "reboot.txt" live relative to it), the
// registry back at its defaults, the global log on at every level and
// emptied, the tables emptied when the test ends, and plain file access that
// does not go through the code under test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/str.h"
#include "support/std_text.h"

class system_test : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string dir;
    std::string old_dir;
};

std::vector<std::string> log_texts();
bool log_contains(const std::string& text);

std::string read_whole(const std::string& path);
void write_whole(const std::string& path, const std::string& data);
bool path_exists(const std::string& path);

// Declares the tables of the schema, once per test program (in the folder
// of the test that asks first; rows are kept in memory unless saved).
void declare_tables();

// Runs a shell command and returns its standard output (a sipp command gets
// a control port of its own, support/test_ports.h).
std::string run_command(const std::string& command);
