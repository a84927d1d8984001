// Placeholder of the call ports (listed in SEAMS.md): 1024 records holding
// only the fields the SIP writer reads and writes. init_aes_tables is real.
#include "media/call_port.h"

#include "crypto/aes.h"

namespace {

constexpr int port_count = 1024;

}  // namespace

call_port* get_call_port(int index) {
  static call_port ports[port_count];
  if (index < 0 || index >= port_count) return nullptr;
  return &ports[index];
}

void create_call_ports() {}

// SRTP runs on the system's AES; keying a cipher once builds its tables
// before any server-half thread can race to do it.
void init_aes_tables() {
  aes_cipher warm;
  warm.init(128, aes_cipher::mode_cbc);
  warm.set_encrypt_key(str('\0', 16), str('\0', 16));
}
