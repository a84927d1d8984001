// The SIP message writer and the control-side assembly.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "core/tlv_message.h"
#include "media/call_port.h"
#include "core/ip_address.h"
#include "server/settings.h"
#include "sip/message.h"
#include "sip/packet_assembly.h"
#include "sip_test_util.h"
#include "system/registry.h"

namespace {

using std::string;

string s(const str& v) { return std_of(v); }

constexpr int short_header_setting = 174;
constexpr int ip_replacement_setting = 93;
constexpr int port_bind4_setting = 112;

struct piece {
  int tag;
  string value;
};

std::vector<piece> pieces_of(str encoded) {
  std::vector<piece> out;
  int tag = 0;
  str value;
  while (tlv_decode_next(encoded, tag, value)) out.push_back({tag, s(value)});
  return out;
}

const char* const sdp_text =
    "v=0\r\no=- 1 1 IN IP4 {x-pre-adrs}\r\ns=-\r\nc=IN {x-pre-ipv} {x-pre-adrs}\r\nt=0 0\r\n"
    "m=audio {x-pre-lport} RTP/SAVP 0 101\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:KEY\r\n"
    "a=rtcp:{x-pre-cport}\r\n";

sip_message invite() {
  sip_message m = sip_message::make_request(str("INVITE"), name_addr(str("\"A\" <sip:a@h>;tag=1")),
                                            name_addr(str("<sip:b@h>")), str("cid-1"), str());
  m.request_uri.assign(str("sip:b@h"));
  m.cseq = 2;
  m.via.push_back(str("SIP/2.0/{x-pre-trans} {x-pre-adr}:{x-pre-port};branch=z9hG4bK-1{x-pre-alias}"));
  m.route.emplace_back(str("<sip:r@h;lr>"));
  m.record_route.emplace_back(str("<sip:rr@h;lr>"));
  m.path.emplace_back(str("<sip:p@h;lr>"));
  m.contact.emplace_back(local_contact_uri(str("tcp:4")));
  m.history_info.emplace_back(str("<sip:hi@h>;index=1"));
  m.add_header(str("X-Other"), str("v"));
  m.expires = str("60");
  return m;
}

struct short_header_guard {
  explicit short_header_guard(const char* value) { srv_store_setting(short_header_setting, str(value)); }
  ~short_header_guard() { srv_store_setting(short_header_setting, str()); }
};

TEST(sip_writer, piece_order_and_tags) {
  sip_message m = invite();
  auto p = pieces_of(m.encode(str("tcp")));
  std::vector<std::pair<int, string>> expected = {
      {54, "INVITE sip:b@h SIP/2.0\r\n"},
      {61, "Via: SIP/2.0/{x-pre-trans} {x-pre-adr}:{x-pre-port};branch=z9hG4bK-1{x-pre-alias}\r\n"},
      {61, "Route: <sip:r@h;lr>\r\n"},
      {61, "Record-Route: <sip:rr@h;lr>\r\n"},
      {61, "Path: <sip:p@h;lr>\r\n"},
      {59, "From: \"A\" <sip:a@h>;tag=1\r\n"},
      {59, "To: <sip:b@h>\r\n"},
      {59, "Call-ID: cid-1\r\n"},
      {59, "CSeq: 2 INVITE\r\n"},
      {59, "Max-Forwards: 70\r\n"},
      {61, "Contact: <sip:{x-pre-adr}:{x-pre-port};transport={x-pre-trans}>\r\n"},
      {59, "History-Info: <sip:hi@h>;index=1\r\n"},
      {61, "X-Other: v\r\n"},
      {59, "Expires: 60\r\n"},
      {60, "Content-Length"},
      {15, ""},
      {88, "INVITE"},
  };
  ASSERT_EQ(p.size(), expected.size());
  for (size_t i = 0; i < p.size(); i++) {
    EXPECT_EQ(p[i].tag, expected[i].first) << i;
    EXPECT_EQ(p[i].value, expected[i].second) << i;
  }
}

// Each other header is one piece "name: value\r\n" under its tag, whatever
// the lengths of its name and value; one too long for an element is left
// out (with its log line) and the rest of the message stays.
TEST(sip_writer, header_pieces_of_any_length) {
  const string long_name = "X-" + string(100, 'n');
  const string long_value(70000, 'v');
  const struct {
    string name;
    string value;
    bool kept;
  } rows[] = {
      {"X-A", "v", true},
      {"X-Empty", "", true},
      {long_name, "v2", true},
      {"X-Long", long_value, true},
      {long_name, long_value, true},
      {"X-Huge", string(0x1000000, 'h'), false},
  };
  for (const auto& r : rows) {
    sip_message m = invite();
    m.headers.clear();
    m.add_header(str(r.name.data(), int(r.name.size())), str(r.value.data(), int(r.value.size())));
    const auto p = pieces_of(m.encode(str("tcp")));
    std::vector<string> headers;
    for (const piece& q : p)
      if (q.tag == 61 && q.value.rfind("X-", 0) == 0) headers.push_back(q.value);
    const std::vector<string> expected =
        r.kept ? std::vector<string>{r.name + ": " + r.value + "\r\n"} : std::vector<string>{};
    EXPECT_EQ(headers, expected) << r.name.substr(0, 20) << " " << r.value.size();
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p.back().tag, 88);
    EXPECT_EQ(p.back().value, "INVITE");
  }
}

TEST(sip_writer, compact_names) {
  short_header_guard guard("TRUE");
  sip_message m = invite();
  m.bodies.emplace_back(str("hello"), str("text/plain"));
  string text;
  for (const piece& p : pieces_of(m.encode(str("udp")))) text += p.value + "|";
  for (const char* compact : {"v: ", "f: ", "t: ", "i: ", "m: ", "c: text/plain", "|l|"})
    EXPECT_NE(text.find(compact), string::npos) << compact;
  for (const char* full : {"Route: ", "Record-Route: ", "Path: ", "CSeq: ", "Max-Forwards: ", "History-Info: ",
                           "Expires: ", "X-Other: "})
    EXPECT_NE(text.find(full), string::npos) << full;
  for (const char* gone : {"Via:", "From:", "To:", "Call-ID:", "Contact:", "Content-Type:", "Content-Length"})
    EXPECT_EQ(text.find(gone), string::npos) << gone;
}

TEST(sip_writer, responses_and_bodies) {
  sip_message req = invite();
  sip_message r = sip_message::make_response(200, str("Ok"), req);
  auto p = pieces_of(r.encode(str("udp")));
  EXPECT_EQ(p[0].value, "SIP/2.0 200 Ok\r\n");
  for (const piece& x : p) EXPECT_EQ(x.value.find("Max-Forwards"), string::npos);
  EXPECT_EQ(p[p.size() - 2].tag, 15);
  EXPECT_EQ(p[p.size() - 3].value, "Content-Length");

  // One body with two texts: the first is written.
  sip_message one = invite();
  sip_body body(str("first"), str("text/plain"));
  body.texts.push_back(str("second"));
  one.bodies.push_back(body);
  str cseq_method;
  str packet = assemble_sip_packet(one.encode(str("udp")), ip_address(parse_ip(str("192.0.2.10")), 5060), str(),
                                   str("udp"), cseq_method);
  EXPECT_NE(s(packet).find("Content-Type: text/plain\r\nContent-Length: 5\r\n\r\nfirst"), string::npos);
}

TEST(sip_writer, multipart) {
  sip_message m = invite();
  m.bodies.emplace_back(sdp_record(str("v=0\r\ns=-\r\n")));
  sip_body isup(str("line1\nline2\r\n"), str("application/isup"));
  isup.content_disposition = str("signal;handling=optional");
  isup.content_id = str("<isup@h>");
  m.bodies.push_back(isup);
  str encoded = m.encode(str("udp"));
  string b = s(m.boundary);
  ASSERT_EQ(b.size(), 28u);
  EXPECT_EQ(b.substr(0, 2), "b-");
  string all;
  for (const piece& p : pieces_of(encoded)) all += p.value;
  EXPECT_NE(all.find("MIME-Version: 1.0\r\n"), string::npos);
  EXPECT_NE(all.find("Content-Type: multipart/mixed; boundary=" + b + "\r\n"), string::npos);
  string printed_sdp = s(sdp_record(str("v=0\r\ns=-\r\n")).print(false));
  string expected_body = "--" + b + "\r\nContent-Type: application/sdp\r\n\r\n" + printed_sdp + "\r\n--" + b +
                         "\r\nContent-Disposition: signal;handling=optional\r\nContent-ID: <isup@h>\r\n"
                         "Content-Type: application/isup\r\n\r\nline1\r\nline2\r\n\r\n--" + b + "--\r\n";
  EXPECT_NE(all.find(expected_body), string::npos);
  // The parser reads it back into the same two parts.
  str cseq_method;
  sip_message back(assemble_sip_packet(encoded, ip_address(parse_ip(str("192.0.2.10")), 5060), str(), str("udp"),
                                       cseq_method));
  ASSERT_EQ(back.bodies.size(), 2u);
  EXPECT_EQ(back.bodies[0].sdp.size(), 1u);
  // The CRLF before the next delimiter belongs to the delimiter: the part
  // reads back as written, without growing.
  EXPECT_EQ(s(back.bodies[1].texts[0]), "line1\r\nline2\r\n");
}

// The joined header block gives the packet the pieces give, through the
// same assembly, with and without a media port, in both header forms and
// over both transports; a plain header with a brace, which the assembly
// must not scan, keeps the pieces. The body keeps its own piece either way.
TEST(sip_writer, whole_form_assembles_to_the_same_packet) {
  struct whole_case {
    const char* name;
    std::function<sip_message()> make;
    bool whole;
  };
  const auto with_body = [](const char* type, const char* text) {
    sip_message m = invite();
    sip_body b;
    b.content_type = str(type);
    b.texts.push_back(str(text));
    m.bodies.push_back(b);
    return m;
  };
  const whole_case cases[] = {
      {"request", [] { return invite(); }, true},
      {"response", [] { return sip_message::make_response(180, str("Ringing"), invite()); }, true},
      {"plain body", [&] { return with_body("text/plain", "hello\r\n"); }, true},
      {"sdp with placeholders", [&] { return with_body("application/sdp", sdp_text); }, true},
      {"sdp record", [] {
         sip_message m = invite();
         m.bodies.push_back(sip_body(sdp_record(str(sdp_text))));
         return m;
       }, true},
      {"brace in a plain body", [&] { return with_body("text/plain", "{x-pre-adr} {x-pre-lport}\r\n"); }, true},
      {"brace in Content-Type", [&] { return with_body("text/{x-pre-ipv}", "hello\r\n"); }, false},
      {"brace in the Call-ID", [] {
         sip_message m = invite();
         m.call_id = str("{x-pre-adr}@h");
         return m;
       }, false},
      {"brace in the Request-URI", [] {
         sip_message m = invite();
         m.request_uri = sip_uri(str("sip:{x-pre-adr}@h"));
         return m;
       }, true},
      {"brace in From", [] {
         sip_message m = invite();
         m.from = name_addr(str("\"{x-pre-adr}\" <sip:a@h>;tag=1"));
         return m;
       }, false},
      {"brace in Expires", [] {
         sip_message m = invite();
         m.expires = str("{x-pre-port}");
         return m;
       }, false},
      {"brace in a placeholder header", [] {
         sip_message m = invite();
         m.add_header(str("X-Brace"), str("{x-pre-adr}"));
         return m;
       }, true},
      {"multipart", [&] {
         sip_message m = with_body("text/plain", "one");
         sip_body b;
         b.content_type = str("text/plain");
         b.texts.push_back(str("two"));
         m.bodies.push_back(b);
         m.boundary = str("fixedboundary");
         return m;
       }, true},
  };
  const ip_address local(parse_ip(str("192.0.2.10")), 5062);
  for (const char* compact : {"", "true"}) {
    short_header_guard guard(compact);
    for (const whole_case& c : cases) {
      for (const char* transport : {"udp", "tls"}) {
        for (const char* rtp_port : {"", "40000"}) {
          SCOPED_TRACE(string(c.name) + ", " + transport + ", media port " + rtp_port + ", short " + compact);
          sip_message a = c.make();
          sip_message b = c.make();
          const str pieces = a.encode(str(transport));
          const str whole = b.encode_whole(str(transport));
          str method_a, method_b;
          const str from_pieces = assemble_sip_packet(pieces, local, str(rtp_port), str(transport), method_a);
          const str from_whole = assemble_sip_packet(whole, local, str(rtp_port), str(transport), method_b);
          EXPECT_EQ(s(from_whole), s(from_pieces));
          EXPECT_EQ(s(method_b), s(method_a));
          const auto p = pieces_of(whole);
          if (c.whole) {
            ASSERT_EQ(p.size(), 4u);
            EXPECT_EQ(p[0].tag, 54);
            EXPECT_EQ(p[1].tag, 60);
            EXPECT_EQ(p[2].tag, 15);
            EXPECT_EQ(p[3].tag, 88);
          } else {
            EXPECT_EQ(s(whole), s(pieces));
          }
        }
      }
    }
  }
}

TEST(sip_writer, sdp_secure_media_and_reuse) {
  struct row {
    bool request;
    const char* transport;
    bool secure;
  } rows[] = {{true, "udp", false}, {true, "tcp", false}, {true, "tls", true}, {true, "wss", true},
               {false, "udp", false}, {false, "tcp", false}, {false, "tls", true}};
  for (const auto& r : rows) {
    sip_message m = invite();
    if (!r.request) m = sip_message::make_response(200, str("Ok"), m);
    m.bodies.emplace_back(sdp_record(str(sdp_text)));
    str first = m.encode(str(r.transport));
    string body;
    for (const piece& p : pieces_of(first))
      if (p.tag == 15) body = p.value;
    EXPECT_EQ(body.find("a=crypto") != string::npos, r.secure) << r.transport;
    EXPECT_EQ(body.find("RTP/SAVP") != string::npos, r.secure) << r.transport;
    EXPECT_TRUE(m.bodies[0].sdp.empty());
    EXPECT_EQ(s(m.encode(str(r.transport))), s(first));  // texts reused
  }
}

// The video payload types follow the kept SDP of the port being written
// for, whatever was written before for another port or another text.
TEST(sip_writer, video_types_follow_each_ports_kept_sdp) {
  const struct {
    int port;
    const char* sdp;
    std::set<int32_t> types;
  } rows[] = {
      {12, "v=0\r\nm=video 4002 RTP/AVP 96 97\r\n", {96, 97}},
      {12, "v=0\r\nm=video 4002 RTP/AVP 96 97\r\n", {96, 97}},
      {13, "v=0\r\nm=audio 4000 RTP/AVP 0\r\n", {}},
      {12, "v=0\r\nm=video 4002 RTP/AVP 96 97\r\n", {96, 97}},
      {13, "v=0\r\nm=video 4010 RTP/AVP 99\r\n", {99}},
      {13, "v=0\r\nm=video 4010 RTP/AVP 99\r\n", {99}},
      {12, "v=0\r\nm=video 4002 RTP/AVP 98\r\n", {98}},
      {12, "", {}},
  };
  for (const auto& r : rows) {
    call_port* port = get_call_port(r.port);
    ASSERT_NE(port, nullptr);
    port->proxy_mode = true;
    port->proxy_sdp = str(r.sdp);
    port->video_payload_types = {1, 2, 3};
    sip_message m = invite();
    m.port = r.port;
    m.bodies.emplace_back(sdp_record(str(sdp_text)));
    m.encode(str("udp"));
    EXPECT_EQ(port->video_payload_types, r.types) << r.port << " " << r.sdp;
  }
  for (int n : {12, 13}) {
    get_call_port(n)->proxy_mode = false;
    get_call_port(n)->proxy_sdp = str();
    get_call_port(n)->video_payload_types.clear();
  }
}

TEST(sip_writer, proxy_mode_port_keeps_its_sdp) {
  call_port* port = get_call_port(12);
  ASSERT_NE(port, nullptr);
  port->proxy_mode = true;
  port->proxy_sdp = str("v=0\r\nm=audio 4000 RTP/AVP 0\r\nm=video 4002 RTP/AVP 96 97\r\n");
  sip_message m = invite();
  m.port = 12;
  m.bodies.emplace_back(sdp_record(str(sdp_text)));
  string body;
  for (const piece& p : pieces_of(m.encode(str("udp"))))
    if (p.tag == 15) body = p.value;
  EXPECT_EQ(body, s(port->proxy_sdp));
  EXPECT_EQ(port->video_payload_types, (std::set<int32_t>{96, 97}));

  // BUNDLE in the kept text also keeps it.
  port->proxy_mode = false;
  port->proxy_sdp = str("v=0\r\na=group:BUNDLE 0 1\r\n");
  sip_message b = invite();
  b.port = 12;
  b.bodies.emplace_back(sdp_record(str(sdp_text)));
  for (const piece& p : pieces_of(b.encode(str("udp"))))
    if (p.tag == 15) body = p.value;
  EXPECT_EQ(body, "v=0\r\na=group:BUNDLE 0 1\r\n");
  port->proxy_sdp = str();
}

// Only a line that is exactly one of the two BUNDLE groups keeps the port's
// text; a line ends at CR or at LF.
TEST(sip_writer, bundle_line_cases) {
  call_port* port = get_call_port(12);
  ASSERT_NE(port, nullptr);
  port->proxy_mode = false;
  struct row {
    const char* sdp;
    bool kept;
  } rows[] = {
      {"v=0\r\na=group:BUNDLE 0 1\r\n", true},
      {"a=group:BUNDLE audio video", true},
      {"v=0\na=group:BUNDLE audio video\n", true},
      {"v=0\ra=group:BUNDLE 0 1", true},
      {"a=group:BUNDLE x\r\na=group:BUNDLE audio video\r\n", true},
      {"v=0\r\na=group:BUNDLE 0 1 2\r\n", false},
      {"v=0\r\na=group:BUNDLE 0\r\n", false},
      {"v=0\r\nxa=group:BUNDLE 0 1\r\n", false},
      {"v=0\r\n a=group:BUNDLE 0 1\r\n", false},
      {"a=group:BUNDLE a=group:BUNDLE 0 1\r\n", false},
      {"a=group:BUNDLE audio video \r\n", false},
      {"a=group:BUNDLE ", false},
      {"", false},
  };
  for (const auto& r : rows) {
    port->proxy_sdp = str(r.sdp);
    sip_message m = invite();
    m.port = 12;
    m.bodies.emplace_back(sdp_record(str(sdp_text)));
    string body;
    for (const piece& p : pieces_of(m.encode(str("udp"))))
      if (p.tag == 15) body = p.value;
    EXPECT_EQ(body == r.sdp, r.kept) << r.sdp;
  }
  port->proxy_sdp = str();
}

TEST(sip_writer, helpers) {
  EXPECT_EQ(s(local_contact_uri(str("udp:0")).to_text()), "sip:{x-pre-adr}:{x-pre-port}");
  EXPECT_EQ(s(local_contact_uri(str("tcp:3")).to_text()), "sip:{x-pre-adr}:{x-pre-port};transport={x-pre-trans}");
  EXPECT_EQ(s(local_contact_uri(str("tls")).to_text()), "sip:{x-pre-adr}:{x-pre-port};transport={x-pre-trans}");
  str raw = encode_raw_piece(str("\r\n\r\n"));
  ASSERT_EQ(raw.length(), 8);
  EXPECT_EQ(raw.at(0), 59);
  struct video_row {
    const char* sdp;
    std::set<int32_t> types;
  } video_rows[] = {
      {"m=audio 1 RTP/AVP 0\nm=video 2 RTP/AVP 96 99 \r\nm=video 3 RTP/AVP\n", {96, 99}},
      {"m=video 2 RTP/AVP 96", {96}},
      {"v=0\r\nm=video 2 RTP/AVP 100 101\r\n", {100, 101}},
      {"\n\nm=video  2 RTP/AVP  97\r", {97}},
      {"v=0\r\nm=audio 2 RTP/AVP 0 8\r\nm=video 4 RTP/AVP 98\r\nm=video 6 RTP/AVP 99\r\n", {98, 99}},
      {"xm=video 2 RTP/AVP 96\n", {}},
      {" m=video 2 RTP/AVP 96\n", {}},
      {"m=\nm\n=video 2 RTP/AVP 96\n", {}},
      {"", {}},
  };
  for (const auto& r : video_rows) EXPECT_EQ(video_payload_types(str(r.sdp)), r.types) << r.sdp;
  srv_store_setting(ip_replacement_setting, str(" 10.0.0.1/203.0.113.1 bad 10.0.0.2/ ::1/x 10.0.0.1/203.0.113.2 "));
  mark_ip_replacements_stale();
  EXPECT_EQ(s(ip_replacement(str("10.0.0.1"))), "203.0.113.2");
  EXPECT_EQ(s(ip_replacement(str("10.0.0.2"))), "10.0.0.2");
  EXPECT_EQ(s(ip_replacement(str("::1"))), "::1");
  srv_store_setting(ip_replacement_setting, str());
  mark_ip_replacements_stale();
}

// Placeholders filled for the socket the packet leaves by.
TEST(packet_assembly, placeholders) {
  ip_address v4(parse_ip(str("192.0.2.10")), 5060);
  ip_address v6(parse_ip(str("2001:db8::10")), 5061);
  struct row {
    const char* text;
    const ip_address* local;
    const char* rtp;
    const char* transport;
    const char* out;
  } rows[] = {
      {"sip:{x-pre-adr}:{x-pre-port};transport={x-pre-trans}", &v4, "", "tcp", "sip:192.0.2.10:5060;transport=tcp"},
      {"sip:{x-pre-adr}:{x-pre-port}", &v6, "", "tls", "sip:[2001:db8::10]:5061"},
      {"Via: x{x-pre-alias}", &v4, "", "tls", "Via: x;alias"},
      {"Via: x{x-pre-alias}", &v4, "", "udp", "Via: x"},
      {"c=IN {x-pre-ipv} {x-pre-adrs}", &v4, "40000", "udp", "c=IN IP4 192.0.2.10"},
      {"c=IN {x-pre-ipv} {x-pre-adrs}", &v6, "40000", "udp", "c=IN IP6 2001:db8::10"},
      {"{x-pre-lport}/{x-pre-cport}", &v4, "40000", "udp", "40000/40001"},
      {"{x-pre-lport}/{x-pre-cport}", &v4, "", "udp", "/"},
      {"{x-pre-unknown}{x-pre-adr", &v4, "", "udp", "{x-pre-unknown}{x-pre-adr"},
      {"{{x-pre-port}}", &v4, "", "udp", "{5060}"},
      {"{x-pre-adr}:{x-pre-port} {x-pre-adr}:{x-pre-port}", &v4, "", "udp", "192.0.2.10:5060 192.0.2.10:5060"},
      {"{x-pre-adr", &v4, "", "udp", "{x-pre-adr"},
      {"x{x-pre-ipv}", &v6, "", "udp", "xIP6"},
      {"", &v4, "", "udp", ""},
  };
  for (const auto& r : rows)
    EXPECT_EQ(s(insert_replacement(str(r.text), *r.local, str(r.rtp), str(r.transport))), r.out) << r.text;
}

TEST(packet_assembly, replacement_list_and_media_address) {
  ctrl_write_registry(ip_replacement_setting, str("192.0.2.77/198.51.100.1 192.0.2.78/{x-pre-adr}x"), false);
  ctrl_load_ip_replacements();
  ip_address local(parse_ip(str("192.0.2.77")), 5060);
  EXPECT_EQ(s(insert_replacement(str("<sip:{x-pre-adr}:{x-pre-port}>"), local, str(), str("udp"))),
            "<sip:198.51.100.1:5060>");
  // A replacement that holds a placeholder is not expanded again.
  ip_address other(parse_ip(str("192.0.2.78")), 5060);
  EXPECT_EQ(s(insert_replacement(str("{x-pre-adr}"), other, str(), str("udp"))), "{x-pre-adr}x");

  ip_address plain(parse_ip(str("192.0.2.79")), 5060);
  ctrl_write_registry(port_bind4_setting, str("203.0.113.9"), false);
  EXPECT_EQ(s(insert_replacement(str("{x-pre-adrs} {x-pre-adr}"), plain, str("1"), str("udp"))),
            "203.0.113.9 192.0.2.79");
  ctrl_write_registry(port_bind4_setting, str("0.0.0.0"), false);
  EXPECT_EQ(s(insert_replacement(str("{x-pre-adrs}"), plain, str("1"), str("udp"))), "192.0.2.79");
  ctrl_write_registry(port_bind4_setting, str(), false);
  ctrl_write_registry(ip_replacement_setting, str(), false);
}

TEST(packet_assembly, packet_and_length) {
  str pieces;
  pieces.append(tlv_encode(61, str("ignored before the start line\r\n")));
  pieces.append(tlv_encode(54, str("INVITE sip:b@{x-pre-adr} SIP/2.0\r\n")));
  pieces.append(tlv_encode(59, str("X-Plain: {x-pre-adr}\r\n")));
  pieces.append(tlv_encode(61, str("X-Filled: {x-pre-port}\r\n")));
  pieces.append(tlv_encode(99, str("unknown tag")));
  pieces.append(tlv_encode(60, str("l")));
  pieces.append(tlv_encode(15, str("m=audio {x-pre-lport} RTP/AVP 0\r\n")));
  pieces.append(tlv_encode(88, str("INVITE")));
  ip_address local(parse_ip(str("192.0.2.10")), 5062);
  str method;
  str packet = assemble_sip_packet(pieces, local, str("40000"), str("udp"), method);
  EXPECT_EQ(s(packet),
            "INVITE sip:b@192.0.2.10 SIP/2.0\r\nX-Plain: {x-pre-adr}\r\nX-Filled: 5062\r\nl: 25\r\n\r\n"
            "m=audio 40000 RTP/AVP 0\r\n");
  EXPECT_EQ(s(method), "INVITE");
  // Without an RTP port the body keeps its placeholders.
  packet = assemble_sip_packet(pieces, local, str(), str("udp"), method);
  EXPECT_NE(s(packet).find("l: 33\r\n\r\nm=audio {x-pre-lport} RTP/AVP 0\r\n"), string::npos);
  // Without a length name: no length line, no blank line, no body.
  str headless = tlv_encode(54, str("OPTIONS sip:x SIP/2.0\r\n"));
  headless.append(tlv_encode(15, str("body")));
  EXPECT_EQ(s(assemble_sip_packet(headless, local, str(), str("udp"), method)), "OPTIONS sip:x SIP/2.0\r\n");
  // A truncated piece list ends the walk without harm.
  str truncated = pieces.left(pieces.length() - 3);
  assemble_sip_packet(truncated, local, str(), str("udp"), method);
  EXPECT_EQ(s(method), "INV");
}

}  // namespace
