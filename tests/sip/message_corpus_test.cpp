// A corpus of valid, unusual and malformed SIP messages (tests/data/sip)
// through parse, write and assemble: each yields the fields the parser
// promises, and what the writer and the assembly make parses back to the
// same fields.
#include <gtest/gtest.h>

#include "net/ip_address.h"
#include "sip/message.h"
#include "sip/packet_assembly.h"
#include "sip_test_util.h"

namespace {

using std::string;

string s(const str& v) { return std_of(v); }

struct corpus_row {
  const char* file;
  bool request;
  const char* method;
  int status;
  const char* call_id;
  uint32_t cseq;
  const char* cseq_method;
  int via;
  int contact;
  int bodies;
  int body_length;  // of body_text
};

const corpus_row corpus[] = {
    {"invite_basic.sip", true, "INVITE", 0, "a84b4c76e66710@198.51.100.7", 314159, "INVITE", 1, 1, 1, 210},
    {"invite_compact.sip", true, "INVITE", 0, "compact-1@198.51.100.7", 1, "INVITE", 1, 1, 1, 210},
    {"folded_headers.sip", true, "OPTIONS", 0, "folded-call-id", 7, "OPTIONS", 3, 0, 0, 0},
    {"escaped_uri.sip", true, "INVITE", 0, "escaped@192.0.2.5", 1, "INVITE", 1, 1, 0, 0},
    {"multipart_mixed.sip", true, "INVITE", 0, "multipart@192.0.2.9", 1, "INVITE", 1, 0, 2, -1},
    {"multipart_no_boundary.sip", true, "MESSAGE", 0, "noboundary@192.0.2.9", 2, "MESSAGE", 1, 0, 0, 30},
    {"multipart_part_without_headers.sip", true, "MESSAGE", 0, "partheaders@192.0.2.9", 3, "MESSAGE", 1, 0, 3, 79},
    {"content_length_large.sip", true, "MESSAGE", 0, "large@192.0.2.9", 4, "MESSAGE", 1, 0, 1, 12},
    {"content_length_negative.sip", true, "MESSAGE", 0, "negative@192.0.2.9", 5, "MESSAGE", 1, 0, 0, 0},
    {"content_length_huge.sip", true, "MESSAGE", 0, "huge@192.0.2.9", 6, "MESSAGE", 1, 0, 1, 12},
    {"content_length_missing.sip", true, "MESSAGE", 0, "missing@192.0.2.9", 7, "MESSAGE", 1, 0, 1, 12},
    {"content_length_zero_with_body.sip", true, "MESSAGE", 0, "zero@192.0.2.9", 8, "MESSAGE", 1, 0, 0, 0},
    {"content_length_twice.sip", true, "MESSAGE", 0, "twice@192.0.2.9", 9, "MESSAGE", 1, 0, 1, 5},
    {"no_blank_line.sip", true, "NOTIFY", 0, "noblank@192.0.2.1", 10, "NOTIFY", 1, 0, 0, 0},
    {"response_200_sdp.sip", false, "SIP/2.0", 200, "a84b4c76e66710@198.51.100.7", 314159, "INVITE", 1, 1, 1, 210},
    {"response_no_reason.sip", false, "SIP/2.0", 180, "noreason@198.51.100.7", 1, "INVITE", 1, 0, 0, 0},
    {"response_404.sip", false, "SIP/2.0", 404, "notfound@198.51.100.7", 2, "INVITE", 1, 0, 0, 0},
    {"status_garbage.sip", false, "SIP/2.0", 0, "garbage@198.51.100.7", 3, "INVITE", 1, 0, 0, 0},
    {"lowercase_version.sip", true, "sip/2.0", 0, "lower@198.51.100.7", 4, "INVITE", 1, 0, 0, 0},
    {"header_without_colon.sip", true, "INFO", 0, "nocolon@192.0.2.1", 11, "INFO", 1, 0, 0, 0},
    {"register.sip", true, "REGISTER", 0, "register-40@203.0.113.5", 42, "REGISTER", 1, 2, 0, 0},
    {"bye.sip", true, "BYE", 0, "a84b4c76e66710@198.51.100.7", 231, "BYE", 1, 0, 0, 0},
    {"via_quoted_commas.sip", true, "OPTIONS", 0, "quotedcommas@192.0.2.1", 1, "OPTIONS", 2, 0, 0, 0},
    {"contact_quoted_comma.sip", true, "REGISTER", 0, "contactcomma@192.0.2.1", 1, "REGISTER", 1, 2, 0, 0},
    {"lf_only.sip", true, "ACK", 0, "lfonly@198.51.100.7", 314159, "ACK", 1, 0, 1, 4},
    {"unusual_method.sip", true, "!interesting-Method0123456789_*+`.%indeed'~", 0,
     "intmeth.word%ZK-!.*_+'@word`~)(><:\\/\"][?}{", 139122385, "!interesting-Method0123456789_*+`.%indeed'~", 1, 0,
     0, 0},
    {"nul_in_headers.sip", true, "OPTIONS", 0, nullptr, 1, "OPTIONS", 1, 0, 1, 3},
    {"binary_junk.sip", true, nullptr, 0, nullptr, 0, nullptr, -1, -1, -1, -1},
    {"binary_start_line.sip", true, nullptr, 0, "", 0, "", 0, 0, 0, 0},
    {"empty.sip", false, "", 0, "", 0, "", 0, 0, 0, 0},
    {"only_crlf.sip", true, "", 0, "", 0, "", 0, 0, 1, 2},  // no length: the body runs to the end
    {"only_start_line.sip", true, "INVITE", 0, "", 0, "", 0, 0, 0, 0},
    {"long_header.sip", true, "OPTIONS", 0, "long", 1, "OPTIONS", 1, 500, 0, 0},
    {"torture_lws.sip", true, "INVITE", 0, "wsinv.ndaksdj@192.0.2.1", 9, "INVITE", 3, 1, 1, 150},
};

sip_message load(const string& file) {
  string bytes = read_test_file("sip/" + file);
  return sip_message(str_of(bytes));
}

TEST(sip_corpus, parse_yields_the_fields) {
  for (const corpus_row& r : corpus) {
    SCOPED_TRACE(r.file);
    sip_message m = load(r.file);
    if (r.method) {
      EXPECT_EQ(m.is_request, r.request);
      EXPECT_EQ(s(m.method), r.method);
    }
    EXPECT_EQ(m.status, r.status);
    if (r.call_id) {
      EXPECT_EQ(s(m.call_id), r.call_id);
    }
    if (r.cseq_method) {
      EXPECT_EQ(m.cseq, r.cseq);
      EXPECT_EQ(s(m.cseq_method), r.cseq_method);
    }
    if (r.via >= 0) {
      EXPECT_EQ(static_cast<int>(m.via.size()), r.via);
    }
    if (r.contact >= 0) {
      EXPECT_EQ(static_cast<int>(m.contact.size()), r.contact);
    }
    if (r.bodies >= 0) {
      EXPECT_EQ(static_cast<int>(m.bodies.size()), r.bodies);
    }
    if (r.body_length >= 0) {
      EXPECT_EQ(m.body_text.length(), r.body_length);
    }
    // Every lazily parsed value can be taken apart without harm.
    m.request_uri.get_host();
    m.from.get_tag();
    m.to.get_uri().get_user();
    for (const name_addr& c : m.contact) c.get_uri().get_param(str("transport"));
  }
}

TEST(sip_corpus, details) {
  sip_message folded = load("folded_headers.sip");
  EXPECT_EQ(s(folded.to.get_uri().to_text()), "sip:pbx.example.com");
  EXPECT_EQ(s(folded.from.get_tag()), "fold");
  EXPECT_EQ(s(folded.get_header(str("subject"), str())), "first line second line");
  EXPECT_EQ(folded.max_forwards, 69);

  sip_message escaped = load("escaped_uri.sip");
  EXPECT_EQ(s(escaped.request_uri.get_user()), "sip:user@example.com");
  EXPECT_EQ(s(escaped.request_uri.get_param(str("other-param"))), "\"quoted\"");
  EXPECT_EQ(s(escaped.request_uri.get_header(str("subject"))), "hi there");
  EXPECT_EQ(s(escaped.to.get_display_name()), "Escaped \"Quote\" \\ Name");
  EXPECT_EQ(s(escaped.to.get_uri().get_user()), "alice");
  EXPECT_EQ(s(escaped.contact[0].get_param(str("+sip.instance"))), "<urn:uuid:00000000-0000-1000-8000-000A95A0E128>");

  sip_message mp = load("multipart_mixed.sip");
  ASSERT_EQ(mp.bodies.size(), 2u);
  EXPECT_EQ(mp.bodies[0].sdp.size(), 1u);
  EXPECT_EQ(s(mp.bodies[1].content_type), "application/isup; version=itu-t92+");

  sip_message parts = load("multipart_part_without_headers.sip");
  ASSERT_EQ(parts.bodies.size(), 3u);
  EXPECT_EQ(s(parts.bodies[0].texts[0]), "preamble\r\n");
  EXPECT_EQ(s(parts.bodies[1].texts[0]), "just a body line\r\n");
  EXPECT_EQ(s(parts.bodies[2].content_type), "text/plain");

  sip_message nocolon = load("header_without_colon.sip");
  ASSERT_EQ(nocolon.headers.size(), 2u);
  EXPECT_EQ(s(nocolon.headers[0].first), "This line has no colon at all");
  EXPECT_EQ(s(nocolon.headers[0].second), "");
  // Leading colons are skipped before the name, as for every field.
  EXPECT_EQ(s(nocolon.headers[1].first), "empty name");

  sip_message reg = load("register.sip");
  EXPECT_EQ(s(reg.contact[1].get_uri().get_host()), "[2001:db8::40]");
  EXPECT_EQ(s(reg.contact[0].get_param(str("q"))), "0.9");
  EXPECT_EQ(reg.path.size(), 1u);
  EXPECT_EQ(s(reg.expires), "3600");

  sip_message commas = load("via_quoted_commas.sip");
  EXPECT_EQ(s(commas.via[0]), "SIP/2.0/UDP 192.0.2.1;branch=z9hG4bKq1;x=\"a,b\"");

  sip_message contact = load("contact_quoted_comma.sip");
  EXPECT_EQ(s(contact.contact[0].get_display_name()), "Doe, John \"JD\"");
  EXPECT_EQ(s(contact.contact[0].get_uri().get_param(str("a"))), "b,c");

  sip_message torture = load("torture_lws.sip");
  EXPECT_EQ(s(torture.to.get_tag()), "1918181833n");
  EXPECT_EQ(s(torture.from.get_tag()), "98asjd8");
  EXPECT_EQ(s(torture.from.get_display_name()), "J Rosenberg \\\"");
  EXPECT_EQ(torture.max_forwards, 68);
  EXPECT_EQ(torture.route.size(), 1u);
  EXPECT_EQ(s(torture.contact[0].get_param(str("newparam"))), "newvalue");
  EXPECT_EQ(s(torture.get_header(str("NewFangledHeader"), str())), "newfangled value continued newfangled value");
}

// Write and assemble every message of the corpus for each transport; the
// packet parses back to the same key fields and its Content-Length is the
// body's.
TEST(sip_corpus, write_and_assemble_round_trip) {
  ip_address local(parse_ip(str("192.0.2.10")), 5060);
  for (const corpus_row& r : corpus) {
    for (const char* transport : {"udp", "tcp", "tls"}) {
      SCOPED_TRACE(string(r.file) + " " + transport);
      sip_message m = load(r.file);
      str pieces = m.encode(str(transport));
      str cseq_method;
      str packet = assemble_sip_packet(pieces, local, str("40000"), str(transport), cseq_method);
      EXPECT_EQ(s(cseq_method), s(m.cseq_method));
      sip_message back(packet);
      // A request without a method word prints a start line that reads as a
      // response.
      EXPECT_EQ(back.is_request, m.is_request && !m.method.is_empty());
      EXPECT_EQ(s(back.call_id), s(m.call_id));
      EXPECT_EQ(back.cseq, m.cseq);
      EXPECT_EQ(back.via.size(), m.via.size());
      EXPECT_EQ(back.contact.size(), m.contact.size());
      EXPECT_EQ(back.bodies.size(), m.bodies.size());
      if (m.bodies.size() == 1 && !m.bodies[0].texts.empty()) {
        // The printed SDP names its address type by placeholder, which the
        // assembly fills in for the IPv4 local address.
        EXPECT_EQ(s(back.body_text), s(m.bodies[0].texts[0].replace_all(str("{x-pre-ipv}"), str("IP4"))));
      }
      // The second encode reuses the texts and gives the same pieces.
      EXPECT_EQ(s(m.encode(str(transport))), s(pieces));
    }
  }
}

}  // namespace
