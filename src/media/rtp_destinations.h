#pragma once
// Where a call port's media goes: the ports that hear it (links through the
// relay slots of the receiving ports), its network destination, its
// conference, and the process-wide multicast sockets of paging legs.
//
// A link from port P to port Q of kind K (0: Q is in P's rtp_dest, 1: Q is
// one of P's listeners) is a relay slot of Q whose source is P and whose
// kind is K. Set membership is recorded even when Q has no free slot left;
// such a link carries nothing.
//
// Locking: everything runs in a server-half thread holding srv_run_mutex,
// which also guards the other ports' slots and the conference table.
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "core/str.h"
#include "core/ip_address.h"
#include "net/udp_socket.h"

struct call_port;

// Appends a frame to the slot of (source, kind); its timestamp is the
// previous one plus 80. Dropped when there is no such slot or it is full.
void add_audio(call_port& port, int source, int kind, int codec, const str& frame);
// Sorts a frame into the slot of (source, kind) by timestamp (signed 32-bit
// difference); an equal timestamp goes before the queued one.
void add_audio(call_port& port, int source, int kind, int codec, uint32_t timestamp, const str& frame);
// The linear frame to the kind-1 slot fed by this port in every listener.
void send_to_listeners(call_port& port, const str& frame);

// Single links ignore numbers outside 0..1023 and links that already (or
// no longer) exist.
void add_rtp_dest(call_port& port, int other);
void remove_rtp_dest(call_port& port, int other);
// Replaces the whole set; a member outside 0..1023 rejects the set with
// "Attempt to send to port %d failed" and nothing changes.
void set_rtp_dest(call_port& port, const std::set<int32_t>& ports);
// Listener links; both re-decide the port's pass-through mode.
void add_listener(call_port& port, int listener);
void remove_listener(call_port& port, int listener);

// Moves the port between conferences (0: none) and re-arms its media
// time-out with timeout_conference (at least 10 s). Same number: nothing.
void set_conference(call_port& port, unsigned conference);
// Members of a conference; empty when it does not exist. These three live
// with the mixers (media/conference_mixer.cpp).
std::vector<int32_t> conference_members(unsigned conference);
size_t conference_count();
// Ends every conference's recordings and empties the table.
void clear_conference_rooms();

// Chooses the network destination (learned source under symmetric RTP, else
// the SDP address) and points the socket of its family at it. False, with
// nothing changed, when no address is usable.
bool update_rtp_destination(call_port& port);
// Records where the peer's RTP comes from; re-chooses on a change.
void learn_source(call_port& port, const ip_address& source);
// The local address toward the destination, with the bound RTP and RTCP
// ports of that family.
void update_local_addresses(call_port& port, const str& destination_ip);
// After new ICE credentials: keys, source and counters forgotten, new SSRC,
// sequence and timestamp.
void reset_for_ice_restart(call_port& port);

// Rebuilds the multicast sockets from mcast_addresses and mcast_ttl.
void setup_multicast_ports();
extern int64_t multicast_setups;
extern std::vector<udp_socket> multicast_sockets_v4;
extern std::vector<udp_socket> multicast_sockets_v6;
// The packet to rtp_destination through every multicast socket of its
// family; failures are silent.
void send_multicast(call_port& port, const str& packet);

// SIP INFO bodies received by the port, re-sent over its rtp_dest links.
void relay_info_dtmf(call_port& port, int digit);
void relay_info_aoc(call_port& port, const str& body);
void relay_info_text(call_port& port, const str& body);
