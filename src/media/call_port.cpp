// Placeholder of the call ports (listed in SEAMS.md): 1024 records holding
// only the fields the SIP writer reads and writes. init_aes_tables is real.
#include "media/call_port.h"

#include "core/never_destroyed.h"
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

namespace {
never_destroyed<std::map<str, int32_t>> call_id_map_storage;
}  // namespace

std::map<str, int32_t>& call_id_map = call_id_map_storage.value;
int64_t cpu_drops = 0;
int32_t last_cpu_drop_index = -1;
int64_t multicast_setups = 0;

void erase_call_port(int index) {
  call_port* port = get_call_port(index);
  if (!port) return;
  for (auto it = call_id_map.begin(); it != call_id_map.end();) {
    if (it->second == index)
      it = call_id_map.erase(it);
    else
      ++it;
  }
  port->index = -1;
  port->sending = false;
}

void drop_call_for_cpu(int index, int, int, int) {
  cpu_drops++;
  last_cpu_drop_index = index;
  if (call_port* port = get_call_port(index)) port->sending = false;
}

void clear_conference_rooms() {}

void setup_multicast_ports() { multicast_setups++; }
