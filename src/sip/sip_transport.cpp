#include "sip/sip_transport.h"

#include <cassert>

#include "core/format.h"
#include "net/ip_address.h"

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
  // name() asserts on kinds it does not know; an odd kind still prints.
  const str name = transport.kind >= 0 && transport.kind <= 3 ? transport.name() : str();
  const char* form = ip.length() == 16 ? "%s:[%s]:%d" : "%s:%s:%d";
  return format(form, format_arg_str(name), format_arg_str(ip_to_string(ip, false)), format_arg_int(port));
}
