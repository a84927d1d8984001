#pragma once
// The transport kind of a SIP message: how it came in or how it must leave.
// WebSocket connections are carried as tls (3).
#include <cstdint>

#include "core/str.h"

struct sip_transport {
  // 0 none, 1 udp, 2 tcp, 3 tls.
  int32_t kind = 0;

  sip_transport() = default;
  explicit sip_transport(int32_t k) : kind(k) {}

  // "udp", "tcp" and "tls" in any letter case; anything else gives none.
  static sip_transport from_text(const str& text);
  // "udp", "tcp", "tls", or the empty text for none.
  str name() const;
  bool is_set() const { return kind != 0; }
  bool is_udp() const { return kind == 1; }
  bool operator==(const sip_transport& other) const { return kind == other.kind; }
  bool operator!=(const sip_transport& other) const { return kind != other.kind; }
};
