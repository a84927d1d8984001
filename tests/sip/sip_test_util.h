#pragma once
// Helpers shared by the SIP tests.
#include <fstream>
#include <sstream>
#include <string>

#include "core/str.h"

inline std::string std_of(const str& v) { return std::string(v.data(), v.length()); }

inline str str_of(const std::string& v) { return str(v.data(), static_cast<int>(v.size())); }

// A file of tests/data as bytes.
inline std::string read_test_file(const std::string& name) {
  std::ifstream in(std::string(PBX_TEST_DATA) + "/" + name, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}
