#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "net/sip/uri.h"

#include "core/codec.h"

namespace {

std::string s(const str& v) { return std::string(v.data(), v.length()); }

std::string pairs(const pair_list& l) {
  std::string out;
  for (const auto& [n, v] : l.items) out += "[" + s(n) + "=" + s(v) + "]";
  return out;
}

struct parse_row {
  const char* text;
  const char* scheme;
  const char* user;
  const char* password;
  const char* host;
  const char* port;
  const char* params;
  const char* headers;
};

TEST(sip_uri, parse_table) {
  const parse_row rows[] = {
      {"sip:alice@example.com", "sip", "alice", "", "example.com", "", "", ""},
      {"  sips:bob:secret@Example.COM:5061;transport=tls;lr?subject=hi&x  ", "sips", "bob", "secret", "Example.COM",
       "5061", "[transport=tls][lr=]", "[subject=hi][x=]"},
      {"sip:[2001:db8::1]:5070;maddr=[::1]", "sip", "", "", "[2001:db8::1]", "5070", "[maddr=[::1]]", ""},
      {"sip:[2001:db8::1]", "sip", "", "", "[2001:db8::1]", "", "", ""},
      {"host:5060", "", "", "", "host", "5060", "", ""},  // a number after ":" is a port
      {"sip:1234", "", "", "", "sip", "1234", "", ""},
      {"tel:+4930", "tel", "", "", "+4930", "", "", ""},
      {"tel:911", "tel", "", "", "911", "", "", ""},  // a short number is no port
      // Letters and ":" are a scheme; one other than sip, sips and tel
      // keeps the rest opaque.
      {"alice:pw@host", "alice", "", "", "", "", "", ""},
      {"sip:a%3Ab@host", "sip", "a:b", "", "host", "", "", ""},  // escaped colon does not split
      {"sip:ab%@host", "sip", "ab%", "", "host", "", "", ""},    // "%" at the end stays
      {"sip:%41lice@host", "sip", "Alice", "", "host", "", "", ""},
      {"SiP:Bob:pw@h", "SiP", "Bob", "pw", "h", "", "", ""},          // the scheme in any case
      {"sip:a%3A:pw@h", "sip", "a:", "pw", "h", "", "", ""},          // an escape before the colon
      {"sip:a%:b:pw@h", "sip", "a\x0b", "pw", "h", "", "", ""},      // a "%" hides the colon after it
      {"sip:u@a.b.example.com:5;x=1", "sip", "u", "", "a.b.example.com", "5", "[x=1]", ""},
      {"sip:u@abcdefgh", "sip", "u", "", "abcdefgh", "", "", ""},
      {"sip:u@h;;a;=b;c=d%20e", "sip", "u", "", "h", "", "[a=][c=d e]", ""},
      {"sip:u@h:5060abc;x=1", "sip", "u", "", "h", "5060", "", ""},  // the rest after the port is ignored
      {"sip:u@h?a=1&&b=%41", "sip", "u", "", "h", "", "", "[a=1][b=A]"},
      {"@host", "", "", "", "host", "", "", ""},
      {"sip:", "sip", "", "", "", "", "", ""},
      {"", "", "", "", "", "", "", ""},
      {"sip:alice@", "sip", "alice", "", "", "", "", ""},
      {"sip:u@h;transport={x-pre-trans}", "sip", "u", "", "h", "", "[transport={x-pre-trans}]", ""},
      // Our own contact before the sending layer fills it in keeps every part.
      {"sip:{x-pre-adr}:{x-pre-port};transport={x-pre-trans}", "sip", "", "", "{x-pre-adr}", "{x-pre-port}",
       "[transport={x-pre-trans}]", ""},
      {"sip:1000@{x-pre-adr}:{x-pre-port}", "sip", "1000", "", "{x-pre-adr}", "{x-pre-port}", "", ""},
      {"sip:u@h:{x-pre-port", "sip", "u", "", "h", "", "", ""},  // an unclosed placeholder is no port
      {"plainword", "", "", "", "plainword", "", "", ""},
      {"sip:%", "sip", "", "", "%", "", "", ""},
      {"sip:%4", "sip", "", "", "%4", "", "", ""},
  };
  for (const parse_row& r : rows) {
    sip_uri u{str(r.text)};
    EXPECT_EQ(s(u.get_scheme()), r.scheme) << r.text;
    EXPECT_EQ(s(u.get_user()), r.user) << r.text;
    EXPECT_EQ(s(u.get_password()), r.password) << r.text;
    EXPECT_EQ(s(u.get_host_raw()), r.host) << r.text;
    EXPECT_EQ(s(u.get_port()), r.port) << r.text;
    EXPECT_EQ(pairs(u.params()), r.params) << r.text;
    EXPECT_EQ(pairs(u.headers()), r.headers) << r.text;
  }
}

// The parts of a parse are read from the text where they stand, or held as
// texts of their own in a text too long for those places: either way they
// read the same, survive a copy whose source changes, and print.
TEST(sip_uri, parts_of_short_and_long_texts) {
  const std::string long_value(70000, 'v');
  const std::string texts[] = {"sip:alice:pw@Example.com:5070;x=1", "sip:alice:pw@Example.com:5070;x=" + long_value};
  for (const std::string& text : texts) {
    sip_uri u{str(text.c_str())};
    EXPECT_EQ(s(u.get_user_or_number()), "alice") << text.size();
    EXPECT_EQ(s(u.get_password()), "pw") << text.size();
    EXPECT_EQ(s(u.get_host()), "example.com") << text.size();
    EXPECT_EQ(s(u.get_host_port()), "Example.com:5070") << text.size();
    const sip_uri copy = u;
    u.assign(str("tel:+4930"));
    EXPECT_EQ(s(u.get_user_or_number()), "+4930") << text.size();
    EXPECT_EQ(s(copy.get_user()), "alice") << text.size();
    EXPECT_EQ(s(copy.get_port()), "5070") << text.size();
    sip_uri changed = copy;
    changed.set_user(str("bob"));
    EXPECT_EQ(s(changed.to_text()), "sip:bob:pw@Example.com:5070;x=" + text.substr(text.find("x=") + 2)) << text.size();
    EXPECT_TRUE(changed != copy);
    changed.set_user(str("alice"));
    EXPECT_TRUE(changed == copy);
  }
}

TEST(sip_uri, user_or_number_and_host) {
  EXPECT_EQ(s(sip_uri(str("tel:+4930")).get_user_or_number()), "+4930");
  EXPECT_EQ(s(sip_uri(str("TEL:+4930")).get_user_or_number()), "");  // only exactly "tel"
  EXPECT_EQ(s(sip_uri(str("sip:123@h")).get_user_or_number()), "123");
  EXPECT_EQ(s(sip_uri(str("sip:u@PBX.Example.COM")).get_host()), "pbx.example.com");
  EXPECT_EQ(s(sip_uri(str("sip:u@h:5080")).get_host_port()), "h:5080");
  EXPECT_EQ(s(sip_uri(str("sip:u@h")).get_host_port()), "h");
}

TEST(sip_uri, unchanged_uri_prints_as_received) {
  const char* texts[] = {"  sip:%61lice@h;X=%7e  ", "SIP:U@H;lr", "<not a uri>"};
  for (const char* text : texts) {
    sip_uri u{str(text)};
    EXPECT_EQ(s(u.to_text()), text);  // never looked into: exactly as assigned
    u.get_host();
    EXPECT_EQ(s(u.to_text()), s(str(text).trim(str(" \t\r\n"))));  // after a parse: trimmed
  }
}

TEST(sip_uri, changed_uri_prints_normal_form) {
  struct row {
    const char* text;
    const char* printed;
  } rows[] = {
      {"sip:a%3ab@h", "sip:a%3Ab@h;p=1"},             // escapes in upper-case hex
      {"sip:%41lice@h", "sip:Alice@h;p=1"},           // an escaped letter prints plain
      {"sip:u@h;lr;x=y?h1=v&h2", "sip:u@h;lr;x=y;p=1?h1=v&h2"},
      {"sip:u:p w@h", "sip:u:p%20w@h;p=1"},
      {"sip:u@h;a=b c", "sip:u@h;a=b%20c;p=1"},
      {"sip:u@", "sip:u@"},                           // no host: no port, parameters or headers
  };
  for (const auto& r : rows) {
    sip_uri u{str(r.text)};
    u.set_param(str("p"), str("1"));
    // The text the URI holds is printed from the parts as to_text prints it.
    EXPECT_EQ(s(u.text()), r.printed) << r.text;
    EXPECT_EQ(s(u.to_text()), r.printed) << r.text;
    EXPECT_EQ(u.to_text().bytes(), u.text().bytes()) << r.text;
  }
}

// Setting the user it already has: a received text still prints in the
// normal form (as after any setter), a printed one stays the same value.
TEST(sip_uri, same_user_set_again) {
  struct row {
    const char* text;
    const char* user;
    const char* printed;
  } rows[] = {
      {"sip:%61lice@h;X=%7e", "alice", "sip:alice@h;X=~"},  // received: printed again
      {"sip:bob@h:5070;lr", "bob", "sip:bob@h:5070;lr"},
      {"sip:bob@h", "carol", "sip:carol@h"},                // another user
      {"sip:h", "", "sip:h"},
      {"isbn:2983792873", "", "isbn:"},                      // given a user: no longer opaque
      {"isbn:2983792873", "x", "isbn:x@"},
  };
  for (const auto& r : rows) {
    sip_uri u{str(r.text)};
    u.set_user(str(r.user));
    EXPECT_EQ(s(u.to_text()), r.printed) << r.text;
    // Printed from its parts now: the same user again changes nothing.
    const str printed = u.to_text();
    u.set_user(str(r.user));
    const str again = u.to_text();
    EXPECT_EQ(s(again), r.printed) << r.text;
    if (!printed.is_empty()) {
        EXPECT_EQ(again.bytes(), printed.bytes()) << r.text;
    }
    // Another user after that is printed again.
    u.set_user(str("zed"));
    EXPECT_EQ(s(u.get_user()), "zed") << r.text;
    EXPECT_NE(s(u.to_text()), r.printed) << r.text;
  }
  // Built from parts: printed once, then kept while the user stays.
  sip_uri built(str("sip"), str("u"), str("{x-pre-adr}"), str("{x-pre-port}"));
  const str first = built.to_text();
  built.set_user(str("u"));
  EXPECT_EQ(built.to_text().bytes(), first.bytes());
  EXPECT_EQ(s(built.to_text()), "sip:u@{x-pre-adr}:{x-pre-port}");
  // The same contact read from its text and given a user prints its port
  // and parameters still.
  sip_uri reread{str("sip:{x-pre-adr}:{x-pre-port};transport={x-pre-trans}")};
  reread.set_user(str("1000"));
  EXPECT_EQ(s(reread.to_text()), "sip:1000@{x-pre-adr}:{x-pre-port};transport={x-pre-trans}");
}

TEST(sip_uri, setters_and_placeholders) {
  sip_uri u(str("sip"), str("{x-pre-user}x y"), str("{x-pre-adr}"), str("{x-pre-port}"));
  u.set_param(str("transport"), str("{x-pre-trans}"));
  u.set_header(str("h"), str("{x-pre-adr"));
  EXPECT_EQ(s(u.to_text()), "sip:{x-pre-user}x%20y@{x-pre-adr}:{x-pre-port};transport={x-pre-trans}?h={x-pre-adr");
  sip_uri v{str("sip:u@h;x=1;X=2")};
  EXPECT_EQ(s(v.get_param(str("x"))), "1");
  v.set_param(str("X"), str("3"));
  EXPECT_EQ(s(v.to_text()), "sip:u@h;x=3;X=2");
  EXPECT_TRUE(v.has_param(str("x")));
  EXPECT_FALSE(v.has_param(str("y")));
  EXPECT_EQ(v.param_count(), 2);
  v.clear_headers();
  v.clear();
  EXPECT_TRUE(v.is_empty());
  sip_uri empty;
  EXPECT_TRUE(empty.is_empty());
}

TEST(sip_uri, comparison_table) {
  struct row {
    const char* a;
    const char* b;
    bool equal;
  } rows[] = {
      {"sip:alice@example.com", "sip:alice@example.com", true},
      {"sip:alice@example.com;user=phone", "sip:alice@example.com", false},
      {"sip:alice@example.com", "sip:alice@example.com;user=phone", false},
      {"sip:alice@example.com;transport=tcp", "sip:alice@example.com", true},
      {"sip:alice@EXAMPLE.com", "sip:alice@example.COM", true},  // RFC 3261 19.1.4: host without case
      {"SIP:alice@example.com", "sip:alice@example.com", true},  // and scheme
      {"sip:Alice@example.com", "sip:alice@example.com", false},  // user with case
      {"sip:alice@example.com", "sip:alice@example.com:5060", false},
      {"sip:a%6cice@h", "sip:alice@h", true},  // compared decoded
      {"sip:u@h;ttl=1", "sip:u@h", false},
      {"sip:u@h;method=INVITE", "sip:u@h;method=BYE", false},
      {"sip:u@h;maddr=x", "sip:u@h", false},
      {"sip:u@h?a=1", "sip:u@h", false},
      {"sip:u@h?a=1", "sip:u@h?a=2", false},
      {"sip:u@h?a=1", "sip:u@h?A=1", true},
      {"sip:u:p@h", "sip:u@h", false},
      {"tel:+1", "tel:+1", true},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(sip_uri(str(r.a)) == sip_uri(str(r.b)), r.equal) << r.a << " vs " << r.b;
    EXPECT_EQ(sip_uri(str(r.b)) != sip_uri(str(r.a)), !r.equal) << r.b << " vs " << r.a;
  }
}

TEST(uri_escape, classes_and_decoding) {
  EXPECT_EQ(s(uri_escape(str("a b;c"), uri_param_chars)), "a%20b%3Bc");
  EXPECT_EQ(s(uri_escape(str("a;b?c/"), uri_user_chars)), "a;b?c/");
  EXPECT_EQ(s(uri_escape(str("\xff"), uri_header_chars)), "%FF");
  EXPECT_EQ(s(uri_escape(str("{x-pre-adr}{y}"), uri_param_chars)), "{x-pre-adr}%7By%7D");
  // A URI's escapes: a non-digit counts as 0.
  const str t = url_decode_form(str("%41%zz%4"), {.plus_is_blank = false, .form_lines = false,
                                                  .invalid = url_decoding::non_digit_is_0});
  EXPECT_EQ(s(t), std::string("A") + std::string(1, '\0') + "%4");
  EXPECT_EQ(hex_pair_value('f', 'F'), 255);
  EXPECT_EQ(hex_pair_value('g', '1'), 1);
}

// RFC 3261 schemes: letters, digits, "+", "-" and "." after a first letter;
// an absolute URI of any scheme but sip, sips and tel is a scheme and an
// opaque rest, never a host and port.
TEST(sip_uri, schemes_and_opaque_rests) {
  struct row {
    const char* text;
    const char* scheme;
    const char* opaque;
    const char* host;
    const char* port;
  };
  const row rows[] = {
      {"soap.beep://192.0.2.103:3002", "soap.beep", "//192.0.2.103:3002", "", ""},
      {"h323:user@example.com", "h323", "user@example.com", "", ""},
      {"http://www.example.com", "http", "//www.example.com", "", ""},
      {"isbn:2983792873", "isbn", "2983792873", "", ""},  // no port has ten digits
      {"nobodyKnowsThisScheme:totallyopaquecontent", "nobodyKnowsThisScheme", "totallyopaquecontent", "", ""},
      {"name:John_Smith", "name", "John_Smith", "", ""},
      {"urn:service:sos", "urn", "service:sos", "", ""},
      {"a+b-c.d:rest;x=1?y", "a+b-c.d", "rest;x=1?y", "", ""},
      {"SIPS:alice@example.com:5061", "SIPS", "", "example.com", "5061"},
      {"tel:+4930;phone-context=x", "tel", "", "+4930", ""},
      {"sip:1234", "", "", "sip", "1234"},                   // a port after a name
      {"h323:65535", "", "", "h323", "65535"},               // the largest port
      {"h323:65536", "h323", "65536", "", ""},               // no port
      {"host.example.com:5060", "", "", "host.example.com", "5060"},
      {"1abc:5", "", "", "1abc", "5"},                       // a scheme begins with a letter
      {"+49:30", "", "", "+49", "30"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    sip_uri u{str(r.text)};
    EXPECT_EQ(s(u.get_scheme()), r.scheme);
    EXPECT_EQ(s(u.get_opaque()), r.opaque);
    EXPECT_EQ(s(u.get_host_raw()), r.host);
    EXPECT_EQ(s(u.get_port()), r.port);
    if (*r.opaque) {
      EXPECT_EQ(s(u.get_user()), "");
      EXPECT_EQ(u.param_count(), 0);
    }
    // Unchanged it prints as received; changed it prints the same parts.
    EXPECT_EQ(s(u.to_text()), r.text);
    sip_uri copy = u;
    copy.set_scheme(copy.get_scheme());
    EXPECT_EQ(s(copy.to_text()), r.text);
    EXPECT_TRUE(copy == u);
  }
  EXPECT_FALSE(sip_uri(str("http://a")) == sip_uri(str("http://b")));
  sip_uri given_parts{str("http://a")};
  given_parts.set_host(str("h"));
  EXPECT_EQ(s(given_parts.to_text()), "http:h");
}

}  // namespace

// Parts set one after another on a received URI (with an escaped user and
// password) keep the others as they were; a part set from the URI's own
// answer, a copy changed apart, and a URI moved from, which reads empty.
TEST(sip_uri, parts_set_in_turn_copied_and_moved) {
  sip_uri u{str("sip:%61l:p%77@Host.example:5070;lr?h=1")};
  EXPECT_EQ(s(u.get_user()), "al");
  EXPECT_EQ(s(u.get_password()), "pw");
  const sip_uri before = u;
  u.set_host(str("other.example"));
  EXPECT_EQ(s(u.get_user()), "al");
  EXPECT_EQ(s(u.get_password()), "pw");
  EXPECT_EQ(s(u.get_port()), "5070");
  u.set_port(str(""));
  u.set_scheme(str("sips"));
  str longer = u.get_user();
  longer.append_cstr("ice");
  u.set_user(longer);
  EXPECT_EQ(s(u.to_text()), "sips:alice:pw@other.example;lr?h=1");
  u.set_user(u.get_user());
  u.set_host(u.get_host_raw());
  EXPECT_EQ(s(u.to_text()), "sips:alice:pw@other.example;lr?h=1");
  EXPECT_EQ(s(before.get_host_port()), "Host.example:5070");
  EXPECT_EQ(s(before.get_scheme()), "sip");
  EXPECT_TRUE(before != u);

  sip_uri moved = std::move(u);
  EXPECT_EQ(s(moved.get_user()), "alice");
  sip_uri assigned;
  assigned = std::move(moved);
  EXPECT_EQ(s(assigned.to_text()), "sips:alice:pw@other.example;lr?h=1");
  for (const sip_uri* gone : {&u, &moved}) {
    EXPECT_EQ(s(gone->get_user_or_number()), "");
    EXPECT_EQ(s(gone->get_host_port()), "");
    EXPECT_EQ(s(gone->get_scheme()), "");
  }
}

