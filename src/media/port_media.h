#pragma once
// What the life cycle of a call port calls in the media of the port:
// pass-through, media time-outs, packet capture and the
// remembered music position.
//
// SIP timer or RTP thread, srv_run_mutex held.
#include <cstdint>

#include "core/str.h"

struct call_port;

// Pass-through decision, media time-outs and forced hang-ups, SRTP keys.
#include "media/port_passthrough.h"
#include "media/port_srtp.h"
#include "media/port_timeouts.h"
// Ends the port's part in its packet capture (media/packet_capture.cpp):
// the last port of a capture closes its file.
void pcap_close(call_port& port);
// Forgets where the music on hold of that key stopped
// (media/port_playback.cpp).
void forget_audio_position(int key);


// The fax session's T.38 datagram of this 20 ms send step (its sender
// tick); empty when nothing goes out now.
str fax_next_datagram(call_port& port);
// Writes one frame to every recorder of the port whose file is open, the
// stereo frame to two-channel ones (media/port_playback.cpp).
void write_to_recorders(call_port& port, const str& mono, const str& stereo);

// Links, destinations, conferences and multicast sockets.
#include "media/rtp_destinations.h"
