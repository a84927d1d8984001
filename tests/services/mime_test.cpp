#include <gtest/gtest.h>

#include <string>

#include "services/mime.h"

namespace {

std::string s(const str& v) { return std::string(v.data(), v.length()); }

TEST(mime_split_parts, table) {
  struct row {
    const char* body;
    const char* boundary;
    std::vector<std::string> parts;
  } rows[] = {
      {"pre\r\n--b\r\none\r\n--b\r\ntwo\r\n--b--\r\nepilogue", "b", {"pre\r\n", "one\r\n", "two\r\n"}},
      {"--b\r\nonly\r\n--b--", "b", {"only\r\n"}},
      {"no delimiter at all", "b", {}},
      {"--b\r\n--b\r\nx--b", "b", {"x"}},
      {"--b\r\ntrailing text", "b", {}},
      {"", "b", {}},
  };
  for (const auto& r : rows) {
    auto parts = mime_split_parts(str(r.body), str(r.boundary));
    ASSERT_EQ(parts.size(), r.parts.size()) << r.body;
    for (size_t i = 0; i < parts.size(); i++) EXPECT_EQ(s(parts[i]), r.parts[i]) << r.body;
  }
}

TEST(mime_new_boundary, form) {
  str a = mime_new_boundary();
  str b = mime_new_boundary();
  ASSERT_EQ(a.length(), 28);
  EXPECT_EQ(s(a).substr(0, 2), "b-");
  for (char c : s(a).substr(2)) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'));
  EXPECT_NE(s(a), s(b));
}

}  // namespace
