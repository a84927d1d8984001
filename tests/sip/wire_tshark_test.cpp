// Every packet that the writer and the assembly produce is real SIP: one
// pcap with all of them (SIP over UDP) is decoded by tshark, which must mark
// none as malformed, and each Content-Length equals the body that follows.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/ip_address.h"
#include "server/settings.h"
#include "sip/message.h"
#include "sip/packet_assembly.h"
#include "sip_test_util.h"
#include "support/missing_tool.h"

namespace {

using std::string;

constexpr int short_header_setting = 174;

void put16(string& out, uint16_t v) {
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v & 0xff);
}

void put32le(string& out, uint32_t v) {
  for (int i = 0; i < 4; i++) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// A pcap of raw IPv4 packets (link type 101), each one UDP datagram from
// 192.0.2.10:5060 to 198.51.100.7:5060.
string make_pcap(const std::vector<string>& payloads) {
  string out;
  put32le(out, 0xa1b2c3d4);
  out += string("\x02\x00\x04\x00", 4);
  put32le(out, 0);
  put32le(out, 0);
  put32le(out, 65535);
  put32le(out, 101);
  uint32_t second = 1700000000;
  for (const string& payload : payloads) {
    string ip;
    uint16_t total = static_cast<uint16_t>(20 + 8 + payload.size());
    ip += string("\x45\x00", 2);
    put16(ip, total);
    ip += string("\x00\x01\x40\x00\x40\x11\x00\x00", 8);
    ip += string("\xc0\x00\x02\x0a\xc6\x33\x64\x07", 8);
    uint32_t sum = 0;
    for (size_t i = 0; i < 20; i += 2)
      sum += (static_cast<uint8_t>(ip[i]) << 8) | static_cast<uint8_t>(ip[i + 1]);
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    uint16_t check = static_cast<uint16_t>(~sum);
    ip[10] = static_cast<char>(check >> 8);
    ip[11] = static_cast<char>(check & 0xff);
    put16(ip, 5060);
    put16(ip, 5060);
    put16(ip, static_cast<uint16_t>(8 + payload.size()));
    put16(ip, 0);
    ip += payload;
    put32le(out, second++);
    put32le(out, 0);
    put32le(out, static_cast<uint32_t>(ip.size()));
    put32le(out, static_cast<uint32_t>(ip.size()));
    out += ip;
  }
  return out;
}

string run(const string& command) {
  string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  pclose(p);
  return out;
}

// The Content-Length value of a packet and the length of what follows the
// blank line.
void check_length(const string& packet, bool compact) {
  size_t blank = packet.find("\r\n\r\n");
  ASSERT_NE(blank, string::npos) << packet;
  string name = compact ? "\r\nl: " : "\r\nContent-Length: ";
  size_t at = packet.rfind(name, blank);
  ASSERT_NE(at, string::npos) << packet;
  size_t value = at + name.size();
  EXPECT_EQ(std::stoul(packet.substr(value, blank - value)), packet.size() - blank - 4) << packet;
}

const char* const corpus_files[] = {
    "invite_basic.sip",  "invite_compact.sip",  "folded_headers.sip", "escaped_uri.sip",
    "multipart_mixed.sip", "response_200_sdp.sip", "response_404.sip",  "register.sip",
    "bye.sip",           "contact_quoted_comma.sip", "torture_lws.sip", "content_length_missing.sip",
    "via_quoted_commas.sip", "lf_only.sip",
};

std::vector<sip_message> messages_to_write() {
  std::vector<sip_message> out;
  for (const char* file : corpus_files) out.emplace_back(str_of(read_test_file(string("sip/") + file)));
  sip_message m = sip_message::make_request(str("INVITE"), name_addr(str("\"Caller, \\\"X\\\"\" <sip:40@pbx>;tag=a1")),
                                            name_addr(str("<sip:41@pbx>")), str("built@pbx"), str());
  m.request_uri.assign(str("sip:41@pbx"));
  m.cseq = 1;
  m.via.push_back(str("SIP/2.0/UDP {x-pre-adr}:{x-pre-port};branch=z9hG4bK-built;rport{x-pre-alias}"));
  m.contact.emplace_back(local_contact_uri(str("udp:0")));
  m.add_header(str("User-Agent"), str("PBX"));
  m.bodies.emplace_back(sdp_record(str("v=0\r\no=- 1 1 IN {x-pre-ipv} {x-pre-adrs}\r\ns=-\r\nc=IN {x-pre-ipv} "
                                       "{x-pre-adrs}\r\nt=0 0\r\nm=audio {x-pre-lport} RTP/AVP 0 101\r\n"
                                       "a=rtcp:{x-pre-cport}\r\na=sendrecv\r\n")));
  out.push_back(m);
  sip_message multi = m;
  multi.call_id = str("built-multipart@pbx");
  multi.bodies.emplace_back(str("second part\r\n"), str("text/plain"));
  out.push_back(multi);
  sip_message ok = sip_message::make_response(200, str("Ok"), m);
  ok.to.set_tag(str("b2"));
  out.push_back(ok);
  return out;
}

TEST(sip_wire, tshark_decodes_every_packet) {
  if (run("command -v tshark").empty()) SKIP_FOR_MISSING_TOOL() << "tshark is not installed (make setup)";
  ip_address local(parse_ip(str("192.0.2.10")), 5060);
  std::vector<string> packets;
  for (bool compact : {false, true}) {
    srv_store_setting(short_header_setting, str(compact ? "true" : "false"));
    for (sip_message m : messages_to_write()) {
      str cseq_method;
      str packet = assemble_sip_packet(m.encode(str("udp")), local, str("40000"), str("udp"), cseq_method);
      string text = std_of(packet);
      check_length(text, compact);
      if (compact) {
        for (const char* name : {"\r\nv: ", "\r\nf: ", "\r\nt: ", "\r\ni: ", "\r\nl: "})
          EXPECT_NE(text.find(name), string::npos) << name << " in " << text;
      }
      packets.push_back(text);
    }
  }
  srv_store_setting(short_header_setting, str());

  char path[] = "/tmp/pbx_sip_wire_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  string pcap = make_pcap(packets);
  ASSERT_EQ(write(fd, pcap.data(), pcap.size()), static_cast<ssize_t>(pcap.size()));
  close(fd);
  string out = run(string("tshark -n -r ") + path + " -d udp.port==5060,sip -V 2>&1");
  unlink(path);

  size_t frames = 0;
  for (size_t at = out.find("Session Initiation Protocol"); at != string::npos;
       at = out.find("Session Initiation Protocol", at + 1))
    frames++;
  EXPECT_EQ(frames, packets.size()) << out.substr(0, 4000);
  EXPECT_EQ(out.find("Malformed"), string::npos) << out.substr(out.find("Malformed") > 3000 ? out.find("Malformed") - 3000 : 0, 4000);
  EXPECT_EQ(out.find("Expert Info (Error"), string::npos);
  EXPECT_NE(out.find("Status-Line: SIP/2.0 200 Ok"), string::npos);
}

}  // namespace
