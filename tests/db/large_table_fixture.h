#pragma once
// Helpers of the large table and schema tests: a private working directory
// on a memory file system where there is one (the tables sync every file
// they replace, and on a disk that costs milliseconds a file), raw bucket
// file bytes, and tables declared with the columns of a catalogue entry.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/str.h"

class large_table;

class fast_dir_test : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string dir;
    std::string old_dir;
};

// A new private folder (under /dev/shm when writable, else /tmp); "" when
// none could be made.
std::string make_scratch_dir(const char* prefix);
void remove_tree(const std::string& path);

// Declares the columns of the catalogue's table of that name.
void declare_like(large_table& t, const char* catalogue_name);

// Bucket file records.
std::string rec_row(uint32_t row);
std::string rec_column(const std::string& name);
std::string rec_value(const std::string& value);
std::string rec_rows(const std::vector<uint32_t>& rows);
std::string rec_set(const std::string& value);
std::string rec_delete();
std::string rec_unconfirmed();
std::string rec_confirmed();
std::string be32(uint32_t v);

// The names of the files in a folder, sorted; empty when it is missing.
std::vector<std::string> folder_names(const std::string& path);
