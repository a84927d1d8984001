#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "net/sip/name_addr.h"

namespace {

std::string s(const str& v) { return std::string(v.data(), v.length()); }

std::string pairs(const pair_list& l) {
  std::string out;
  for (const auto& [n, v] : l.items) out += "[" + s(n) + "=" + s(v) + "]";
  return out;
}

struct split_row {
  const char* text;
  const char* display;
  const char* uri;
  const char* tag;
  const char* params;
  const char* to_text;
};

TEST(name_addr, parse_table) {
  const split_row rows[] = {
      {"\"Alice \\\"A\\\" Smith\" <sip:alice@h>;tag=1", "Alice \"A\" Smith", "sip:alice@h", "1", "",
       "\"Alice \\\"A\\\" Smith\" <sip:alice@h>;tag=1"},
      {"Bob <sip:bob@h;transport=tcp>;expires=60", "Bob", "sip:bob@h;transport=tcp", "", "[expires=60]",
       "Bob <sip:bob@h;transport=tcp>;expires=60"},
      {"sip:carol@h;tag=abc;lr", "", "sip:carol@h", "abc", "[lr=]", "<sip:carol@h>;tag=abc;lr"},
      {"<sip:d@h>;TAG=x;p1;p2=v", "", "sip:d@h", "x", "[p1=][p2=v]", "<sip:d@h>;tag=x;p1;p2=v"},
      {"<sip:e@h>;q=\"a b\";r=\"x\\\"y\"", "", "sip:e@h", "", "[q=a b][r=x\"y]",
       "<sip:e@h>;q=\"a b\";r=\"x\\\"y\""},
      {"<sip:f@h", "", "sip:f@h", "", "", "<sip:f@h>"},  // missing ">": the rest is the URI
      {"\"unterminated <sip:g@h>", "unterminated <sip:g@h>", "\"unterminated <sip:g@h>", "", "", ""},
      {"  <sip:h@h>  ;  a = b ; c", "", "sip:h@h", "", "[a=b][c=]", "<sip:h@h>;a=b;c"},
      {"<sip:i@h>;a=\"open", "", "sip:i@h", "", "[a=\"open]", "<sip:i@h>;a=\"\\\"open\""},
      {"<sip:j@h>;a=b c=d", "", "sip:j@h", "", "[a=b]", "<sip:j@h>;a=b"},
      {"<sip:k@h>;=x;y", "", "sip:k@h", "", "[x=][y=]", "<sip:k@h>;x;y"},
      {"sip:l@h", "", "sip:l@h", "", "", "<sip:l@h>"},
      {";tag=x", "", ";tag=x", "", "", "<;tag=x>"},
      // Blanks and semicolons around the parts, empty parts, a stray ">".
      {"<sip:x@h>;;a=1", "", "sip:x@h", "", "[a=1]", "<sip:x@h>;a=1"},
      {"<sip:x@h> ; ;a", "", "sip:x@h", "", "[a=]", "<sip:x@h>;a"},
      {"sip:x@h;;a", "", "sip:x@h", "", "[a=]", "<sip:x@h>;a"},
      {"sip:x@h ;a=2", "", "sip:x@h", "", "[a=2]", "<sip:x@h>;a=2"},
      {"  Bob  < sip:y@h >  ;b", "Bob", "sip:y@h", "", "[b=]", "Bob <sip:y@h>;b"},
      {"<>", "", "", "", "", "<>"},
      {"<>;t=1", "", "", "", "[t=1]", "<>;t=1"},
      {"Carol<sip:c@h>", "Carol", "sip:c@h", "", "", "Carol <sip:c@h>"},
      {"sip:;a", "", "sip:", "", "[a=]", "<sip:>;a"},
      {";", "", ";", "", "", "<;>"},
      {"<;x>", "", ";x", "", "", "<;x>"},
      {"sip:z@h;", "", "sip:z@h", "", "", "<sip:z@h>"},
      {"<sip:w@h>;", "", "sip:w@h", "", "", "<sip:w@h>"},
      {"\t<sip:v@h>\t", "", "sip:v@h", "", "", "<sip:v@h>"},
      {"Dan <sip:d@h", "Dan", "sip:d@h", "", "", "Dan <sip:d@h>"},
      {"x", "", "x", "", "", "<x>"},
      {"<sip:u@h>>;p=1", "", "sip:u@h", "", "[p=1]", "<sip:u@h>;p=1"},
      // Quoted names: escapes, no closing quote, a bare URI or nothing after.
      {"\"Bob\" sip:b@h;p=1", "Bob", "sip:b@h", "", "[p=1]", "\"Bob\" <sip:b@h>;p=1"},
      {"\"Bob\"", "Bob", "", "", "", "\"Bob\" <>"},
      {"\"F\" ", "F", "", "", "", "\"F\" <>"},
      {"\"\"<sip:e@h>", "", "sip:e@h", "", "", "<sip:e@h>"},
      {"\"a\\", "a\\", "\"a\\", "", "", ""},
      {"\"a\\\"b", "a\"b", "\"a\\\"b", "", "", ""},
      {"\"\\\"", "\"", "\"\\\"", "", "", ""},
      {"\"x\\y\" <sip:q@h>;tag=9", "xy", "sip:q@h", "9", "", "\"xy\" <sip:q@h>;tag=9"},
      {"\"G\\\\\" <sip:g@h>", "G\\", "sip:g@h", "", "", "\"G\\\\\" <sip:g@h>"},
      {"  \"Ann\"   <sip:a@h> ; tag=7 ;x", "Ann", "sip:a@h", "7", "[x=]", "\"Ann\" <sip:a@h>;tag=7;x"},
      {"\"B\" <sip:b@h", "B", "sip:b@h", "", "", "\"B\" <sip:b@h>"},
      {"\"C\";p", "C", ";p", "", "", "\"C\" <;p>"},
      {"\"D\"sip:d@h", "D", "sip:d@h", "", "", "\"D\" <sip:d@h>"},
      // Tags: the last one holds; quoted, unclosed, without a value, cut
      // at a blank, in any letter case, after other parameters.
      {"<sip:t@h>;tag=a1;tag=b2", "", "sip:t@h", "b2", "", "<sip:t@h>;tag=b2"},
      {"<sip:t@h>;tag=\"q1\";p", "", "sip:t@h", "q1", "[p=]", "<sip:t@h>;tag=q1;p"},
      {"<sip:t@h>;tag=\"open", "", "sip:t@h", "\"open", "", "<sip:t@h>"},
      {"<sip:t@h>;tag", "", "sip:t@h", "", "", "<sip:t@h>"},
      {"<sip:t@h>;tag=", "", "sip:t@h", "", "", "<sip:t@h>"},
      {"<sip:t@h>;tag=ab cd;e=1", "", "sip:t@h", "ab", "[e=1]", "<sip:t@h>;tag=ab;e=1"},
      {"sip:t@h;Tag=Z9", "", "sip:t@h", "Z9", "", "<sip:t@h>;tag=Z9"},
      {"\"N\" <sip:t@h>;x=1;tag=k", "N", "sip:t@h", "k", "[x=1]", "\"N\" <sip:t@h>;tag=k;x=1"},
      {"N <sip:t@h> ; tag = k2 ", "N", "sip:t@h", "k2", "", "N <sip:t@h>;tag=k2"},
  };
  for (const split_row& r : rows) {
    name_addr n{str(r.text)};
    EXPECT_EQ(s(n.get_display_name()), r.display) << r.text;
    EXPECT_EQ(s(n.get_uri().to_text()), r.uri) << r.text;
    EXPECT_EQ(s(n.get_tag()), r.tag) << r.text;
    EXPECT_EQ(pairs(n.params()), r.params) << r.text;
    if (*r.to_text) {
      EXPECT_EQ(s(n.to_text()), r.to_text) << r.text;
    }
    EXPECT_EQ(s(n.get_text()), r.text) << r.text;  // unchanged: passed on exactly
  }
}

TEST(name_addr, display_name_quoting) {
  name_addr unquoted{str("Bob <sip:b@h>")};
  unquoted.set_tag(str("t"));
  EXPECT_EQ(s(unquoted.get_text()), "Bob <sip:b@h>;tag=t");
  name_addr fresh;
  fresh.set_uri(sip_uri(str("sip:x@h")));
  fresh.set_display_name(str("New"));
  EXPECT_EQ(s(fresh.get_text()), "\"New\" <sip:x@h>");
  // A display name can never break the header line.
  fresh.set_display_name(str("Evil\r\nInjected: 1"));
  EXPECT_EQ(s(fresh.to_text()), "\"EvilInjected: 1\" <sip:x@h>");
  EXPECT_EQ(s(quote_display_name(str("a\\b"), false)), "\"a\\\\b\"");
  EXPECT_EQ(s(quote_display_name(str("plain"), false)), "plain");
  // Quotes and backslashes escaped, control bytes other than tab dropped,
  // other bytes as they are.
  const struct {
    const char* name;
    bool force;
    const char* quoted;
  } rows[] = {
      {"plain", true, "\"plain\""},
      {"", false, "\"\""},
      {"a\"b", false, "\"a\\\"b\""},
      {"\x01x\x7F", false, "\"x\""},
      {"a\tb", false, "a\tb"},
      {"a\tb", true, "\"a\tb\""},
      {"\"", false, "\"\\\"\""},
      {"a\r\n\"b\\", false, "\"a\\\"b\\\\\""},
      {"\\\\", true, "\"\\\\\\\\\""},
      {"Alice Smith", false, "Alice Smith"},
      {"Alice Smith", true, "\"Alice Smith\""},
      {"x\x1F\"\x01", false, "\"x\\\"\""},
      {"\xC3\xA9t\xC3\xA9", false, "\"\xC3\xA9t\xC3\xA9\""},
  };
  for (const auto& r : rows) EXPECT_EQ(s(quote_display_name(str(r.name), r.force)), r.quoted) << r.name;
}

// A ">" left in the URI by an unterminated quoted name is escaped, wherever
// and however often it stands.
TEST(name_addr, greater_than_in_uri_escaped) {
  const struct {
    const char* text;
    const char* printed;
  } rows[] = {
      {"\"unterminated <sip:g@h>", "\"unterminated <sip:g@h>\" <\"unterminated <sip:g@h%3E>"},
      {"\"a <sip:x>y>z", "\"a <sip:x>y>z\" <\"a <sip:x%3Ey%3Ez>"},
      {"\"q>", "\"q>\" <\"q%3E>"},
      {"\">", "\">\" <\"%3E>"},
  };
  for (const auto& r : rows) EXPECT_EQ(s(name_addr(str(r.text)).to_text()), r.printed) << r.text;
}

// A packet's writer prints each address behind the text already in its
// buffer: the bytes are to_text's, received or changed.
TEST(name_addr, appended_text_is_to_text) {
  const char* const received[] = {
      "\"Alice \\\"A\\\" Smith\" <sip:alice@h>;tag=1",
      "Bob <sip:bob@h;transport=tcp>;expires=60",
      "<sip:e@h>;q=\"a b\";r=\"x\\\"y\"",
      "\"a <sip:x>y>z",
      "<>",
      "",
  };
  for (const char* text : received) {
    const name_addr n{str(text)};
    str out("X: ");
    n.append_text(out);
    EXPECT_EQ(s(out), "X: " + s(n.to_text())) << text;
  }
  name_addr changed{str("<sip:base@h>")};
  changed.set_display_name(str("a\"b\r\n"));
  changed.set_tag(str("not a token"));
  changed.add_param(str("p"), str("a b"));
  str out("X: ");
  changed.append_text(out);
  EXPECT_EQ(s(out), "X: \"a\\\"b\" <sip:base@h>;p=\"a b\"");
}

// The printed bytes, whether the name, the bracketed URI and the tag go in
// with one write or piece by piece (a URI holding ">", one too long for a
// single write); appended behind text already in a buffer or alone.
TEST(name_addr, printed_bytes_of_name_uri_and_tag) {
  const std::string long_user(70000, 'u');
  const struct {
    std::string text;
    std::string printed;
  } rows[] = {
      {"<sip:a@h>", "<sip:a@h>"},
      {"<sip:a@h>;tag=t1", "<sip:a@h>;tag=t1"},
      {"Al <sip:a@h>;tag=t1;x=1", "Al <sip:a@h>;tag=t1;x=1"},
      {"\"Al B\" <sip:a@h>;tag=t1", "\"Al B\" <sip:a@h>;tag=t1"},
      {"\"\x01\" <sip:a@h>;tag=t1", "<sip:a@h>;tag=t1"},
      {"<>;tag=t2", "<>;tag=t2"},
      {"\"N\" <>", "\"N\" <>"},
      {"<sip:a@h>;tag=\"a b\"", "<sip:a@h>"},
      {"\"q>\" <sip:a>b>;tag=t3", "\"q>\" <sip:a>;tag=t3;b"},
      {"\"q> <sip:a@h>;tag=t4", "\"q> <sip:a@h>;tag=t4\" <\"q%3E <sip:a@h%3E>;tag=t4"},
      {"Al <sip:" + long_user + "@h>;tag=t5", "Al <sip:" + long_user + "@h>;tag=t5"},
  };
  for (const auto& r : rows) {
    const name_addr n{str(r.text.data(), int(r.text.size()))};
    EXPECT_EQ(s(n.to_text()), r.printed) << r.text.substr(0, 40);
    str out("X: ");
    n.append_text(out);
    EXPECT_EQ(s(out), "X: " + r.printed) << r.text.substr(0, 40);
  }
}

TEST(name_addr, bare_and_angle_forms) {
  name_addr from_uri{sip_uri(str("sip:c@h"))};
  EXPECT_EQ(s(from_uri.get_text()), "sip:c@h");
  EXPECT_EQ(s(from_uri.to_text()), "<sip:c@h>");
  name_addr with_params{sip_uri(str("sip:c@h;transport=tcp"))};
  EXPECT_EQ(s(with_params.get_text()), "<sip:c@h;transport=tcp>");
  // Parameters: quoted in the full form, raw in the bare form.
  name_addr bare{str("sip:d@h")};
  bare.set_tag(str("1"));
  bare.add_param(str("x"), str("a b"));
  EXPECT_EQ(s(bare.get_text()), "sip:d@h;tag=1;x=a b");
  EXPECT_EQ(s(bare.to_text()), "<sip:d@h>;tag=1;x=\"a b\"");
}

TEST(name_addr, params_and_tag) {
  name_addr n{str("<sip:a@h>;tag=1;x=1")};
  EXPECT_EQ(s(n.get_param(str("tag"))), "");
  n.set_param(str("Tag"), str("2"));
  EXPECT_EQ(s(n.get_tag()), "2");
  n.set_param(str("X"), str("3"));
  n.add_param(str("x"), str("4"));
  EXPECT_EQ(pairs(n.params()), "[x=3][x=4]");
  // In-place URI changes show in to_text.
  n.uri().set_user(str("b"));
  EXPECT_EQ(s(n.to_text()), "<sip:b@h>;tag=2;x=3;x=4");
  n.clear_params();
  EXPECT_EQ(pairs(n.params()), "");
  // A new text keeps the tag and parameters held before.
  n.add_param(str("keep"), str("1"));
  n.assign(str("<sip:c@h>;y=2"));
  EXPECT_EQ(s(n.get_tag()), "2");
  EXPECT_EQ(pairs(n.params()), "[keep=1][y=2]");
}

TEST(name_addr, empty) {
  name_addr a{str("")};
  EXPECT_TRUE(a.is_empty());
  name_addr b;
  EXPECT_TRUE(b.is_empty());
  EXPECT_EQ(s(b.to_text()), "<>");
  name_addr c{str("<sip:x@h>;tag=1")};
  c.clear();
  EXPECT_TRUE(c.is_empty());
  EXPECT_EQ(s(c.get_tag()), "");
}

// to_text shows every change of a part: each row prints the value first,
// changes it, and prints it again; a copy made after the first print is
// changed the same way.
struct change_row {
  const char* what;
  void (*change)(name_addr&);
  const char* after;
};

TEST(name_addr, printed_form_follows_every_change) {
  const char* start = "\"Al\" <sip:al@h>;tag=1;x=2";
  const change_row rows[] = {
      {"assign", [](name_addr& n) { n.assign(str("<sip:bo@h>")); }, "<sip:bo@h>;tag=1;x=2"},
      {"clear", [](name_addr& n) { n.clear(); }, "<>"},
      {"set_display_name", [](name_addr& n) { n.set_display_name(str("Bo B")); }, "\"Bo B\" <sip:al@h>;tag=1;x=2"},
      {"uri in place", [](name_addr& n) { n.uri().set_user(str("cy")); }, "\"Al\" <sip:cy@h>;tag=1;x=2"},
      {"uri param in place", [](name_addr& n) { n.uri().set_param(str("transport"), str("tcp")); },
       "\"Al\" <sip:al@h;transport=tcp>;tag=1;x=2"},
      {"set_uri", [](name_addr& n) { n.set_uri(sip_uri(str("sip:dd@k"))); }, "\"Al\" <sip:dd@k>;tag=1;x=2"},
      {"set_tag", [](name_addr& n) { n.set_tag(str("9")); }, "\"Al\" <sip:al@h>;tag=9;x=2"},
      {"set_tag empty", [](name_addr& n) { n.set_tag(str()); }, "\"Al\" <sip:al@h>;x=2"},
      {"set_param tag", [](name_addr& n) { n.set_param(str("tag"), str("7")); }, "\"Al\" <sip:al@h>;tag=7;x=2"},
      {"set_param", [](name_addr& n) { n.set_param(str("x"), str("a b")); }, "\"Al\" <sip:al@h>;tag=1;x=\"a b\""},
      {"add_param", [](name_addr& n) { n.add_param(str("lr"), str()); }, "\"Al\" <sip:al@h>;tag=1;x=2;lr"},
      {"add_param tag", [](name_addr& n) { n.add_param(str("TAG"), str("5")); }, "\"Al\" <sip:al@h>;tag=5;x=2"},
      {"clear_params", [](name_addr& n) { n.clear_params(); }, "\"Al\" <sip:al@h>;tag=1"},
      {"copy assigned over", [](name_addr& n) { n = name_addr(str("<sip:ee@h>")); }, "<sip:ee@h>"},
      {"reads only", [](name_addr& n) {
         (void)n.get_uri();
         (void)n.get_tag();
         (void)n.get_param(str("x"));
         (void)n.get_text();
       },
       "\"Al\" <sip:al@h>;tag=1;x=2"},
  };
  for (const change_row& row : rows) {
    SCOPED_TRACE(row.what);
    name_addr n{str(start)};
    EXPECT_EQ(s(n.to_text()), "\"Al\" <sip:al@h>;tag=1;x=2");
    name_addr copy = n;
    row.change(n);
    EXPECT_EQ(s(n.to_text()), row.after);
    EXPECT_EQ(s(n.to_text()), row.after);
    row.change(copy);
    EXPECT_EQ(s(copy.to_text()), row.after);
  }
  // The printed form handed out is a value of its own: changing it leaves
  // the next answer alone.
  name_addr n{str(start)};
  str printed = n.to_text();
  printed.append_cstr(";junk");
  EXPECT_EQ(s(n.to_text()), "\"Al\" <sip:al@h>;tag=1;x=2");
  // A copy is a value of its own: a change of the original does not show
  // in it.
  name_addr fresh{str("<sip:ff@h>")};
  name_addr fresh_copy = fresh;
  fresh.set_tag(str("3"));
  EXPECT_EQ(s(fresh_copy.to_text()), "<sip:ff@h>");
  EXPECT_EQ(s(fresh.to_text()), "<sip:ff@h>;tag=3");
}

}  // namespace

// The name and URI alone print as a new address of that name and URI does:
// the name always quoted, no tag, no parameters.
TEST(name_addr, name_and_uri_text_is_a_new_address_of_both) {
  const char* const received[] = {
      "\"Alice \\\"A\\\" Smith\" <sip:alice@h>;tag=1",
      "Bob <sip:bob@h;transport=tcp>;expires=60;tag=x",
      "<sip:e@h>;q=\"a b\"",
      "sip:bare@h;tag=2",
      "\"a <sip:x>y>z",
      "\"\x01\x02\" <sip:c@h>",
      "<>",
      "",
  };
  for (const char* text : received) {
    const name_addr n{str(text)};
    name_addr plain;
    plain.set_display_name(n.get_display_name());
    plain.set_uri(n.get_uri());
    EXPECT_EQ(s(n.name_and_uri_text()), s(plain.to_text())) << text;
  }
}

// Whether the tag is a token, asked again after each way the tag changes:
// the answer follows the tag, and only a token tag is written.
TEST(name_addr, tag_token_follows_the_tag) {
  name_addr n{str("<sip:a@h>;tag=t1")};
  EXPECT_TRUE(n.tag_is_token());
  n.set_tag(str("not a token"));
  EXPECT_FALSE(n.tag_is_token());
  EXPECT_EQ(s(n.to_text()), "<sip:a@h>");
  n.set_param(str("tag"), str("t2"));
  EXPECT_TRUE(n.tag_is_token());
  EXPECT_EQ(s(n.to_text()), "<sip:a@h>;tag=t2");
  n.add_param(str("TAG"), str("a\"b"));
  EXPECT_FALSE(n.tag_is_token());
  n.assign(str("<sip:b@h>;tag=t3"));
  EXPECT_TRUE(n.tag_is_token());
  EXPECT_EQ(s(n.to_text()), "<sip:b@h>;tag=t3");
  n.assign(str("<sip:b@h>;tag=\"x y\""));
  EXPECT_FALSE(n.tag_is_token());
  n.clear();
  EXPECT_TRUE(n.tag_is_token());
  const name_addr copy = name_addr(str("<sip:c@h>;tag=\"q r\""));
  EXPECT_FALSE(copy.tag_is_token());
  const name_addr second = copy;
  EXPECT_FALSE(second.tag_is_token());
}

// The answer the parse gives as it reads the tag agrees with the tag's
// bytes, the first of them included, however the value ends.
TEST(name_addr, tag_token_as_parsed) {
  struct row {
    const char* text;
    const char* tag;
    bool token;
  };
  const row rows[] = {
      {"<sip:a@h>;tag=abc", "abc", true},
      {"<sip:a@h>;tag==x", "=x", false},          // the first byte is no token byte
      {"<sip:a@h>;tag=,x;y=1", ",x", false},
      {"<sip:a@h>;tag=ab cd", "ab", true},        // the value ends at the blank
      {"<sip:a@h>;tag=ab;x=1", "ab", true},
      {"<sip:a@h>;tag=\"open", "\"open", false},  // no closing quote: the raw text
      {"<sip:a@h>;tag=\"q\"", "q", true},         // a quoted value is asked anew
      {"sip:a@h;tag=9z", "9z", true},
  };
  for (const row& r : rows) {
    const name_addr n{str(r.text)};
    EXPECT_EQ(n.tag_is_token(), r.token) << r.text;
    EXPECT_EQ(s(n.get_tag()), r.tag) << r.text;
  }
}

// A parsed tag that was never read is kept across a new text as one that
// was read is; a value moved from reads as empty; the URI's bytes are asked
// without building it; a text too long for places in it reads the same.
TEST(name_addr, parts_kept_across_new_text_move_and_length) {
  name_addr n{str("\"Al\" <sip:al@h>;tag=t1")};
  EXPECT_TRUE(n.tag_is_token());
  n.assign(str("<sip:bo@h>"));
  EXPECT_EQ(s(n.get_tag()), "t1");
  EXPECT_EQ(s(n.to_text()), "<sip:bo@h>;tag=t1");

  name_addr from{str("\"Al\" <sip:al@h>;tag=t2;x=1")};
  EXPECT_EQ(s(from.to_text()), "\"Al\" <sip:al@h>;tag=t2;x=1");
  name_addr to = std::move(from);
  EXPECT_EQ(s(to.to_text()), "\"Al\" <sip:al@h>;tag=t2;x=1");
  EXPECT_EQ(s(to.get_uri().get_user()), "al");
  name_addr assigned;
  assigned = std::move(to);
  EXPECT_EQ(s(assigned.get_display_name()), "Al");
  for (const name_addr* moved : {&from, &to}) {
    EXPECT_EQ(s(moved->get_tag()), "");
    EXPECT_EQ(s(moved->get_display_name()), "");
    EXPECT_TRUE(moved->is_empty());
    EXPECT_FALSE(moved->uri_text_contains('s'));
  }

  const name_addr garbled{str("\"a <sip:x>y>z")};
  EXPECT_TRUE(garbled.uri_text_contains('>'));
  EXPECT_EQ(garbled.uri_text_contains('>'), garbled.get_uri().text().contains_char('>'));
  const name_addr plain{str("<sip:x@h>")};
  EXPECT_FALSE(plain.uri_text_contains('>'));
  EXPECT_TRUE(plain.uri_text_contains('@'));

  const std::string user(70000, 'u');
  const std::string text = "\"Long\" <sip:" + user + "@h>;tag=t3;x=\"a b\"";
  const name_addr big{str(text.c_str())};
  EXPECT_EQ(s(big.get_display_name()), "Long");
  EXPECT_EQ(s(big.get_tag()), "t3");
  EXPECT_TRUE(big.tag_is_token());
  EXPECT_EQ(s(big.get_uri().get_user()), user);
  EXPECT_EQ(pairs(big.params()), "[x=a b]");
  EXPECT_EQ(s(big.to_text()), text);
}

namespace {

// A value keeps its URI through copies, assignments and moves, whether
// the URI was only ever a place in the text or was built and changed: each
// side prints and reads its own URI afterwards.
TEST(name_addr, uri_kept_through_copy_and_assignment) {
  auto parsed = [] { return name_addr{str("Al <sip:al@h>;tag=t1")}; };
  auto built = [] {
    name_addr n{str("Bo <sip:bo@h>;tag=t2")};
    n.uri().set_user(str("cy"));
    return n;
  };
  auto from_uri = [] { return name_addr{sip_uri(str("sip:dd@k"))}; };
  const struct {
    const char* what;
    name_addr (*make)();
    const char* printed;
    const char* user;
  } kinds[] = {
      {"parsed", +parsed, "Al <sip:al@h>;tag=t1", "al"},
      {"built", +built, "Bo <sip:cy@h>;tag=t2", "cy"},
      {"from a URI", +from_uri, "<sip:dd@k>", "dd"},
      {"empty", [] { return name_addr(); }, "<>", ""},
  };
  for (const auto& source : kinds) {
    for (const auto& target : kinds) {
      SCOPED_TRACE(std::string(source.what) + " over " + target.what);
      const name_addr original = source.make();
      name_addr assigned = target.make();
      assigned = original;
      EXPECT_EQ(s(assigned.to_text()), source.printed);
      EXPECT_EQ(s(assigned.get_uri().get_user()), source.user);
      assigned.uri().set_user(str("zz"));
      EXPECT_EQ(s(original.get_uri().get_user()), source.user);
      EXPECT_EQ(s(original.to_text()), source.printed);

      name_addr moved_into = target.make();
      name_addr moved = source.make();
      moved_into = std::move(moved);
      EXPECT_EQ(s(moved_into.to_text()), source.printed);
      EXPECT_EQ(s(moved_into.get_uri().get_user()), source.user);
    }
    const name_addr original = source.make();
    const name_addr copy = original;  // NOLINT(performance-unnecessary-copy-initialization)
    EXPECT_EQ(s(copy.to_text()), source.printed);
    EXPECT_EQ(s(copy.get_uri().get_user()), source.user);
  }
}

}  // namespace
