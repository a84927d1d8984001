#pragma once
// call_port: one of the 1024 call legs of the server half, named by index.
#include <cstdint>
#include <map>
#include <set>

#include "core/clock.h"
#include "core/str.h"
#include "sip/name_addr.h"

struct call_port {
  int32_t index = -1;  // own number 0..1023; -1 when free
  name_addr local_party;   // our side; its tag is the local tag
  name_addr remote_party;  // the peer; its tag is the remote tag
  bool trying_sent = false;  // 100 "Trying" sent for the current request
  bool incoming = false;     // the port answers an INVITE it received
  str trunk;                 // trunk the port is bound to; empty = none
  str outbound_proxy;        // next hop for the port's requests
  str connection_id;         // the SIP connection of the dialog
  str remote_ice_ufrag;
  str remote_ice_pwd;
  str local_ice_ufrag;
  str local_ice_pwd;  // not empty = the port is an ICE port
  bool webrtc = false;  // the leg goes to a browser
  time_ns answer_time;  // zero until the call was answered
  int32_t status_code = 0;  // SIP status of the leg as the control half set it
  str hangup_reason;  // Reason text received with the peer's hang-up
  int32_t log_domain = 0;  // domain whose log gets the port's lines; 0 = none
  bool proxy_mode = false;
  str proxy_sdp;  // the SDP text a proxy-mode port carries
  std::set<int32_t> video_payload_types;
  bool sending = false;  // timer-driven RTP sending is on

  bool is_free() const { return index < 0; }
};

// The call ports in use: Call-ID to port index, in Call-ID order. Server
// half, under srv_run_mutex.
extern std::map<str, int32_t>& call_id_map;

// Releases a port (placeholder: forgets its Call-ID and marks it free).
void erase_call_port(int index);
// Hangs up one sending port because the media work does not keep up
// (placeholder: counts the drops and keeps the last index).
void drop_call_for_cpu(int index, int load_percent, int limit, int ports_in_use);
extern int64_t cpu_drops;
extern int32_t last_cpu_drop_index;
// Empties the media engine's conference rooms (placeholder: none exist).
void clear_conference_rooms();
// (Re)opens the multicast sending sockets from the server half's copy of
// mcast_addresses and mcast_ttl (placeholder: counts the calls).
void setup_multicast_ports();
extern int64_t multicast_setups;

// The port with that index; nullptr outside 0..1023.
call_port* get_call_port(int index);

// Builds the 1024 call ports. Once, at start-up, before the threads start
// (placeholder: nothing is built; get_call_port serves fixed records).
void create_call_ports();
// Builds the process-wide tables of the AES that SRTP uses. Once, at
// start-up, before the threads start.
void init_aes_tables();
