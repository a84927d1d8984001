#pragma once
// Taking a call port for a new dialog, and binding its media sockets.
#include <cstddef>
#include <cstdint>

#include "core/clock.h"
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

// Kept pairs. A port that ends hands its RTP and RTCP sockets to
// park_rtp_pair, which keeps them bound when the pool has room and the
// pair is whole (both sockets of every family it opened, on rtp_port and
// the next port) and still inside the port's range; otherwise it closes
// them and releases the pair. allocate_ports takes a random kept pair whose
// port lies in the new port's range and which binds the enabled families
// on the current bind addresses, before it draws a pair to bind; the
// stale datagrams of a kept pair are dropped first, so none reaches the
// new call. A kept pair stays held for the draw. Kept pairs that no longer
// fit the settings (families, bind addresses, or the settings' range for
// a pair that served it) are closed at the next take, pairs kept for 30
// seconds at the next take, park or close_idle_rtp_pairs, and a pair that
// receives more than a few datagrams while kept is closed by the RTP
// thread. All callers hold srv_run_mutex.
//
// The pool holds at most pairs pairs; 0 (the start) keeps none and closes
// the kept ones. The server half's RTP thread, which drops what reaches
// kept pairs, sets it when it starts, and the orderly stop sets 0.
void set_rtp_pair_pool_capacity(size_t pairs);
constexpr size_t rtp_pair_pool_pairs = 256;
size_t parked_rtp_pair_count();
// Closes the port's sockets or keeps them (see above); the port's
// rtp_port is left for the caller to clear.
void park_rtp_pair(call_port& port);
// When the descriptor is a socket of a kept pair, drops its waiting
// datagrams (closing the pair when it keeps receiving) and answers true.
bool drain_parked_rtp_socket(int fd);
// Closes the pairs kept too long; at most one look a second.
void close_idle_rtp_pairs(time_ns now);
