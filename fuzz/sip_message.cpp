// libFuzzer target: a received SIP message through the parser, the writer
// and the control-side assembly, and the assembled packet parsed again.
#include <cstddef>
#include <cstdint>

#include "core/ip_address.h"
#include "sip/message.h"
#include "sip/packet_assembly.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 17) return 0;
  str text(reinterpret_cast<const unsigned char*>(data), static_cast<int>(size));
  sip_message m(text);
  // Take every lazily parsed value apart.
  m.request_uri.get_host();
  m.request_uri.get_param(str("transport"));
  m.from.get_tag();
  m.to.get_display_name();
  for (const name_addr& c : m.contact) c.get_uri().get_port();
  for (const name_addr& r : m.route) r.get_uri().to_text();
  m.get_header_values(str("Allow"), str(), true, ',');
  m.header_text(str("CSeq"));

  static const ip_address local(parse_ip(str("192.0.2.10")), 5060);
  const char* transport = (size & 1) ? "tls" : "udp";
  str method;
  str packet = assemble_sip_packet(m.encode(str(transport)), local, str("40000"), str(transport), method);
  sip_message back(packet);
  back.from.to_text();
  return 0;
}
