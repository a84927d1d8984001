#include <gtest/gtest.h>

#include <string>

#include "sip/pattern.h"

namespace {

std::string s(const str& v) { return std::string(v.data(), v.length()); }

TEST(pattern_find, table) {
  struct row {
    const char* pattern;
    const char* subject;
    const char* found;
  } rows[] = {
      {"a+a", "aaab", "aa"},  // the repetition stops once the rest can match
      {"a*", "caaab", "aaa"},  // empty matches at the first positions do not count
      {"a|ab", "abc", "a"},
      {"ab|a", "abc", "ab"},
      {"^$", "", ""},
      {"a", "", ""},
      {"abc?", "ab", "ab"},
      {"1(2)3", "x123x", "123"},
      {"\\d", "d1", "d"},      // no escape classes
      {"\\Q", "q", ""},        // an escaped atom is case-sensitive
      {"[a\\-z]", "m", "m"},   // an escaped "-" still forms a range
      {"[]x]", "]", "]"},
      {"[]x]", "x", "x"},
      {"[^0-9]+", "12ab3", "ab"},
      {"a{3}", "aaaa", "aaa"},
      {"a{3}", "aa", ""},
      {"a{2,}", "aaaa", "aaaa"},
      {"a{,3}", "aaaa", "aaa"},
      {"a{3,1}", "aaaa", ""},
      {"x{2", "x{2", "x{2"},   // "{" without "}" is an atom
      {"*a", "*a", "*a"},      // a quantifier byte at the start is an atom
      {"a**", "aa*", "aa*"},   // and right after a quantifier
      {"^9", "9123", "9"},
      {"$", "a$", "$"},        // "$" also matches the byte itself
      {"(a|b)+c", "xababc", "ababc"},
      {"[a-", "a", ""},        // unclosed class: malformed
      {"(ab", "ab", ""},       // unclosed group: malformed
      {"(a[)]b)", "a)b", "a)b"},  // a class inside a group is skipped whole
      {"a.c", "a\nc", "a\nc"},
      {"^.*$", "sip:x@y", "sip:x@y"},
  };
  for (const auto& r : rows)
    EXPECT_EQ(s(pattern_find(str(r.subject), str(r.pattern), false)), r.found) << r.pattern << " in " << r.subject;
}

TEST(pattern_find, case_flag) {
  EXPECT_EQ(s(pattern_find(str("Q"), str("[a-z]"), true)), "Q");
  EXPECT_EQ(s(pattern_find(str("Q"), str("[a-z]"), false)), "");
  EXPECT_EQ(s(pattern_find(str("ABC"), str("abc"), true)), "ABC");
  EXPECT_EQ(s(pattern_find(str("q"), str("\\Q"), true)), "");
  // Distinct non-ASCII bytes never fold into each other.
  EXPECT_EQ(s(pattern_find(str("\xc4"), str("\xc3"), true)), "");
}

TEST(pattern_substitute, table) {
  struct row {
    const char* rule;
    const char* subject;
    const char* result;
  } rows[] = {
      {"!^(1)?(.*)$!\\1-\\2!", "12345", "12345-12345"},
      {"!^9(.*)$!\\1!", "9123", "123"},
      {"!^9(.*)$!\\1!", "8123", ""},
      {"!^(.*)-(.*)$!\\1!", "a-b", ""},  // the first group leaves nothing for "-"
      {"!abc?!X!", "ab", ""},            // quick refusal
      {"!abc!X!", "123abc456", "X"},
      {"!abc!", "xabcx", ""},            // no replacement: the whole rule is the pattern
      {"!abc!", "x!abc!x", "!abc!"},
      {"1(2)3", "x123x", "123"},
      {"!ABC!x!i", "zabcz", "x"},
      {"!ABC!x!", "zabcz", ""},
      {"!Abc.!x!i", "abcd", "x"},        // the quick refusal respects the flag
      {"!^\\+?1?([2-9][0-9]{9})$!sip:\\1@gw!", "+12125551234", "sip:2125551234@gw"},
      {"!(.)(.)(.)(.)(.)(.)(.)(.)(.)(.)(.)!\\9\\1!", "abcdefghijk", "ia"},
      {"!x!a\\0b!", "x", "a0b"},
      {"!x!ab\\!", "x", "ab"},           // a trailing backslash inserts nothing
      {"", "abc", ""},
  };
  for (const auto& r : rows)
    EXPECT_EQ(s(pattern_substitute(str(r.subject), str(r.rule))), r.result) << r.rule << " on " << r.subject;
}

TEST(pattern_substitute, variables) {
  std::map<char, str> vars{{'0', str("zero")}, {'c', str("49")}};
  EXPECT_EQ(s(pattern_substitute_vars(str("123"), str("!^(.*)$!+\\c\\1\\0!"), vars)), "+49123zero");
  std::map<char, str> none;
  EXPECT_EQ(s(pattern_substitute_vars(str("123"), str("!^(.*)$!\\c\\0!"), none)), "c0");
}

TEST(pattern_split_rule, pieces) {
  str p, r, f;
  pattern_split_rule(str("!a!b!i!ignored"), p, r, f);
  EXPECT_EQ(s(p), "a");
  EXPECT_EQ(s(r), "b");
  EXPECT_EQ(s(f), "i");
  pattern_split_rule(str("/x/"), p, r, f);
  EXPECT_EQ(s(p), "/x/");
  EXPECT_EQ(s(r), "");
}

TEST(make_enum_domain, table) {
  struct row {
    const char* number;
    const char* suffix;
    const char* domain;
  } rows[] = {
      {"+49 (30) 123-4", "S", "4.3.2.1.0.3.9.4.S"},
      {"12a3", "e164.arpa", ""},
      {"*#-", "e164.arpa", "e164.arpa"},
      {"+1-212-555-1234", "e164.arpa", "4.3.2.1.5.5.5.2.1.2.1.e164.arpa"},
      {"1+2", "x", "2.1.x"},  // a "+" counts only as the very first byte
      {"", "e164.arpa", "e164.arpa"},
  };
  for (const auto& r : rows) EXPECT_EQ(s(make_enum_domain(str(r.number), str(r.suffix))), r.domain) << r.number;
}

// Patterns may come from DNS answers: nested repetitions over a long subject
// and deep nesting are given up instead of running away.
TEST(pattern_engine, work_is_bounded) {
  std::string subject(2000, 'a');
  str subj(reinterpret_cast<const unsigned char*>(subject.data()), static_cast<int>(subject.size()));
  EXPECT_EQ(s(pattern_find(subj, str("((a*)*)*b"), false)), "");
  EXPECT_EQ(s(pattern_substitute(subj, str("!(a|aa)*(a|aa)*(a|aa)*c!x!"))), "");
  std::string deep(5000, '(');
  deep += "a";
  deep += std::string(5000, ')');
  EXPECT_EQ(s(pattern_find(str("a"), str(deep.c_str()), false)), "");
  std::string quantifiers;
  for (int i = 0; i < 500; i++) quantifiers += "a?";
  EXPECT_EQ(s(pattern_find(str("aaa"), str(quantifiers.c_str()), false)), "");
}

// Dial plans list many alternatives: their number is no nesting depth.
TEST(pattern_engine, many_alternatives_match_past_the_hundredth) {
  std::string list;
  for (int n = 100; n <= 400; n++) list += (n > 100 ? "|" : "") + std::to_string(n);
  const str pattern(("^(" + list + ")$").c_str());
  const str plain(list.c_str());
  for (const char* number : {"100", "150", "199", "200", "201", "399", "400"}) {
    SCOPED_TRACE(number);
    EXPECT_EQ(s(pattern_find(str(number), pattern, true)), number);
    EXPECT_EQ(s(pattern_find(str(number), plain, true)), number);
    EXPECT_EQ(s(pattern_substitute(str(number), str(("!^(" + list + ")$!n\\1!").c_str()))), std::string("n") + number);
  }
  EXPECT_EQ(s(pattern_find(str("401"), pattern, true)), "");
  // Real nesting is still bounded, and so is the work of a long list.
  std::string nested;
  for (int i = 0; i < 150; i++) nested += "(a";
  nested += std::string(150, ')');
  EXPECT_EQ(s(pattern_find(str(std::string(150, 'a').c_str()), str(nested.c_str()), false)), "");
}

}  // namespace
