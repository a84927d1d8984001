// A corpus of valid, unusual and malformed SIP messages (tests/data/sip)
// through parse, write and assemble: each yields the fields the parser
// promises, and what the writer and the assembly make parses back to the
// same fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "net/framing.h"
#include "core/ip_address.h"
#include "sip/message.h"
#include "sip/packet_assembly.h"
#include "net/sip/text_helpers.h"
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
    {"multipart_part_without_headers.sip", true, "MESSAGE", 0, "partheaders@192.0.2.9", 3, "MESSAGE", 1, 0, 2, 79},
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
  // The preamble is no part (RFC 2046), and the CRLF before a delimiter is
  // the delimiter's.
  ASSERT_EQ(parts.bodies.size(), 2u);
  EXPECT_EQ(s(parts.bodies[0].texts[0]), "just a body line");
  EXPECT_EQ(s(parts.bodies[1].content_type), "text/plain");
  EXPECT_EQ(s(parts.bodies[1].texts[0]), "b");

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

// Every message file under tests/data/sip, the RFC 4475 and RFC 5118
// torture messages included.
std::vector<string> all_message_files() {
  std::vector<string> files;
  const std::filesystem::path root = std::filesystem::path(PBX_TEST_DATA) / "sip";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    if (entry.is_regular_file() && entry.path().extension() == ".sip")
      files.push_back(std::filesystem::relative(entry.path(), root).string());
  std::sort(files.begin(), files.end());
  return files;
}

string packet_of(sip_message& m) {
  static const ip_address local(parse_ip(str("192.0.2.10")), 5060);
  str method;
  return s(assemble_sip_packet(m.encode(str("udp")), local, str("40000"), str("udp"), method));
}

// The fields a write carries, as one text to compare.
string fields_of(const sip_message& m) {
  string out = string(m.is_request ? "request " : "response ") + s(m.method) + " " + s(m.request_uri.to_text()) +
               " " + std::to_string(m.status) + " " + s(m.reason) + "\n";
  out += "from " + s(m.from.to_text()) + "\nto " + s(m.to.to_text()) + "\ncall-id " + s(m.call_id) + "\ncseq " +
         std::to_string(m.cseq) + " " + s(m.cseq_method) + "\nexpires " + s(m.expires) + "\n";
  if (m.is_request) out += "max-forwards " + std::to_string(m.max_forwards) + "\n";
  for (const str& v : m.via) out += "via " + s(v) + "\n";
  const std::pair<const char*, const std::vector<name_addr>*> lists[] = {
      {"route", &m.route}, {"record-route", &m.record_route}, {"path", &m.path},
      {"history-info", &m.history_info}, {"contact", &m.contact}};
  for (const auto& [name, list] : lists)
    for (const name_addr& v : *list) out += string(name) + " " + s(v.to_text()) + "\n";
  // Lines without a header name are not written back; the writer adds
  // MIME-Version to a multipart body that came without one.
  for (const auto& [name, value] : m.headers)
    if (!name.is_empty() && is_token(name) && !name.equals_nocase("MIME-Version"))
      out += "header " + s(name) + ": " + s(value) + "\n";
  // A Content-Type without a body is not written.
  if (!m.bodies.empty()) out += "media-type " + s(sip_media_type(m.content_type)) + "\n";
  // An SDP body is written as the SDP record prints it (its own line ends
  // and the session lines it always writes), so a body holding one is
  // compared through its parts, which carry that printed form.
  bool has_sdp = false;
  for (const sip_body& b : m.bodies) has_sdp |= sip_media_type(b.content_type).equals_nocase("application/sdp");
  if (!has_sdp) out += "body " + s(m.body_text) + "\n";
  for (const sip_body& b : m.bodies)
    out += "part " + s(b.content_type) + " " + (b.texts.empty() ? string() : s(b.texts[0])) + "\n";
  out += "malformed " + s(m.malformed) + "\n";
  return out;
}

// What the writer makes of every message is a fixed point: it reads back to
// the same fields, and writing that again gives the same bytes. A message
// the parser marks malformed is refused by the dispatch; it still writes a
// fixed point.
TEST(sip_corpus, writer_output_is_a_fixed_point) {
  const std::vector<string> files = all_message_files();
  ASSERT_GT(files.size(), 80u);
  for (const string& file : files) {
    SCOPED_TRACE(file);
    sip_message m = load(file);
    // A request without a method word prints a start line that reads as a
    // response; such a text is no SIP message at all.
    if (m.text.is_empty() || (m.is_request && m.method.is_empty())) continue;
    const string first = packet_of(m);
    sip_message back(str_of(first));
    const string second = packet_of(back);
    EXPECT_EQ(second, first);
    if (m.malformed.is_empty()) {
      EXPECT_EQ(fields_of(back), fields_of(m));
    }
  }
}

// The torture messages through the stream framing, whole and byte by byte
// as a receiver takes them: whatever the framing cuts, the parser reads with
// the same header end and body.
TEST(sip_corpus, torture_messages_through_the_framing) {
  for (const string& file : all_message_files()) {
    SCOPED_TRACE(file);
    const string bytes = read_test_file("sip/" + file);
    str buffer;
    size_t at = 0;
    bool refused = false;
    while (at < bytes.size() && !refused) {
      buffer.append(str_of(bytes.substr(at, 1)));
      at++;
      for (;;) {
        str message;
        const frame_status status = frame_sip_message(buffer, message);
        if (status == frame_status::refused) refused = true;
        if (status != frame_status::complete) break;
        ASSERT_LE(buffer.skip_blank_prefix() + message.length(), buffer.length());
        sip_message cut(message);
        EXPECT_TRUE(cut.malformed.is_empty() || cut.malformed != "Conflicting Content-Length");
        EXPECT_EQ(s(cut.body_text), s(message).substr(message.length() - cut.body_text.length()));
        buffer = buffer.substr_from(buffer.skip_blank_prefix() + message.length());
      }
    }
    // The whole file at once gives the same verdict as byte by byte.
    str whole_message;
    const frame_status whole = frame_sip_message(str_of(bytes), whole_message);
    if (whole == frame_status::refused) {
      EXPECT_TRUE(refused);
    }
  }
}

// The torture messages whose numbers or lengths are invalid are marked for
// the dispatch to refuse; the valid ones are not.
TEST(sip_corpus, torture_verdicts) {
  const std::pair<const char*, const char*> rows[] = {
      {"torture_lws.sip", ""},
      {"unusual_method.sip", ""},
      {"rfc4475/esc01.sip", ""},
      {"rfc4475/escnull.sip", ""},
      {"rfc4475/esc02.sip", ""},
      {"rfc4475/lwsdisp.sip", ""},
      {"rfc4475/longreq.sip", ""},
      {"rfc4475/dblreq.sip", ""},
      {"rfc4475/semiuri.sip", ""},
      {"rfc4475/transports.sip", ""},
      {"rfc4475/unreason.sip", ""},
      {"rfc4475/noreason.sip", ""},
      {"rfc4475/ncl.sip", "Invalid Content-Length"},
      {"rfc4475/scalar02.sip", "Invalid CSeq"},
      {"rfc4475/scalarlg.sip", "Invalid CSeq"},
      {"rfc4475/quotbal.sip", "Invalid To"},
      {"rfc4475/mcl01.sip", "Conflicting Content-Length"},
      {"rfc4475/bigcode.sip", "Invalid status code"},
      {"rfc4475/zeromf.sip", ""},
      {"rfc4475/unkscm.sip", ""},
      {"rfc4475/novelsc.sip", ""},
      {"rfc4475/unksm2.sip", ""},
      {"rfc5118/ipv6-good.sip", ""},
      {"rfc5118/ipv4-mapped-ipv6.sip", ""},
      {"content_length_twice.sip", "Conflicting Content-Length"},
      {"content_length_huge.sip", "Invalid Content-Length"},
      {"status_garbage.sip", "Invalid status code"},
  };
  for (const auto& [file, fault] : rows) {
    SCOPED_TRACE(file);
    EXPECT_EQ(s(load(file).malformed), fault);
  }
  sip_message unknown = load("rfc4475/unkscm.sip");
  EXPECT_EQ(s(unknown.request_uri.get_scheme()), "nobodyKnowsThisScheme");
  EXPECT_EQ(s(unknown.request_uri.get_opaque()), "totallyopaquecontent");
  EXPECT_EQ(s(unknown.request_uri.get_host()), "");
  sip_message novel = load("rfc4475/novelsc.sip");
  EXPECT_EQ(s(novel.request_uri.get_scheme()), "soap.beep");
  EXPECT_EQ(s(novel.request_uri.get_port()), "");
  sip_message isbn = load("rfc4475/unksm2.sip");
  EXPECT_EQ(s(isbn.to.get_uri().get_scheme()), "isbn");
  EXPECT_EQ(s(isbn.from.get_uri().get_opaque()), "//www.example.com");
  sip_message port = load("rfc5118/port-unambiguous.sip");
  EXPECT_EQ(s(port.request_uri.get_host()), "[2001:db8::10]");
  EXPECT_EQ(s(port.request_uri.get_port()), "5070");
}

}  // namespace
