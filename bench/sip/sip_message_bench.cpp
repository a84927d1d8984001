// SIP messages parsed per second, and parsed and written (tagged pieces plus
// the control-side assembly) per second, on a mix of INVITE, 200 with SDP,
// REGISTER and BYE; beside the same parse, and the parse with
// osip_message_to_str, with libosip2 as a reference when it is installed.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_pairs.h"
#include "core/ip_address.h"
#include "sip/message.h"
#include "sip/packet_assembly.h"

#ifdef PBX_HAVE_OSIP
#include <osipparser2/osip_parser.h>
#endif

namespace {

const char* const sdp =
    "v=0\r\no=alice 2890844526 2890844526 IN IP4 198.51.100.7\r\ns=-\r\nc=IN IP4 198.51.100.7\r\nt=0 0\r\n"
    "m=audio 49170 RTP/AVP 0 8 101\r\na=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-16\r\na=ptime:20\r\n"
    "a=sendrecv\r\n";

std::string with_body(const std::string& head, const std::string& body) {
  return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::vector<std::string> mix() {
  std::string invite = with_body(
      "INVITE sip:bob@pbx.example.com SIP/2.0\r\n"
      "Via: SIP/2.0/UDP 198.51.100.7:5060;branch=z9hG4bK776asdhds;rport\r\n"
      "Max-Forwards: 70\r\nTo: Bob <sip:bob@pbx.example.com>\r\n"
      "From: \"Alice\" <sip:alice@example.com>;tag=1928301774\r\nCall-ID: a84b4c76e66710@198.51.100.7\r\n"
      "CSeq: 314159 INVITE\r\nContact: <sip:alice@198.51.100.7:5060>\r\nUser-Agent: TestPhone/1.0\r\n"
      "Allow: INVITE, ACK, CANCEL, BYE, OPTIONS, INFO, REFER, NOTIFY\r\nSupported: replaces, timer\r\n"
      "Content-Type: application/sdp\r\n",
      sdp);
  std::string ok = with_body(
      "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 198.51.100.7:5060;branch=z9hG4bK776asdhds;rport=5060;received=198.51.100.7\r\n"
      "Record-Route: <sip:proxy.example.com;lr>\r\nTo: Bob <sip:bob@pbx.example.com>;tag=a6c85cf\r\n"
      "From: \"Alice\" <sip:alice@example.com>;tag=1928301774\r\nCall-ID: a84b4c76e66710@198.51.100.7\r\n"
      "CSeq: 314159 INVITE\r\nContact: <sip:bob@192.0.2.4>\r\nContent-Type: application/sdp\r\n",
      sdp);
  std::string reg = with_body(
      "REGISTER sip:pbx.example.com SIP/2.0\r\nVia: SIP/2.0/UDP 203.0.113.5:5060;branch=z9hG4bKreg;rport\r\n"
      "Max-Forwards: 70\r\nTo: \"Ext 40\" <sip:40@pbx.example.com>\r\n"
      "From: \"Ext 40\" <sip:40@pbx.example.com>;tag=reg40\r\nCall-ID: register-40@203.0.113.5\r\n"
      "CSeq: 42 REGISTER\r\nContact: <sip:40@203.0.113.5:5060>;expires=3600\r\nExpires: 3600\r\n"
      "Authorization: Digest username=\"40\", realm=\"pbx.example.com\", nonce=\"abc\", "
      "uri=\"sip:pbx.example.com\", response=\"0123456789abcdef0123456789abcdef\", algorithm=MD5\r\n"
      "User-Agent: TestPhone/1.0\r\n",
      "");
  std::string bye = with_body(
      "BYE sip:alice@198.51.100.7:5060 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.4;branch=z9hG4bKbye\r\n"
      "Max-Forwards: 70\r\nRoute: <sip:proxy.example.com;lr>\r\nFrom: Bob <sip:bob@pbx.example.com>;tag=a6c85cf\r\n"
      "To: \"Alice\" <sip:alice@example.com>;tag=1928301774\r\nCall-ID: a84b4c76e66710@198.51.100.7\r\n"
      "CSeq: 231 BYE\r\n",
      "");
  return {invite, ok, reg, bye};
}

std::vector<str> mix_str() {
  std::vector<str> out;
  for (const std::string& m : mix()) out.emplace_back(m.data(), static_cast<int>(m.size()));
  return out;
}

// The dispatch reads these of every message; the lazy values parse here.
void touch(const sip_message& m) {
  benchmark::DoNotOptimize(m.call_id.length());
  benchmark::DoNotOptimize(m.from.get_tag().length());
  benchmark::DoNotOptimize(m.to.get_tag().length());
  benchmark::DoNotOptimize(m.request_uri.get_user_or_number().length());
}

const char* const call_ids[4] = {"a84b4c76e66710@198.51.100.7", "a84b4c76e66710@198.51.100.7",
                                  "register-40@203.0.113.5", "a84b4c76e66710@198.51.100.7"};

// Each message once, outside the timing: the Call-ID is read back.
bool parses_right(const std::vector<str>& messages) {
  for (size_t k = 0; k < 4; k++) {
    sip_message m(messages[k]);
    if (!m.call_id.equals(call_ids[k])) return false;
  }
  return true;
}

void parse(benchmark::State& state) {
  std::vector<str> messages = mix_str();
  if (!parses_right(messages)) state.SkipWithError("a Call-ID differs");
  size_t i = 0;
  for (auto _ : state) {
    sip_message m(messages[i++ & 3]);
    touch(m);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(parse);

void parse_and_write(benchmark::State& state) {
  std::vector<str> messages = mix_str();
  const ip_address local(parse_ip(str("192.0.2.10")), 5060);
  if (!parses_right(messages)) state.SkipWithError("a Call-ID differs");
  for (size_t k = 0; k < 4; k++) {
    sip_message m(messages[k]);
    str method;
    str packet = assemble_sip_packet(m.encode(str("udp")), local, str("40000"), str("udp"), method);
    if (packet.find(str(call_ids[k])) < 0) state.SkipWithError("the written message lacks its Call-ID");
  }
  size_t i = 0;
  for (auto _ : state) {
    sip_message m(messages[i++ & 3]);
    touch(m);
    str method;
    str packet = assemble_sip_packet(m.encode(str("udp")), local, str("40000"), str("udp"), method);
    benchmark::DoNotOptimize(packet.length());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(parse_and_write);

#ifdef PBX_HAVE_OSIP
void osip_reference_parse(benchmark::State& state) {
  static bool initialised = parser_init() == 0;
  benchmark::DoNotOptimize(initialised);
  std::vector<std::string> messages = mix();
  size_t i = 0;
  for (auto _ : state) {
    const std::string& text = messages[i++ & 3];
    osip_message_t* m = nullptr;
    osip_message_init(&m);
    osip_message_parse(m, text.data(), text.size());
    benchmark::DoNotOptimize(osip_message_get_call_id(m));
    osip_message_free(m);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(osip_reference_parse);

// libosip2's parse and its writer (osip_message_to_str), the peer of
// parse_and_write.
void osip_reference_parse_and_write(benchmark::State& state) {
  static bool initialised = parser_init() == 0;
  benchmark::DoNotOptimize(initialised);
  std::vector<std::string> messages = mix();
  for (size_t k = 0; k < 4; k++) {
    osip_message_t* m = nullptr;
    osip_message_init(&m);
    char* text = nullptr;
    size_t length = 0;
    bool ok = osip_message_parse(m, messages[k].data(), messages[k].size()) == 0 &&
              osip_message_to_str(m, &text, &length) == 0 && text &&
              std::string(text, length).find(call_ids[k]) != std::string::npos;
    osip_free(text);
    osip_message_free(m);
    if (!ok) state.SkipWithError("libosip2 did not parse and write a message");
  }
  size_t i = 0;
  for (auto _ : state) {
    const std::string& text = messages[i++ & 3];
    osip_message_t* m = nullptr;
    osip_message_init(&m);
    osip_message_parse(m, text.data(), text.size());
    char* written = nullptr;
    size_t length = 0;
    osip_message_to_str(m, &written, &length);
    benchmark::DoNotOptimize(length);
    osip_free(written);
    osip_message_free(m);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(osip_reference_parse_and_write);

BENCH_PAIR("SIP parse vs libosip2 parse", "parse", "osip_reference_parse");
BENCH_PAIR("SIP parse+write vs libosip2 parse+to_str", "parse_and_write", "osip_reference_parse_and_write");
#endif

}  // namespace
