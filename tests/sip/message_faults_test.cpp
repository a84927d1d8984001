// Faults of the SIP value layer, each as a table of messages: numbers out of
// range, two readings of Content-Length, invalid SIP written out, multipart
// bodies changed by a parse and write, and quoted display names in lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/framing.h"
#include "core/ip_address.h"
#include "sip/message.h"
#include "sip/packet_assembly.h"
#include "sip/sip_entry.h"
#include "sip_test_util.h"

namespace {

using std::string;

string s(const str& v) { return std_of(v); }

// The wire text the writer and the control-side assembly make of a message.
string written(sip_message& m) {
  static const ip_address local(parse_ip(str("192.0.2.10")), 5060);
  str method;
  return s(assemble_sip_packet(m.encode(str("udp")), local, str("40000"), str("udp"), method));
}

string request_with(const string& headers, const string& body = "") {
  return "OPTIONS sip:a@example.com SIP/2.0\r\n"
         "Via: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bK1\r\n"
         "From: <sip:b@example.com>;tag=1\r\n"
         "To: <sip:a@example.com>\r\n"
         "Call-ID: faults\r\n" +
         headers + "\r\n" + body;
}

struct number_row {
  const char* name;
  string text;
  const char* malformed;  // "" when valid
  int status;
  uint32_t cseq;
  int max_forwards;
};

TEST(sip_faults, numbers_out_of_range_are_invalid_not_wrapped) {
  const string response_tail =
      "\r\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n";
  const std::vector<number_row> rows = {
      {"status 200", "SIP/2.0 200 OK" + response_tail, "", 200, 1, 70},
      {"status 2^32 + 200 does not read as 200", "SIP/2.0 4294967496 OK" + response_tail, "Invalid status code", 0, 1,
       70},
      {"status 4294967301 (RFC 4475 bigcode)", "SIP/2.0 4294967301 better not break" + response_tail,
       "Invalid status code", 0, 1, 70},
      {"status 099", "SIP/2.0 099 Low" + response_tail, "Invalid status code", 0, 1, 70},
      {"status 700", "SIP/2.0 700 High" + response_tail, "Invalid status code", 0, 1, 70},
      {"status 699", "SIP/2.0 699 Highest" + response_tail, "", 699, 1, 70},
      {"status with a sign", "SIP/2.0 +200 OK" + response_tail, "Invalid status code", 0, 1, 70},
      {"CSeq 2^31 - 1", request_with("CSeq: 2147483647 OPTIONS\r\n"), "", 0, 2147483647u, 70},
      {"CSeq 2^31", request_with("CSeq: 2147483648 OPTIONS\r\n"), "Invalid CSeq", 0, 0, 70},
      {"CSeq 2^32 + 2 does not read as 2", request_with("CSeq: 4294967298 OPTIONS\r\n"), "Invalid CSeq", 0, 0, 70},
      {"CSeq of 22 digits", request_with("CSeq: 9292394834772304023312 OPTIONS\r\n"), "Invalid CSeq", 0, 0, 70},
      {"CSeq with leading zeros", request_with("CSeq: 0009 OPTIONS\r\n"), "", 0, 9, 70},
      {"CSeq without a number", request_with("CSeq: fhdjkgfhdkjhgkj\r\n"), "Invalid CSeq", 0, 0, 70},
      {"Max-Forwards 255", request_with("CSeq: 1 OPTIONS\r\nMax-Forwards: 255\r\n"), "", 0, 1, 255},
      {"Max-Forwards 256", request_with("CSeq: 1 OPTIONS\r\nMax-Forwards: 256\r\n"), "Invalid Max-Forwards", 0, 1, 0},
      {"Max-Forwards 2^32 + 70 does not read as 70",
       request_with("CSeq: 1 OPTIONS\r\nMax-Forwards: 4294967366\r\n"), "Invalid Max-Forwards", 0, 1, 0},
      {"Max-Forwards 0068", request_with("CSeq: 1 OPTIONS\r\nMax-Forwards: 0068\r\n"), "", 0, 1, 68},
      {"Expires 2^32 - 1", request_with("CSeq: 1 OPTIONS\r\nExpires: 4294967295\r\n"), "", 0, 1, 70},
      {"Expires 2^32", request_with("CSeq: 1 OPTIONS\r\nExpires: 4294967296\r\n"), "Invalid Expires", 0, 1, 70},
      {"Expires of 101 digits", request_with("CSeq: 1 OPTIONS\r\nExpires: 1" + string(100, '0') + "\r\n"),
       "Invalid Expires", 0, 1, 70},
      {"Expires as an old date is left to its reader",
       request_with("CSeq: 1 OPTIONS\r\nExpires: Thu, 01 Dec 1994 16:00:00 GMT\r\n"), "", 0, 1, 70},
      {"Content-Length 2^32 - 1", request_with("CSeq: 1 OPTIONS\r\nContent-Length: 4294967295\r\n"), "", 0, 1, 70},
      {"Content-Length 2^32 + 5", request_with("CSeq: 1 OPTIONS\r\nContent-Length: 4294967301\r\n"),
       "Invalid Content-Length", 0, 1, 70},
      {"Content-Length negative", request_with("CSeq: 1 OPTIONS\r\nContent-Length: -999\r\n"),
       "Invalid Content-Length", 0, 1, 70},
  };
  for (const number_row& r : rows) {
    SCOPED_TRACE(r.name);
    sip_message m(str_of(r.text));
    EXPECT_EQ(s(m.malformed), r.malformed);
    EXPECT_EQ(m.status, r.status);
    EXPECT_EQ(m.cseq, r.cseq);
    EXPECT_EQ(m.max_forwards, r.max_forwards);
  }
}

// The body is cut at the last Content-Length, read as digits, blanks and a
// sign and saturated at 2^31 - 1, whether or not the lengths are valid (an
// invalid one marks the message, which the dispatch then refuses).
TEST(sip_faults, body_cut_at_the_last_length) {
  const struct {
    const char* lengths;
    const char* body_text;
    const char* malformed;
  } rows[] = {
      {"Content-Length: 3\r\n", "abc", ""},
      {"Content-Length:  3 \t\r\n", "abc", ""},
      {"l: 0003\r\n", "abc", ""},
      {"Content-Length: 0\r\n", "", ""},
      {"Content-Length: 2147483647\r\n", "abcdef", ""},
      {"Content-Length: 4294967295\r\n", "abcdef", ""},
      {"Content-Length: +3\r\n", "abc", "Invalid Content-Length"},
      {"Content-Length: 3x\r\n", "abc", "Invalid Content-Length"},
      {"Content-Length: -1\r\n", "", "Invalid Content-Length"},
      {"Content-Length: 99999999999\r\n", "abcdef", "Invalid Content-Length"},
      {"l: 2\r\nContent-Length: 4\r\n", "abcd", "Conflicting Content-Length"},
      {"l: 2\r\nContent-Length: 2\r\n", "ab", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.lengths);
    sip_message m(str_of(request_with(string("CSeq: 1 OPTIONS\r\n") + r.lengths, "abcdef")));
    EXPECT_EQ(s(m.body_text), r.body_text);
    EXPECT_EQ(s(m.malformed), r.malformed);
  }
}

// The framing's verdict on a stream and the parser's reading of the same
// bytes: where the stream cuts, the parser must see the same message.
struct length_row {
  const char* name;
  string stream;
  frame_status framing;
  string message;         // what the framing cuts when complete; the header
                          // block (all an answer needs) when refused
  const char* malformed;  // the parser's verdict on the whole stream text
};

// A Request-URI with whitespace in it shows as a fourth word of the start
// line (the first line after blanks and line ends, up to its CR or LF),
// words being separated by blanks and tabs.
TEST(sip_faults, whitespace_in_request_uri) {
  const struct {
    const char* start;
    bool refused;
  } rows[] = {
      {"INVITE sip:a@b SIP/2.0", false},
      {"INVITE sip:a b SIP/2.0", true},
      {"INVITE sip:a\tb SIP/2.0", true},
      {"INVITE sip:a@b SIP/2.0   ", false},
      {"INVITE sip:a@b SIP/2.0 \t", false},
      {"  \r\n INVITE sip:a@b SIP/2.0 x", true},
      {"INVITE sip:a@b SIP/2.0\rx y", false},
      {"INVITE  sip:a@b   SIP/2.0", false},
      {"", false},
      {"A B C D", true},
      {"A B C\nD", false},
      {"A\x0b" "B C D", false},
      {"\t\tA B C D\t", true},
      {" A B\t \tC  D ", true},
      {"A B C \r D", false},
  };
  for (const auto& r : rows) {
    sip_message m(str_of(string(r.start) + "\r\nVia: SIP/2.0/UDP 10.0.0.5;branch=z9hG4bK-1\r\n\r\n"));
    str reason;
    request_refusal(m, reason);
    EXPECT_EQ(s(reason) == "Whitespace In Request-URI", r.refused) << r.start;
  }
}

// The Via values and the bare display names of From and To that the
// entry check refuses, blanks around each value allowed.
TEST(sip_faults, via_and_display_name_checks) {
  const struct {
    const char* via;
    const char* from;
    const char* reason;
  } rows[] = {
      {"SIP/2.0/UDP 10.0.0.5;branch=z9hG4bK-1", "<sip:b@h>", ""},
      {" \t SIP / 2.0 /\tUDP 10.0.0.5;branch=z9hG4bK-1 \t", "<sip:b@h>", ""},
      {"SIP/2.0/UDP\t10.0.0.5", "<sip:b@h>", ""},
      {"SIP/2.0/UDP", "<sip:b@h>", "Invalid Via"},
      {"SIP/2.0/UDP ;branch=z9hG4bK-1", "<sip:b@h>", "Invalid Via"},
      {"SIP/2.0/UDP ,10.0.0.5", "<sip:b@h>", "Invalid Via"},
      {"SIP/2.0 UDP 10.0.0.5", "<sip:b@h>", "Invalid Via"},
      {"SIP//UDP 10.0.0.5", "<sip:b@h>", "Invalid Via"},
      {"SIP/2.0;x/UDP 10.0.0.5", "<sip:b@h>", "Invalid Via"},
      {"SIP/2.0/UDP 10.0.0.5", "Bob B <sip:b@h>", ""},
      {"SIP/2.0/UDP 10.0.0.5", "\"Bob, B\" <sip:b@h>", ""},
      {"SIP/2.0/UDP 10.0.0.5", " Bob (x) & y <sip:b@h>", ""},
      {"SIP/2.0/UDP 10.0.0.5", "sip:b@h", ""},                  // no angle: no name to look at
      {"SIP/2.0/UDP 10.0.0.5", "Bob, B <sip:b@h>", "Invalid Display Name"},
      {"SIP/2.0/UDP 10.0.0.5", "Bob;B <sip:b@h>", "Invalid Display Name"},
      {"SIP/2.0/UDP 10.0.0.5", "Bob@B <sip:b@h>", "Invalid Display Name"},
      {"SIP/2.0/UDP 10.0.0.5", "Bob:B <sip:b@h>", "Invalid Display Name"},
      {"SIP/2.0/UDP 10.0.0.5", "Bob\\B <sip:b@h>", "Invalid Display Name"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(string(r.via) + " | " + r.from);
    sip_message m(str_of("OPTIONS sip:a@h SIP/2.0\r\nVia: " + string(r.via) + "\r\nFrom: " + r.from +
                         ";tag=1\r\nTo: <sip:a@h>\r\nCall-ID: v\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\n"
                         "Content-Length: 0\r\n\r\n"));
    str reason;
    const int code = request_refusal(m, reason);
    EXPECT_EQ(s(reason), r.reason);
    EXPECT_EQ(code, *r.reason ? 400 : 0);
  }
}

TEST(sip_faults, framing_and_parser_read_one_content_length) {
  const string head = "MESSAGE sip:a@h SIP/2.0\r\nCSeq: 1 MESSAGE\r\n";
  const std::vector<length_row> rows = {
      {"two different lengths", head + "Content-Length: 5\r\nContent-Length: 10\r\n\r\nhelloworld!",
       frame_status::refused, head + "Content-Length: 5\r\nContent-Length: 10\r\n\r\n", "Conflicting Content-Length"},
      {"long and compact forms that differ", head + "l: 10\r\nContent-Length: 5\r\n\r\nhelloworld!",
       frame_status::refused, head + "l: 10\r\nContent-Length: 5\r\n\r\n", "Conflicting Content-Length"},
      {"folded second length", head + "Content-Length: 5\r\nContent-Length:\r\n 10\r\n\r\nhelloworld!",
       frame_status::refused, head + "Content-Length: 5\r\nContent-Length:\r\n 10\r\n\r\n", "Conflicting Content-Length"},
      {"colons before the value", head + "Content-Length: 5\r\nContent-Length:: 10\r\n\r\nhelloworld!",
       frame_status::refused, head + "Content-Length: 5\r\nContent-Length:: 10\r\n\r\n", "Conflicting Content-Length"},
      {"two equal lengths", head + "Content-Length: 5\r\nl: 05\r\n\r\nhelloworld!", frame_status::complete,
       head + "Content-Length: 5\r\nl: 05\r\n\r\nhello", ""},
      {"a length that is no number", head + "Content-Length: abc\r\n\r\nhello", frame_status::refused,
       head + "Content-Length: abc\r\n\r\n",
       "Invalid Content-Length"},
      {"a length beyond 32 bits", head + "Content-Length: 4294967301\r\n\r\nhello", frame_status::refused,
       head + "Content-Length: 4294967301\r\n\r\n",
       "Invalid Content-Length"},
      // Line ends: a lone CR and LF CR LF end lines for both alike, so the
      // header block ends at the same place.
      {"lone CR ends the header block", head + "Content-Length: 2\r\n\rxyINVITE", frame_status::complete,
       head + "Content-Length: 2\r\n\rxy", ""},
      {"LF CR LF is two line ends", head + "Content-Length: 2\n\r\nxyINVITE", frame_status::complete,
       head + "Content-Length: 2\n\r\nxy", ""},
      {"CR CR", head + "l: 1\r\rxy", frame_status::complete, head + "l: 1\r\rx", ""},
      {"a CR at the end may still become CR LF", head + "Content-Length: 2\r\n\r", frame_status::incomplete, "",
       ""},
  };
  for (const length_row& r : rows) {
    SCOPED_TRACE(r.name);
    str message;
    EXPECT_EQ(frame_sip_message(str_of(r.stream), message), r.framing);
    EXPECT_EQ(s(message), r.message);
    sip_message whole(str_of(r.stream));
    EXPECT_EQ(s(whole.malformed), r.malformed);
    if (r.framing == frame_status::complete) {
      // The parser given exactly what the framing cut finds the same body
      // at the same place.
      sip_message cut(message);
      const int header_end = message.length() - cut.body_text.length();
      EXPECT_EQ(s(cut.body_text), s(message).substr(header_end));
      EXPECT_EQ(cut.body_text.length(), static_cast<int>(whole.body_text.length()));
    } else if (r.framing == frame_status::refused) {
      // The header block a stream receiver hands on for the answer earns
      // the same verdict as the whole text.
      EXPECT_EQ(s(sip_message(message).malformed), r.malformed);
    }
  }
}

struct writer_row {
  const char* name;
  string headers;
  string expected_line;  // a line the written message holds ("" for none)
  string absent;         // a text the written message must not hold
};

TEST(sip_faults, no_invalid_sip_written_out) {
  const std::vector<writer_row> rows = {
      {"display name with a comma is quoted", "From: Bell, Alexander <sip:a@h>;tag=43\r\n",
       "From: \"Bell, Alexander\" <sip:a@h>;tag=43", ""},
      {"display name with control bytes: dropped, tab kept",
       "Contact: \"a\\\x01" "b\tc\x7f\" <sip:a@h>\r\n", "Contact: \"ab\tc\" <sip:a@h>", "\x01"},
      {"display name with quote and backslash", "Contact: \"q\\\"b\\\\\" <sip:a@h>\r\n",
       "Contact: \"q\\\"b\\\\\" <sip:a@h>", ""},
      {"display name of UTF-8 is quoted", "Contact: \xd0\x90\xd0\xb1 <sip:a@h>\r\n",
       "Contact: \"\xd0\x90\xd0\xb1\" <sip:a@h>", ""},
      {"display name of tokens stays bare", "Contact: token1~` token2'+_ <sip:a@h>\r\n",
       "Contact: token1~` token2'+_ <sip:a@h>", ""},
      {"display name of control bytes only", "Contact: \"\x01\x02\" <sip:a@h>\r\n", "Contact: <sip:a@h>", "\"\""},
      {"parameter without a value", "Contact: <sip:a@h>;lr;q=1;ob\r\n", "Contact: <sip:a@h>;lr;q=1;ob", "lr="},
      {"header line without a colon is not written", "This line has no colon\r\nX-Ok: 1\r\n", "X-Ok: 1",
       "This line has no colon"},
      {"a name with blanks is no header name", ": empty name\r\n", "", "empty name"},
      {"MIME-Version is written once", "MIME-Version: 1.0\r\n", "MIME-Version: 1.0", ""},
  };
  for (const writer_row& r : rows) {
    SCOPED_TRACE(r.name);
    sip_message m(str_of(request_with("CSeq: 1 OPTIONS\r\n" + r.headers + "Content-Length: 0\r\n")));
    const string out = written(m);
    if (!r.expected_line.empty()) {
      EXPECT_NE(out.find("\r\n" + r.expected_line + "\r\n"), string::npos) << out;
    }
    if (!r.absent.empty()) {
      EXPECT_EQ(out.find(r.absent), string::npos) << out;
    }
    const size_t first = out.find("MIME-Version");
    if (first != string::npos) {
      EXPECT_EQ(out.find("MIME-Version", first + 1), string::npos) << out;
    }
  }
}

TEST(sip_faults, a_tag_that_is_no_token_is_refused_not_quoted) {
  const std::vector<std::pair<string, const char*>> rows = {
      {"From: <sip:b@h>;tag=\"a b\"\r\nTo: <sip:a@h>\r\n", "Invalid tag"},
      {"From: <sip:b@h>;tag=1\r\nTo: <sip:a@h>;tag=\"x,y\"\r\n", "Invalid tag"},
      {"From: <sip:b@h>;tag=\"quoted-token\"\r\nTo: <sip:a@h>\r\n", ""},
      {"From: <sip:b@h>;tag=_token~1'+`*%!-.\r\nTo: <sip:a@h>\r\n", ""},
  };
  for (const auto& [headers, fault] : rows) {
    SCOPED_TRACE(headers);
    sip_message m(str_of("OPTIONS sip:a@h SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\r\n" + headers +
                         "Call-ID: t\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n"));
    EXPECT_EQ(s(m.malformed), fault);
    const string out = written(m);
    // Neither quoted nor raw: the dispatch refuses such a message.
    EXPECT_EQ(out.find("tag=\""), string::npos) << out;
    EXPECT_EQ(out.find("a b"), string::npos) << out;
  }
  name_addr value(str("<sip:a@h>"));
  value.set_tag(str("not a token"));
  EXPECT_EQ(s(value.to_text()), "<sip:a@h>");
  value.set_tag(str("ok"));
  EXPECT_EQ(s(value.to_text()), "<sip:a@h>;tag=ok");
}

// An unterminated quoted name leaves a ">" in the address's URI: that
// address cannot be written back as it came, and the message is refused.
// A ">" inside a closed quoted name or in a parameter is no fault.
TEST(sip_faults, a_uri_holding_an_angle_bracket_is_refused) {
  const std::vector<std::pair<string, const char*>> rows = {
      {"From: \"Bob <sip:b@h>;tag=1\r\nTo: <sip:a@h>\r\n", "Invalid From"},
      {"From: <sip:b@h>;tag=1\r\nTo: \"Al <sip:a@h>\r\n", "Invalid To"},
      {"From: \"B>b\" <sip:b@h>;tag=1\r\nTo: \"A>\" <sip:a@h>\r\n", ""},
      {"From: <sip:b@h>;tag=1;x=\">\"\r\nTo: sip:a@h\r\n", ""},
  };
  for (const auto& [headers, fault] : rows) {
    SCOPED_TRACE(headers);
    sip_message m(str_of("OPTIONS sip:a@h SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\r\n" + headers +
                         "Call-ID: t\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n"));
    EXPECT_EQ(s(m.malformed), fault);
    EXPECT_EQ(m.from.get_uri().text().contains_char('>'), string(fault) == "Invalid From");
  }
}

TEST(sip_faults, an_escaped_backslash_ends_a_quoted_name_in_a_list) {
  struct row {
    const char* value;
    std::vector<const char*> names;
  };
  const std::vector<row> rows = {
      {"\"a\\\\\" <sip:a@h>, <sip:b@h>", {"a\\", ""}},
      {"\"a\\\"\" <sip:a@h>, <sip:b@h>", {"a\"", ""}},
      {"\"a\\\\\\\", b\" <sip:a@h>, \"c\" <sip:c@h>", {"a\\\", b", "c"}},
      {"\"x,y\" <sip:a@h>,<sip:b@h>", {"x,y", ""}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.value);
    std::vector<name_addr> list;
    parse_name_addr_list(list, str(r.value));
    ASSERT_EQ(list.size(), r.names.size());
    for (size_t i = 0; i < list.size(); i++) EXPECT_EQ(s(list[i].get_display_name()), r.names[i]);
  }
}

const string multipart_head =
    "MESSAGE sip:a@h SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\r\nFrom: <sip:b@h>;tag=1\r\nTo: <sip:a@h>\r\n"
    "Call-ID: mp\r\nCSeq: 1 MESSAGE\r\n";

string multipart_message(const string& type, const string& body) {
  return multipart_head + "Content-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

string body_of(const string& message) { return message.substr(message.find("\r\n\r\n") + 4); }

TEST(sip_faults, multipart_bodies_stay_byte_for_byte) {
  // Binary: lone CR, LF and NUL bytes inside a part.
  const char signed_bytes[] =
      "--sig\r\nContent-Type: text/plain\r\n\r\nsigned\r\n--sig\r\nContent-Type: application/pkcs7-signature\r\n"
      "Content-Transfer-Encoding: binary\r\n\r\n\x30\x82\r\x01\n\x00\r\r\n\n\xff\r\n--sig--\r\n";
  const string signed_body(signed_bytes, sizeof(signed_bytes) - 1);
  const std::vector<std::pair<string, string>> rows = {
      {"multipart/mixed;boundary=zz",
       "preamble\r\n--zz\r\nContent-Type: text/plain\r\n\r\none\r\n--zz\r\nContent-Type: text/plain\r\n\r\ntwo\r\n--zz--\r\nepilogue"},
      // Binary: lone CR, LF and NUL bytes inside a part.
      {"multipart/signed; protocol=\"application/pkcs7-signature\"; boundary=\"sig\"", signed_body},
      {"multipart/mixed; boundary=one", "--one\r\nContent-Type: text/plain\r\n\r\nonly part\r\n--one--"},
      {"multipart/related;boundary=lf", "--lf\nContent-Type: text/plain\n\nlf lines\n--lf\n\nno headers\n--lf--\n"},
      {"multipart/mixed", "--x\r\nContent-Type: text/plain\r\n\r\nno boundary parameter\r\n--x--\r\n"},
  };
  for (const auto& [type, body] : rows) {
    SCOPED_TRACE(type);
    sip_message m(str_of(multipart_message(type, body)));
    const string first = written(m);
    EXPECT_EQ(body_of(first), body);
    EXPECT_NE(first.find("Content-Type: " + type + "\r\n"), string::npos);
    sip_message again(str_of(first));
    const string second = written(again);
    EXPECT_EQ(second, first);
    EXPECT_EQ(again.bodies.size(), m.bodies.size());
  }
}

TEST(sip_faults, changed_multipart_keeps_received_parts_and_round_trips_own_ones) {
  const string body =
      "--zz\r\nContent-Type: application/isup\r\n\r\n\x01\r\x02\n\x03\r\n--zz\r\nContent-Type: text/plain\r\n\r\nold\r\n--zz--\r\n";
  sip_message m(str_of(multipart_message("multipart/mixed; boundary=zz", body)));
  ASSERT_EQ(m.bodies.size(), 2u);
  EXPECT_EQ(s(m.bodies[0].texts[0]), "\x01\r\x02\n\x03");
  // Replace the second part and add one of our own, without a final line end.
  m.bodies[1] = sip_body(str("new\r\ntext\r\n"), str("text/plain"));
  m.bodies.emplace_back(str("own\nlines"), str("application/x-own"));
  const string first = written(m);
  // The received binary part is untouched, CR and LF bytes included.
  EXPECT_NE(first.find("--zz\r\nContent-Type: application/isup\r\n\r\n\x01\r\x02\n\x03\r\n--zz\r\n"), string::npos)
      << first;
  sip_message back(str_of(first));
  ASSERT_EQ(back.bodies.size(), 3u);
  EXPECT_EQ(s(back.bodies[0].texts[0]), "\x01\r\x02\n\x03");
  EXPECT_EQ(s(back.bodies[1].texts[0]), "new\r\ntext\r\n");
  // Own parts get this system's line ends and read back without growing.
  EXPECT_EQ(s(back.bodies[2].texts[0]), "own\r\nlines");
  EXPECT_EQ(written(back), first);
}

}  // namespace

// The entry check's framing faults (a second value of a header that may
// appear once, a body shorter than its Content-Length) as the parser tells
// them on its way and as a reading of the text finds them: the same answer
// for every block, whether the parser could tell (lines that end with CR LF,
// none folded or opening with a colon) or left it to the text.
TEST(sip_faults, framing_faults_told_by_the_parser_match_the_text) {
  const string lines = "Via: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bK1\r\nFrom: <sip:b@h>;tag=1\r\nTo: <sip:a@h>\r\n";
  const string head = "INFO sip:a@h SIP/2.0\r\n" + lines;
  const string tail = "Call-ID: y\r\nCSeq: 1 INFO\r\n\r\n";
  const struct {
    string text;
    bool told;  // the parser could tell
  } rows[] = {
      {head + "Call-ID: y\r\nCSeq: 1 INFO\r\n\r\n", true},
      {head + "Call-ID: y\r\ni: z\r\nCSeq: 1 INFO\r\n\r\n", true},
      {head + "Call-ID: y\r\nCSeq: 1 INFO\r\ncseq : 2 INFO\r\n\r\n", true},
      {head + "Call-ID: y\r\nCSeq: 1 INFO\r\nTO\t: <sip:e@f>\r\nf: <sip:e@f>\r\n\r\n", true},
      {head + "Call-ID: y\r\nCSeq: 1 INFO\r\nTo:\r\n\r\n", true},  // an empty value is a value
      {head + "Call-ID: y\r\nCSeq: 1 INFO\r\nTo <sip:e@f>\r\n\r\n", true},  // no colon: no value
      {head + "Call-ID: y\r\nCSeq: 1 INFO\r\nMax-Forwards: 70\r\nmax-forwards: 69\r\n\r\n", true},
      {head + "Call-ID: y\r\nCSeq: 1 INFO\r\nl: 3\r\n\r\nab", true},
      {head + "Call-ID: y\r\nCSeq: 1 INFO\r\nl: 2\r\n\r\nab", true},
      {head + "Call-ID: y\r\nCSeq: 1 INFO\r\nContent-Length: 0003\r\n\r\nab", true},
      {head + "Call-ID: y\r\nCSeq: 1 INFO\r\nContent-Length: 3\r\nl: 3\r\n\r\nab", true},
      {head + "Call-ID: y\r\nCSeq: 1 INFO\r\nCall-ID: z\r\nl: 3\r\n\r\nab", true},
      // Start lines with a fourth word or blanks where the parser and the
      // text might read them apart.
      {"INFO sip:a@h SIP/2.0 x\r\n" + lines + tail, true},
      {"INFO sip:a@h  SIP/2.0  x \r\n" + lines + tail, true},
      {"INFO sip:a@h SIP/2.0 \r\n" + lines + tail, true},
      {"INFO sip:a@h\tSIP/2.0\r\n" + lines + tail, true},
      {"INFO sip:a@h SIP/2.0\tx\r\n" + lines + tail, true},
      {"INFO sip:a@h SIP/2.0\rx y\r\n" + lines + tail, false},
      // Forms the parser leaves to the text.
      {head + "Call-ID: y\r\n Call-ID: z\r\nCSeq: 1 INFO\r\n\r\n", false},
      {head + "Call-ID: y\r\nCSeq: 1 INFO\r\nCall\rID: z\r\n\r\n", false},
      {head + "Call-ID: y\nCall-ID: z\r\nCSeq: 1 INFO\r\n\r\n", false},
      {head + "Call-ID: y\r\n:Call-ID: z\r\nCSeq: 1 INFO\r\n\r\n", false},
      {head + "Call-ID: y\r\nCSeq: 1 INFO\r\nl: 3\r\n  \r\n\r\nab", false},
      {head + "Call-ID: y\r\nCSeq: 1 INFO\r\nl: 3\n\r\nab", false},
      {head + "Call-ID: y\r\nCSeq: 1 INFO\r\nl: 3\r\n", false},
      {head + "Call-ID: y\r\nCSeq: 1 INFO\r\nl: x\r\n\r\nab", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    for (const sip_transport transport : {sip_transport(1), sip_transport(2)}) {
      sip_message told(str_of(r.text));
      told.transport = transport;
      EXPECT_EQ(told.framing_facts != 0, r.told);
      sip_message read = told;
      read.framing_facts = 0;
      str told_reason;
      str read_reason;
      const int told_code = request_refusal(told, told_reason);
      const int read_code = request_refusal(read, read_reason);
      EXPECT_EQ(told_code, read_code);
      EXPECT_EQ(s(told_reason), s(read_reason));
    }
  }
}
