#pragma once
// call_port: one of the 1024 call legs of the server half, named by index.
#include <cstdint>
#include <set>

#include "core/str.h"

struct call_port {
  int32_t index = -1;  // own number 0..1023; -1 when free
  bool proxy_mode = false;
  str proxy_sdp;  // the SDP text a proxy-mode port carries
  std::set<int32_t> video_payload_types;
};

// The port with that index; nullptr outside 0..1023.
call_port* get_call_port(int index);

// Builds the 1024 call ports. Once, at start-up, before the threads start
// (placeholder: nothing is built; get_call_port serves fixed records).
void create_call_ports();
// Builds the process-wide tables of the AES that SRTP uses. Once, at
// start-up, before the threads start.
void init_aes_tables();
