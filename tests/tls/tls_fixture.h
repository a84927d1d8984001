#pragma once
// Shared helpers of the certificate tests: fixture files, a private working
// directory (the table "certificates" keeps its files relative to it), the
// global log as texts, and running openssl.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/str.h"
#include "support/log_records.h"

class tls_test : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string dir;
    std::string old_dir;
};

// The text of tests/data/tls/<name>.
str fixture(const std::string& name);
// The first DER certificate of a PEM fixture.
str fixture_der(const std::string& name);
std::string fixture_path(const std::string& name);

void capture_log();

str from_std(const std::string& s);
std::string hex(const str& bytes);

// Writes data to path (in the working directory of the test).
void write_whole(const std::string& path, const str& data);
// Runs a shell command; its standard output, and its exit status in status.
std::string run(const std::string& command, int& status);

// Empties the certificate store, the built-in records and the trusted map.
void reset_certificates();
