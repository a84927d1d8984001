#pragma once
// What the life cycle of a call port calls in the media of the port: links
// and conferences, pass-through, media time-outs, packet capture and the
// remembered music position.
//
// Placeholders until those parts of the media engine exist (SEAMS.md); each
// keeps the port's own fields right and does nothing else. SIP timer or RTP
// thread, srv_run_mutex held.
#include <cstdint>

#include "core/str.h"

struct call_port;

// Moves the port between conferences (0: none).
void set_conference(call_port& port, unsigned conference);
// Unlinks a listener of the port: its slot fed by the port as a listener is
// released and it leaves the port's listeners.
void remove_listener(call_port& port, int listener);
// Decides whether the port's RTP passes through without the media clock.
void determine_pt_mode(call_port& port);
// Stores the media time-out of the port (seconds); arms nothing yet.
void set_rtp_timeout(call_port& port, int seconds);
// Stores the reason of the absolute duration limit; arms nothing yet.
void set_abs_timeout(call_port& port, int seconds, const str& reason);
// Ends the port's part in its packet capture (media/packet_capture.cpp):
// the last port of a capture closes its file.
void pcap_close(call_port& port);
// Forgets where the music on hold of that key stopped.
void forget_audio_position(int key);

// Media load: hangs up one sending port because the media work does not
// keep up (placeholder: counts the drops and keeps the last index).
void drop_call_for_cpu(int index, int load_percent, int limit, int ports_in_use);
extern int64_t cpu_drops;
extern int32_t last_cpu_drop_index;
// Empties the media engine's conference rooms (placeholder: none exist).
void clear_conference_rooms();
// (Re)opens the multicast sending sockets from the server half's copy of
// mcast_addresses and mcast_ttl (placeholder: counts the calls).
void setup_multicast_ports();
extern int64_t multicast_setups;
