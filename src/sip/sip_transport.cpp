#include "sip/sip_transport.h"

#include <cassert>
#include <cstring>

#include "core/decimal_text.h"
#include "core/ip_address.h"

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

str ip_address::to_transport_string(const sip_transport& transport) const {
  // The key of every registration look-up by source: made in one block,
  // without the formatter. name() asserts on kinds it does not know; an odd
  // kind still prints, with an empty name.
  static const char* const names[] = {"", "udp", "tcp", "tls"};
  if (ip.length() == 4) {
    // An IPv4 source, nearly every key: written into a buffer here, as
    // append_to prints it, and made a value once.
    char text[48];
    int n = 0;
    if (transport.kind >= 1 && transport.kind <= 3) {
      memcpy(text, names[transport.kind], 3);
      n = 3;
    }
    text[n++] = ':';
    for (int i = 0; i < 4; i++) {
      if (i > 0) text[n++] = '.';
      n += write_decimal(text + n, ip.at(i));
    }
    text[n++] = ':';
    n += write_decimal(text + n, port);
    return str(text, n);
  }
  str out;
  out.reserve(64);
  if (transport.kind >= 0 && transport.kind <= 3)
    out.append_cstr(names[transport.kind]);
  out.append_char(':');
  append_to(out);
  return out;
}
