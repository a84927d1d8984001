#pragma once
// Shared helpers of the table tests: a private working directory per test
// (tables keep their files relative to it), the global log as a list of
// texts, and plain file access that does not go through the code under test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/str.h"
#include "support/log_records.h"

class db_test : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string dir;
    std::string old_dir;
};

// Turns the global log on at every level and empties it.
void capture_log();

std::string read_whole(const std::string& path);
void write_whole(const std::string& path, const std::string& data);
bool path_exists(const std::string& path);
str from_std(const std::string& s);
std::string hex(const std::string& bytes);

// A deterministic random source: bytes 0, 1, 2, ... from the given start.
void use_counting_random(unsigned char start);
void use_system_random();
