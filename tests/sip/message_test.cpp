// The SIP message record and its parser.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "net/framing.h"
#include "sip/message.h"
#include "sip_test_util.h"

namespace {

using ::std::string;

string s(const str& v) { return std_of(v); }

sip_message parse(const string& text) { return sip_message(str_of(text)); }

TEST(sip_message, header_access) {
  sip_message m = parse(
      "INVITE sip:b@h SIP/2.0\r\nCall-ID: abc\r\nx-foo: 1\r\nX-FOO: 2\r\nSubject: a\r\ns: b\r\nSUBJECT: c\r\n"
      "Allow: INVITE,,BYE\r\nSupported: INVITE, BYE\r\n\r\n");
  EXPECT_EQ(s(m.get_header(str("Call-Id"), str("i"))), "");  // lives in call_id
  EXPECT_EQ(s(m.header_text(str("call-id"))), "abc");
  EXPECT_EQ(s(m.get_header(str("X-Foo"), str())), "1");
  m.replace_header(str("Subject"), str("s"), str("new"));
  EXPECT_EQ(m.get_header_values(str("subject"), str("s"), false, ',').size(), 1u);
  EXPECT_EQ(s(m.headers.back().first), "Subject");
  EXPECT_EQ(s(m.headers.back().second), "new");
  auto allow = m.get_header_values(str("Allow"), str(), true, ',');
  ASSERT_EQ(allow.size(), 2u);
  EXPECT_EQ(s(allow[0]), "INVITE");
  EXPECT_EQ(s(allow[1]), "BYE");
  auto supported = m.get_header_values(str("Supported"), str(), true, ',');
  ASSERT_EQ(supported.size(), 2u);
  EXPECT_EQ(s(supported[1]), " BYE");  // fields are not trimmed
  m.remove_header(str("x-foo"), str());
  EXPECT_EQ(s(m.get_header(str("X-Foo"), str())), "");
  m.add_header(str("X-New"), str("v"));
  m.set_header(str("x-new"), str("w"));
  EXPECT_EQ(s(m.get_header(str("X-NEW"), str())), "w");
}

TEST(sip_message, header_text_of_typed_fields) {
  sip_message m = parse(
      "INVITE sip:b@h SIP/2.0\r\nFrom: <sip:a@h>;tag=1\r\nt: sip:b@h\r\nCSeq: 12 INVITE\r\n"
      "Content-Type: text/plain\r\nExpires: 30\r\nMax-Forwards: 5\r\nContact: <sip:c@h>\r\nRoute: <sip:r>\r\n\r\n");
  EXPECT_EQ(s(m.header_text(str("f"))), "<sip:a@h>;tag=1");
  EXPECT_EQ(s(m.header_text(str("TO"))), "sip:b@h");
  EXPECT_EQ(s(m.header_text(str("cseq"))), "12 INVITE");
  EXPECT_EQ(s(m.header_text(str("c"))), "text/plain");
  EXPECT_EQ(s(m.header_text(str("Expires"))), "30");
  EXPECT_EQ(s(m.header_text(str("Max-Forwards"))), "5");
  EXPECT_EQ(s(m.header_text(str("Contact"))), "");
  EXPECT_EQ(s(m.header_text(str("Route"))), "");
  EXPECT_EQ(s(m.header_text(str("Content-Length"))), "");
}

TEST(sip_message, make_response_and_request) {
  sip_message req = parse(
      "INVITE sip:b@h SIP/2.0\r\nVia: SIP/2.0/UDP a;branch=z9hG4bK1\r\nVia: SIP/2.0/UDP b;branch=z9hG4bK2\r\n"
      "Record-Route: <sip:rr1;lr>,<sip:rr2;lr>\r\nRoute: <sip:r>\r\nContact: <sip:c@h>\r\nCall-ID: cid\r\n"
      "CSeq: 5 INVITE\r\nSubject: x\r\nFrom: <sip:a@h>;tag=9\r\nTo: <sip:b@h>\r\n\r\n");
  req.connection = str("udp:0");
  req.port = 7;
  req.domain = 3;
  sip_message r = sip_message::make_response(180, str("Ringing"), req);
  EXPECT_FALSE(r.is_request);
  EXPECT_EQ(s(r.method), "SIP/2.0");
  EXPECT_EQ(r.status, 180);
  ASSERT_EQ(r.via.size(), 2u);
  EXPECT_EQ(s(r.via[1]), "SIP/2.0/UDP b;branch=z9hG4bK2");
  EXPECT_EQ(r.record_route.size(), 2u);
  EXPECT_EQ(s(r.call_id), "cid");
  EXPECT_EQ(r.cseq, 5u);
  EXPECT_TRUE(r.contact.empty());
  EXPECT_TRUE(r.route.empty());
  EXPECT_TRUE(r.headers.empty());
  EXPECT_EQ(s(r.connection), "udp:0");
  EXPECT_EQ(r.port, 7);
  EXPECT_EQ(r.domain, 3);
  EXPECT_EQ(s(r.from.get_tag()), "9");

  sip_message ack = sip_message::make_request(str("ACK"), req.from, req.to, str("cid"), str());
  EXPECT_TRUE(ack.is_request);
  EXPECT_EQ(s(ack.cseq_method), "ACK");
  EXPECT_EQ(ack.max_forwards, 70);
  EXPECT_EQ(ack.port, -1);
  EXPECT_EQ(s(sip_message::make_request(str("ACK"), req.from, req.to, str("cid"), str("INVITE")).cseq_method),
            "INVITE");
}

TEST(sip_message, clear_keeps_routing_data) {
  sip_message m = parse("INVITE sip:b@h SIP/2.0\r\nVia: v\r\nCall-ID: c\r\nX: y\r\nContent-Length: 1\r\n\r\nz");
  m.port = 4;
  m.trunk_name = str("t");
  m.max_forwards = 9;
  m.clear();
  EXPECT_TRUE(m.is_request);
  EXPECT_TRUE(m.text.is_empty());
  EXPECT_TRUE(m.via.empty());
  EXPECT_TRUE(m.headers.empty());
  EXPECT_TRUE(m.bodies.empty());
  EXPECT_TRUE(m.call_id.is_empty());
  EXPECT_EQ(m.port, 4);
  EXPECT_EQ(s(m.trunk_name), "t");
  EXPECT_EQ(m.max_forwards, 9);
}

TEST(sip_media_type, table) {
  EXPECT_EQ(s(sip_media_type(str("Application/SDP; charset=utf-8"))), "application/sdp");
  EXPECT_EQ(s(sip_media_type(str(" text/plain "))), "text/plain");
  EXPECT_EQ(s(sip_media_type(str())), "");
}

TEST(sip_parser, start_lines) {
  struct row {
    string text;
    bool request;
    const char* method;
    int status;
    const char* reason;
    const char* uri;
    const char* version;
  } rows[] = {
      {"SIP/2.0 404 Not Found\r\n\r\n", false, "SIP/2.0", 404, "Not Found", "", ""},
      {"SIP/2.0 180\r\n\r\n", false, "SIP/2.0", 180, "", "", ""},
      {"SIP/2.0  200\t  Very   OK  \r\n", false, "SIP/2.0", 200, "Very   OK", "", ""},
      {" SIP/2.0 486 Busy\tHere \t\r\n\r\n", false, "SIP/2.0", 486, "Busy\tHere", "", ""},
      {"SIP/2.0 480 \t \r\n", false, "SIP/2.0", 480, "", "", ""},
      {"SIP/2.0 200 OK", false, "SIP/2.0", 200, "OK", "", ""},
      {"SIP/2.0 603 Decline\rX: y\r\n", false, "SIP/2.0", 603, "Decline", "", ""},
      {"sip/2.0 200 OK\r\n\r\n", true, "sip/2.0", 0, "", "200", "OK"},
      {"SIP/2.0 abc\r\n", false, "SIP/2.0", 0, "", "", ""},
      {"INVITE sip:a@b SIP/2.0\r\n", true, "INVITE", 0, "", "sip:a@b", "SIP/2.0"},
      {"garbage", true, "garbage", 0, "", "", ""},
      // Words are split at runs of blanks only: a tab stays in its word.
      {"  INVITE   sip:b@h   SIP/2.0  \r\n", true, "INVITE", 0, "", "sip:b@h", "SIP/2.0"},
      {"OPTIONS\r\n", true, "OPTIONS", 0, "", "", ""},
      {"INVITE\tsip:t@h SIP/2.0\r\n", true, "INVITE\tsip:t@h", 0, "", "SIP/2.0", ""},
      {" \r\n", true, "", 0, "", "", ""},
      {"", false, "", 0, "", "", ""},
  };
  for (const row& r : rows) {
    sip_message m = parse(r.text);
    EXPECT_EQ(m.is_request, r.request) << r.text;
    EXPECT_EQ(s(m.method), r.method) << r.text;
    EXPECT_EQ(m.status, r.status) << r.text;
    EXPECT_EQ(s(m.reason), r.reason) << r.text;
    EXPECT_EQ(s(m.request_uri.to_text()), r.uri) << r.text;
    EXPECT_EQ(s(m.version), r.version) << r.text;
  }
}

TEST(sip_parser, cseq_values) {
  struct row {
    const char* value;
    uint32_t cseq;
    const char* method;
    const char* malformed;
  } rows[] = {
      {"12 INVITE", 12, "INVITE", ""},
      {"  7    BYE   x", 7, "BYE", ""},
      {"3", 3, "", ""},
      {"3\tINVITE", 0, "", "Invalid CSeq"},
      {" x INVITE", 0, "INVITE", "Invalid CSeq"},
      {"", 0, "", "Invalid CSeq"},
      {"2147483647 ACK", 2147483647u, "ACK", ""},
      {"2147483648 ACK", 0, "ACK", "Invalid CSeq"},
      {"4 A B", 4, "A", ""},
      {"\t5 BYE", 5, "BYE", ""},
      {"5\t BYE", 5, "BYE", ""},
  };
  for (const row& r : rows) {
    sip_message m = parse(string("OPTIONS sip:x SIP/2.0\r\nCSeq: ") + r.value + "\r\n\r\n");
    EXPECT_EQ(m.cseq, r.cseq) << r.value;
    EXPECT_EQ(s(m.cseq_method), r.method) << r.value;
    EXPECT_EQ(s(m.malformed), r.malformed) << r.value;
  }
}

TEST(sip_parser, header_cases) {
  sip_message m = parse(
      "OPTIONS sip:x SIP/2.0\r\nv: SIP/2.0/UDP a, SIP/2.0/UDP b\r\nVIA: SIP/2.0/UDP c\r\ncall-id: lower\r\n"
      "Contact: \"Doe, John\" <sip:doe@h>\r\nSubject: first\r\n\tfolded\r\nX-Odd: 1\r\nCONTENT-LENGTH: 2\r\n\r\nab");
  ASSERT_EQ(m.via.size(), 3u);
  EXPECT_EQ(s(m.via[0]), "SIP/2.0/UDP a");
  EXPECT_EQ(s(m.via[2]), "SIP/2.0/UDP c");
  EXPECT_EQ(s(m.call_id), "lower");
  ASSERT_EQ(m.contact.size(), 1u);
  EXPECT_EQ(s(m.contact[0].get_display_name()), "Doe, John");
  ASSERT_EQ(m.headers.size(), 2u);
  EXPECT_EQ(s(m.headers[0].first), "Subject");
  EXPECT_EQ(s(m.headers[0].second), "first folded");
  EXPECT_EQ(s(m.headers[1].first), "X-Odd");
  EXPECT_EQ(s(m.body_text), "ab");
}

// Ordinary headers whose names start like a typed one (or are a typed
// name's prefix or extension) stay ordinary; typed ones match in any case.
TEST(sip_parser, typed_and_ordinary_names) {
  struct row {
    const char* line;
    const char* ordinary;  // the name kept in headers, or "" when typed
  } rows[] = {
      {"Call-Info: <http://x>", "Call-Info"}, {"Contact-X: 1", "Contact-X"}, {"Require: timer", "Require"},
      {"Event: reg", "Event"},                {"Max-Breadth: 60", "Max-Breadth"}, {"Path-Ext: a", "Path-Ext"},
      {"T: <sip:t@h>", ""},                   {"PATH: <sip:p@h>", ""},            {"history-info: <sip:h@h>", ""},
      {"Allow: INVITE", "Allow"},             {"1x: y", "1x"},                    {"@: z", "@"},
      {"MAX-FORWARDS: 9", ""},                {"e: gzip", "e"},                   {"EXPIRES: 60", ""},
      // Every typed name, full or compact, in other cases; names of the
      // same lengths that are not typed stay ordinary.
      {"F: <sip:f@h>", ""},                   {"I: abc", ""},                     {"CSEQ: 1 OPTIONS", ""},
      {"c: text/plain", ""},                  {"M: <sip:m@h>", ""},               {"route: <sip:r@h>", ""},
      {"RECORD-ROUTE: <sip:r@h>", ""},        {"V: SIP/2.0/UDP h", ""},           {"CALL-ID: x", ""},
      {"Content-TYPE: a/b", ""},              {"contact: <sip:c@h>", ""},         {"to: <sip:t@h>", ""},
      {"Form: x", "Form"},                    {"CSeqs: 1", "CSeqs"},              {"Vie: x", "Vie"},
      {"Routes: x", "Routes"},                {"Expired: 1", "Expired"},          {"Content-Typo: a", "Content-Typo"},
      {"Record-Routx: a", "Record-Routx"},    {"Contacts: x", "Contacts"},        {"Call-Idx: y", "Call-Idx"},
      {"x: 1", "x"},                          {"Tu: 1", "Tu"},                    {"History-Infos: h", "History-Infos"},
  };
  for (const row& r : rows) {
    const sip_message m = parse(std::string("OPTIONS sip:x SIP/2.0\r\n") + r.line + "\r\n\r\n");
    if (*r.ordinary) {
      ASSERT_EQ(m.headers.size(), 1u) << r.line;
      EXPECT_EQ(s(m.headers[0].first), r.ordinary) << r.line;
    } else {
      EXPECT_TRUE(m.headers.empty()) << r.line;
    }
  }
  const sip_message m = parse(
      "OPTIONS sip:x SIP/2.0\r\nT: <sip:t@h>\r\nPATH: <sip:p@h>\r\nhistory-info: <sip:h@h>\r\n"
      "MAX-FORWARDS: 9\r\nEXPIRES: 60\r\n\r\n");
  EXPECT_EQ(s(m.to.get_uri().to_text()), "sip:t@h");
  EXPECT_EQ(m.path.size(), 1u);
  EXPECT_EQ(m.history_info.size(), 1u);
  EXPECT_EQ(m.max_forwards, 9);
  EXPECT_EQ(s(m.expires), "60");
}

// The parser reads the header lines the framing's reader hands out and cuts
// each as split_sip_header does, whatever the block holds: plain lines
// (read in one pass), lines ended by a lone CR or LF, continued lines,
// lines that open with a colon, a blank or a tab, a block without its empty
// line or without any line end, colons and line ends on either side of a
// sixteen-byte step. Its body and what it tells of the framing follow the
// reader's end of the block.
TEST(sip_parser, header_lines_as_the_framing_reads_them) {
  const string long_name = "X-Name-Longer-Than-Sixteen-Bytes";
  const string blocks[] = {
      "X-A: 1\r\nX-B: 2\r\n\r\nbody",
      "X-A: 1\r\n folded\r\nX-B: 2\r\n\r\nbody",
      "X-A: 1\r\nX-B: 2\r\n\tfolded\r\n\r\nbody",
      "X-A: 1\nX-B: 2\r\n\r\nbody",
      "X-A: 1\rX-B: 2\r\n\r\nbody",
      "X-A: 1\n\rX-B: 2\r\n\r\nbody",
      "X-A: 1\r\n:X-B: 2\r\n\r\nbody",
      "X-A: 1\r\n::\r\nX-B: 2\r\n\r\nbody",
      " X-A: 1\r\nX-B: 2\r\n\r\nbody",
      "\tX-A: 1\r\nX-B: 2\r\n\r\nbody",
      "X-A: 1\r\nX-B: 2\r\n\n\r\nbody",
      "X-A: 1\r\nX-B: 2\r\n\r",
      "X-A: 1\r\nX-B: 2\r\n",
      "X-A: 1\r\nX-B: 2",
      "X-A: 1\r\nX-B: 2\r",
      "",
      "\r\n",
      "\r\nbody",
      "X-A::: 1 :: 2\r\nX-B:\r\nX-C\r\nX-D :\t v \t\r\nX-E: \t\r\n\r\nbody",
      "X-A: 1\r\n \r\nX-B: 2\r\n\r\nbody",
      "X-A: 1\r\nX-B: 2\r\n \r\n\r\nbody",
      long_name + ": value with: a colon\r\n\r\nbody",
      long_name + "\r\n" + long_name + ":\r\n" + long_name + " :v\r\n\r\n",
      "X-0123456789abc:v\r\nX-0123456789abcd:v\r\nX-0123456789abcde:v\r\n\r\n",
      "X-0123456789abc\ry:w\r\nX-0123456789abcd\ny:w\r\nX-0123456789abcde\r\n:w\r\n\r\n",
      "X-A: a value that runs past sixteen bytes\rX-B: and another value past sixteen\nX-C: 3\r\n\r\n",
      string("X-A: with NUL\0 inside\r\nX-B\0: 2\r\n\r\nbody", 39),
      "X-A: 1\r\nCall-ID: abc\r\nX-B: 2\r\n\r\nbody",
  };
  const string start = "OPTIONS sip:x SIP/2.0\r\n";
  for (const string& block : blocks) {
    const string text = start + block;
    const str t = str_of(text);
    sip_header_reader reader(t, static_cast<int>(start.size()));
    std::vector<std::pair<string, string>> lines;
    bool colon_first = false;
    str line;
    while (reader.next(line)) {
      if (line.at(0) == ':') colon_first = true;
      str name;
      str value;
      split_sip_header(line, name, value);
      if (!name.is_empty() && !name.equals_nocase("Call-ID")) lines.emplace_back(s(name), s(value));
    }
    const sip_message m(t);
    std::vector<std::pair<string, string>> parsed;
    for (const auto& [name, value] : m.headers) parsed.emplace_back(s(name), s(value));
    EXPECT_EQ(parsed, lines) << text;
    const string body = reader.block_ended() ? s(t.substr_from(reader.body_start())) : "";
    EXPECT_EQ(s(m.body_text), body) << text;
    const bool told = reader.plain_lines() && reader.block_ended() && !colon_first;
    EXPECT_EQ((m.framing_facts & sip_message::framing_read) != 0, told) << text;
  }
}

TEST(sip_parser, bodies) {
  struct row {
    string text;
    const char* body;
    size_t bodies;
  } rows[] = {
      {"MESSAGE sip:x SIP/2.0\r\nContent-Length: 10\r\n\r\nabcd", "abcd", 1},
      {"MESSAGE sip:x SIP/2.0\r\nContent-Length: 0\r\n\r\nabcd", "", 0},
      {"MESSAGE sip:x SIP/2.0\r\nContent-Length: -3\r\n\r\nabcd", "", 0},
      {"MESSAGE sip:x SIP/2.0\r\nContent-Length: 4294967297\r\n\r\nabcd", "abcd", 1},  // no wrap to 1
      {"MESSAGE sip:x SIP/2.0\r\nContent-Length: x\r\n\r\nabcd", "", 0},
      {"MESSAGE sip:x SIP/2.0\r\nContent-Length: 2\r\n\r\nabcd", "ab", 1},
      {"MESSAGE sip:x SIP/2.0\r\n\r\nabcd", "abcd", 1},  // RFC 3261 18.3: no length, to the end
      {"MESSAGE sip:x SIP/2.0\r\nX: y", "", 0},
      {"MESSAGE sip:x SIP/2.0\nl: 3\n\nabcd", "abc", 1},
  };
  for (const row& r : rows) {
    sip_message m = parse(r.text);
    EXPECT_EQ(s(m.body_text), r.body) << r.text;
    EXPECT_EQ(m.bodies.size(), r.bodies) << r.text;
  }
  sip_message only_start = parse("INVITE sip:a@b SIP/2.0\r\nVia: v\r\nCall-ID: c");
  EXPECT_EQ(only_start.via.size(), 1u);
  EXPECT_EQ(s(only_start.call_id), "c");
  EXPECT_TRUE(only_start.bodies.empty());
}

// What a body is taken for by its Content-Type: the type before any ";",
// in any letter case, blanks around dropped; a non-ASCII letter that lowers
// to an ASCII one counts as that letter.
TEST(sip_parser, body_kind_by_content_type) {
  enum kind { sdp, multipart, other };
  struct row {
    const char* type;
    kind expected;
  } rows[] = {
      {"application/sdp", sdp},
      {"Application/SDP", sdp},
      {"application/sdp ;x=1", sdp},
      {"application/sdpx", other},
      {"application / sdp", other},
      {";application/sdp", other},
      {"multipart/mixed", multipart},
      {"MultiPart /mixed", multipart},
      {"multipart", multipart},
      {"multipartx/mixed", other},
      {"text/plain", other},
      {"", other},
      {"appl\xC4\xB0" "cation/sdp", sdp},
      {"application/sdp\xC3\xA9", other},
      {"MULT\xC4\xB0PART/mixed", multipart},
  };
  for (const row& r : rows) {
    sip_message m = parse(string("INVITE sip:x SIP/2.0\r\nContent-Type: ") + r.type +
                          "\r\nContent-Length: 5\r\n\r\nv=0\r\n");
    const bool is_multipart = !m.received_multipart_type.is_empty();
    EXPECT_EQ(is_multipart, r.expected == multipart) << r.type;
    if (is_multipart) {
      EXPECT_TRUE(m.bodies.empty()) << r.type;  // no boundary: no parts
      continue;
    }
    ASSERT_EQ(m.bodies.size(), 1u) << r.type;
    EXPECT_EQ(m.bodies[0].sdp.size(), r.expected == sdp ? 1u : 0u) << r.type;
    EXPECT_EQ(m.bodies[0].texts.size(), r.expected == other ? 1u : 0u) << r.type;
  }
}

TEST(sip_parser, sdp_and_multipart) {
  sip_message sdp = parse(
      "INVITE sip:x SIP/2.0\r\nContent-Type: application/SDP;charset=utf-8\r\nContent-Length: 5\r\n\r\nv=0\r\n");
  ASSERT_EQ(sdp.bodies.size(), 1u);
  EXPECT_EQ(sdp.bodies[0].sdp.size(), 1u);
  EXPECT_TRUE(sdp.bodies[0].texts.empty());

  string mp =
      "--b1\r\nContent-Type: application/sdp\r\n\r\nv=0\r\n\r\n--b1\r\nContent-Type: application/isup\r\n\r\nISUP\r\n"
      "--b1--\r\n";
  sip_message m = parse("INVITE sip:x SIP/2.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\nContent-Length: " +
                        std::to_string(mp.size()) + "\r\n\r\n" + mp);
  ASSERT_EQ(m.bodies.size(), 2u);
  EXPECT_EQ(m.bodies[0].sdp.size(), 1u);
  ASSERT_EQ(m.bodies[1].texts.size(), 1u);
  // The CRLF before a delimiter is the delimiter's (RFC 2046).
  EXPECT_EQ(s(m.bodies[1].texts[0]), "ISUP");
  EXPECT_EQ(s(m.bodies[1].content_type), "application/isup");
}

TEST(parse_lists, via_and_name_addr) {
  std::vector<str> via;
  parse_via_list(via, str("a, \"b,c\" , d,, e"));
  ASSERT_EQ(via.size(), 3u);
  EXPECT_EQ(s(via[1]), "\"b,c\"");
  // An escaped quote inside quotes does not close them; outside, a
  // backslash keeps the next quote from opening any but splits as ever.
  std::vector<str> escaped;
  parse_via_list(escaped, str("SIP/2.0/UDP h;x=\"p\\\",q\", SIP/2.0/TCP k;y=a\\,b,\\\"c,d"));
  const std::vector<std::string> expected = {"SIP/2.0/UDP h;x=\"p\\\",q\"", "SIP/2.0/TCP k;y=a\\", "b", "\\\"c", "d"};
  ASSERT_EQ(escaped.size(), expected.size());
  for (size_t i = 0; i < expected.size(); i++) EXPECT_EQ(s(escaped[i]), expected[i]) << i;
  std::vector<name_addr> list;
  parse_name_addr_list(list, str("\"a\\\",b\" <sip:a@h>, <sip:b@h;x=1,2>,, sip:c@h"));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(s(list[0].get_display_name()), "a\",b");
  EXPECT_EQ(s(list[1].get_uri().get_param(str("x"))), "1,2");
  EXPECT_EQ(s(list[2].get_uri().to_text()), "sip:c@h");
}

// A comma, a quoted comma and an escaped quote at every place of long Via
// values: the value is read the same wherever the byte that matters falls.
TEST(parse_lists, via_stops_fall_anywhere_in_a_long_value) {
  for (int before = 1; before <= 40; before++) {
    for (int after = 1; after <= 17; after++) {
      const std::string head(before, 'a');
      const std::string tail(after, 'b');
      const struct {
        std::string text;
        std::vector<std::string> items;
      } cases[] = {
          {head + "," + tail, {head, tail}},
          {head + "\"x,y\"" + tail, {head + "\"x,y\"" + tail}},
          {head + "\"x\\\",y\"," + tail, {head + "\"x\\\",y\"", tail}},
          {head + "\\\"," + tail, {head + "\\\"", tail}},
          {head + ",," + tail, {head}},
          {head + tail, {head + tail}},
      };
      for (const auto& c : cases) {
        std::vector<str> via;
        parse_via_list(via, str(c.text.c_str()));
        std::vector<std::string> got;
        for (const str& v : via) got.push_back(s(v));
        EXPECT_EQ(got, c.items) << c.text;
      }
    }
  }
}

}  // namespace
