// Placeholder of the call ports (listed in SEAMS.md): 1024 records holding
// only the fields the SIP writer reads and writes.
#include "media/call_port.h"

namespace {

constexpr int port_count = 1024;

}  // namespace

call_port* get_call_port(int index) {
  static call_port ports[port_count];
  if (index < 0 || index >= port_count) return nullptr;
  return &ports[index];
}

void create_call_ports() {}

void init_aes_tables() {}
