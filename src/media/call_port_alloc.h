#pragma once
// Taking a call port for a new dialog, and binding its media sockets.
#include <cstdint>

#include "core/str.h"

struct call_port;

// Takes a free port for the Call-ID, looking in rotation from port_cursor
// (call_port_map.h): the port is listed under the Call-ID, its index set and
// the dialog key of the Call-ID and local tag opened in the CSeq table. -1
// when all 1024 ports are listed or in use. The caller runs
// setup_call_port next. Caller holds srv_run_mutex.
int allocate_call_port(const str& call_id, const str& local_tag);

// An even port from [begin, end): 0 reads the settings port_begin and
// port_end, which default to 49152 and 57344 when empty; an empty range
// falls back to 49152..57344. An odd begin can give the even port below it.
// Caller holds srv_run_mutex (the settings are read).
uint32_t random_rtp_port(uint32_t begin, uint32_t end);

// Binds the port's RTP socket on a random even port of its range and RTCP
// on the next one, for IPv4 and IPv6 as enabled, with the port's TOS; up to
// 10 tries. The draw skips pairs that our call ports hold and pairs that
// another program held at a try of the last minute. The RTP port, or 0 when every try failed (the four sockets are
// then closed). A bound port answers its rtp_port at once. Caller holds
// srv_run_mutex.
uint32_t allocate_ports(call_port& port);
// The same for a port by index; 0 outside 0..1023.
uint32_t allocate_ports(int index);
// The port's pair is free for the draw again (its sockets are closed or
// about to be); 0 is ignored. Caller holds srv_run_mutex.
void release_rtp_pair(uint32_t rtp_port);
