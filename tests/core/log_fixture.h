#pragma once
// A clean logging state for each test: logging on, every level 9, all
// records kept, no duration, no file, no syslog, no console, and a clock
// the test can set.
#include <gtest/gtest.h>

#include <cstdint>

class log_fixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

// The clock that stamps records (and from which durations count) while a
// test runs.
void set_log_clock_ms(uint64_t ms);
void advance_log_clock_ms(uint64_t ms);
