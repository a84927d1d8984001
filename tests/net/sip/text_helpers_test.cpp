#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "net/sip/host_port.h"
#include "net/sip/text_helpers.h"

namespace {

std::string s(const str& v) { return std::string(v.data(), v.length()); }
str t(const std::string& v) { return str(reinterpret_cast<const unsigned char*>(v.data()), static_cast<int>(v.size())); }

TEST(quote_string, escapes_as_rfc3261_quoted_string) {
  struct row {
    std::string in, out;
  } rows[] = {
      {"", "\"\""},
      {"Alice", "\"Alice\""},
      {"a\"b", "\"a\\\"b\""},
      {"a\\b", "\"a\\\\b\""},
      {"tab\there", "\"tab\there\""},           // LWS is qdtext
      {"del\x7f", "\"del\\\x7f\""},             // quoted-pair
      {"nul" + std::string(1, '\0'), "\"nul\\" + std::string(1, '\0') + "\""},
      {"J\xc3\xbcrgen", "\"J\xc3\xbcrgen\""},  // UTF-8 unchanged
      {"line\r\nInjected: x", "\"lineInjected: x\""},  // CR LF cannot stand inside
  };
  for (const row& r : rows) EXPECT_EQ(s(quote_string(t(r.in))), r.out) << r.in;
}

TEST(quote_string, round_trips_through_unquote) {
  for (std::string in : {"", "plain", "a\"b\\c", "x\\", "\\\"", "ctl\x01\x7f", "\xe2\x82\xac"})
    EXPECT_EQ(s(unquote_string(quote_string(t(in)))), in);
}

TEST(unquote_string, edge_cases) {
  struct row {
    std::string in, out;
  } rows[] = {
      {"\"a\\\"b\"", "a\"b"},        // escaped quote kept, backslash dropped
      {"\"a\\xb\"", "a\\xb"},        // backslash before other character stays
      {"\"abc\" rest", "abc"},       // text after the closing quote dropped
      {"\"unterminated", "unterminated"},
      {"\"", ""},
      {"", ""},
      {"\"a\\\\\"b", "a\\"},         // escaped backslash does not escape the quote
  };
  for (const row& r : rows) EXPECT_EQ(s(unquote_string(t(r.in))), r.out) << r.in;
}

TEST(is_token, table) {
  EXPECT_TRUE(is_token(str()));
  EXPECT_TRUE(is_token(str("abc-1.2!%*_+'~`")));
  for (const char* bad : {"a b", "a\"b", "a;b", "a=b", "a,b", "\xc3\xa4"}) EXPECT_FALSE(is_token(str(bad))) << bad;
}

TEST(get_list_param, digest_fields) {
  str list("username=\"alice\", realm=\"a,b=c\" , NONCE=abc==, uri=\"sip:x@y\", qop=auth, opaque=\"\"");
  struct row {
    const char* name;
    const char* value;
  } rows[] = {
      {"username", "alice"},
      {"realm", "a,b=c"},  // separator and "=" inside quotes do not count
      {"Nonce", ""},       // key runs to the last "=": the key is "NONCE=abc="
      {"NONCE=abc=", ""},
      {"uri", "sip:x@y"},
      {"QOP", "auth"},
      {"opaque", ""},
      {"missing", ""},
  };
  for (const row& r : rows) EXPECT_EQ(s(get_list_param(list, str(r.name), ',')), r.value) << r.name;
  // The scheme word stays part of the first key.
  EXPECT_EQ(s(get_list_param(str("Digest username=bob"), str("username"), ',')), "");
  EXPECT_EQ(s(get_list_param(str("Digest username=bob"), str("digest username"), ',')), "bob");
  EXPECT_EQ(s(get_list_param(str("a=\"x=y\""), str("a"), ',')), "x=y");
  EXPECT_EQ(s(get_list_param(str("a=x=y"), str("a=x"), ',')), "y");
  EXPECT_EQ(s(get_list_param(str(), str("a"), ',')), "");
  EXPECT_EQ(s(get_list_param(str("transport=tcp;lr;maddr= 1.2.3.4 "), str("maddr"), ';')), "1.2.3.4");
}

TEST(get_list_params, one_walk_reads_every_name) {
  struct row {
    const char* list;
    std::vector<std::pair<const char*, const char*>> expected;  // name, value
  } rows[] = {
      // A repeated key answers its first item; quotes hide separators and
      // "="; the key runs to the last "=".
      {"username=\"alice\", realm=\"a,b=c\" , NONCE=abc==, qop=auth, nc=1, qop=auth-int",
       {{"username", "alice"}, {"realm", "a,b=c"}, {"Nonce", ""}, {"NONCE=abc=", ""}, {"QOP", "auth"},
        {"nc", "1"}, {"missing", ""}, {"qop", "auth"}}},
      {"Digest username=bob,nc=00000001,cnonce=\"c\\\"d\"",
       {{"username", ""}, {"digest username", "bob"}, {"nc", "00000001"}, {"cnonce", "c\"d"}}},
      {"nonce,username=, cnonce = \"q\" ", {{"nonce", ""}, {"username", ""}, {"cnonce", "q"}}},
      {"", {{"a", ""}, {"b", ""}}},
      // Outside quotes a backslash only keeps the next byte from opening a
      // quote; inside, an escaped quote or backslash does not close it.
      {"a=x\\\"y, b=\"p\\\\\", c=\"r\\\"s\", d=1", {{"a", "x\\\"y"}, {"b", "p\\"}, {"c", "r\"s"}, {"d", "1"}}},
      // Long runs without a quote, a backslash, "=" or a separator, inside
      // quotes and out.
      {"long=\"0123456789abcdefghijklmnopqrstuvwxyz,=;\", other=plain-text-without-specials, last=\"\"",
       {{"long", "0123456789abcdefghijklmnopqrstuvwxyz,=;"}, {"other", "plain-text-without-specials"}, {"last", ""}}},
      // An open quote hides the rest of the list.
      {"open=\"abc, def=1", {{"def", ""}}},
      // Blanks of every kind around a value go; an unclosed quote at the
      // end leaves the rest of the value; a value of blanks is empty.
      {"a=\t\"v w\"\r\n, b= \t, c=\"tail", {{"a", "v w"}, {"b", ""}, {"c", "tail"}}},
  };
  for (const row& r : rows) {
    std::vector<str> names;
    for (const auto& [name, value] : r.expected) names.push_back(str(name));
    std::vector<const str*> pointers;
    for (const str& name : names) pointers.push_back(&name);
    std::vector<str> values(names.size(), str("stale"));
    get_list_params(str(r.list), pointers.data(), values.data(), int(names.size()), ',');
    for (size_t i = 0; i < names.size(); i++) {
      EXPECT_EQ(s(values[i]), r.expected[i].second) << r.list << " / " << r.expected[i].first;
      EXPECT_EQ(s(get_list_param(str(r.list), names[i], ',')), r.expected[i].second) << r.list;
    }
  }
}

TEST(get_list_params, every_separator_and_quoted_value_form) {
  struct row {
    char separator;
    const char* list;
    std::vector<std::pair<const char*, const char*>> expected;  // name, value
  } rows[] = {
      // A Via's parameters, and a separator other than the usual two.
      {';', "branch=z9hG4bK-1-0;received=10.0.0.1;rport=5062;x=\"a;b\"",
       {{"received", "10.0.0.1"}, {"rport", "5062"}, {"x", "a;b"}, {"branch", "z9hG4bK-1-0"}}},
      {'&', "a=1&b=\"x&y=z\"&c=3,4;5", {{"a", "1"}, {"b", "x&y=z"}, {"c", "3,4;5"}}},
      // A quoted part in the key: the key still runs to the last "=", and
      // the value's own quoted string is the one cut.
      {',', "a=\"x=y\"=\"z\", b=\"q\"", {{"a=\"x=y\"", "z"}, {"a", ""}, {"b", "q"}}},
      // Text after the closing quote is dropped; a backslash anywhere in
      // the value makes it unquoted byte by byte.
      {',', "k=\"ab\"cd, m=\"e\\\\f\" g, n=x\\\"\"y\"", {{"k", "ab"}, {"m", "e\\f"}, {"n", "x\\\"\"y\""}}},
      {',', "p=\"\", q=\"\"\"\", r = \" s \" ", {{"p", ""}, {"q", ""}, {"r", " s "}}},
  };
  for (const row& r : rows) {
    std::vector<str> names;
    for (const auto& [name, value] : r.expected) names.push_back(str(name));
    std::vector<const str*> pointers;
    for (const str& name : names) pointers.push_back(&name);
    std::vector<str> values(names.size(), str("stale"));
    get_list_params(str(r.list), pointers.data(), values.data(), int(names.size()), r.separator);
    for (size_t i = 0; i < names.size(); i++) {
      EXPECT_EQ(s(values[i]), r.expected[i].second) << r.list << " / " << r.expected[i].first;
      EXPECT_EQ(s(get_list_param(str(r.list), names[i], r.separator)), r.expected[i].second) << r.list;
    }
  }
}

TEST(get_list_item, table) {
  str list("a, \"b,c\" ,, d\\,e");
  EXPECT_EQ(s(get_list_item(list, 0, ',')), "a");
  EXPECT_EQ(s(get_list_item(list, 1, ',')), "\"b,c\"");
  EXPECT_EQ(s(get_list_item(list, 2, ',')), "");
  EXPECT_EQ(s(get_list_item(list, 3, ',')), "d\\");  // outside quotes a backslash only stops a quote
  EXPECT_EQ(s(get_list_item(list, 4, ',')), "e");
  EXPECT_EQ(s(get_list_item(list, 5, ',')), "");
  EXPECT_EQ(s(get_list_item(list, -1, ',')), "");
  EXPECT_EQ(s(get_list_item(str(), 0, ',')), "");
}

TEST(host_port, edge_cases) {
  struct row {
    const char* in;
    const char* host;
    const char* port;
  } rows[] = {
      {"[::1]:5060", "::1", "5060"},
      {"pbx.example.com : 5061", "pbx.example.com", "5061"},
      {" host name ", " host name ", ""},  // no colon: unchanged, blanks included
      {"::1", "", ":1"},
      {"192.0.2.1:80", "192.0.2.1", "80"},
      {"[2001:db8::1]", "2001:db8::1", ""},
      {"[2001:db8::1", "[2001:db8::1", ""},
      {"", "", ""},
      {"host:", "host", ""},
      {"\thost\r\n:\t5060 \n", "host", "5060"},
      {"]h:1", "", "1"},              // a "]" before any "[" closes an empty bracket
      {"h:1:2", "h", "1:2"},
      {"[::1] : 5062 ", "::1", "5062"},
      {"a[b]:7", "b", "7"},
      {"h:[1]", "h", "[1]"},
  };
  for (const row& r : rows) {
    EXPECT_EQ(s(get_host_part(str(r.in))), r.host) << r.in;
    EXPECT_EQ(s(get_port_part(str(r.in))), r.port) << r.in;
    str host = str("old"), port = str("old");
    split_host_port(str(r.in), host, port);
    EXPECT_EQ(s(host), r.host) << r.in;
    EXPECT_EQ(s(port), r.port) << r.in;
  }
}

}  // namespace
