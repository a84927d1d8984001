#include "sip/sip_transport.h"

#include <cassert>

sip_transport sip_transport::from_text(const str& text) {
  if (text.equals_nocase("udp")) return sip_transport(1);
  if (text.equals_nocase("tcp")) return sip_transport(2);
  if (text.equals_nocase("tls")) return sip_transport(3);
  return sip_transport(0);
}

str sip_transport::name() const {
  switch (kind) {
    case 0: return str();
    case 1: return str("udp");
    case 2: return str("tcp");
    case 3: return str("tls");
    default:
      assert(!"sip_transport kind outside 0..3");
      return str();
  }
}
