#pragma once
// What the life cycle of a call port calls in the media of the port:
// pass-through, media time-outs, packet capture and the
// remembered music position.
//
// Placeholders until those parts of the media engine exist (SEAMS.md); each
// keeps the port's own fields right and does nothing else. SIP timer or RTP
// thread, srv_run_mutex held.
#include <cstdint>

#include "core/str.h"

struct call_port;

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
// The media supervision of a port (its supervision_timer's work). A port
// that a hang-up marked "forced_cleanup" is reported ended ("timeout") and
// released; the supervision of a live call (audit, media time-out, a
// second hang-up) is still a placeholder that does nothing.
void rtp_hangup(int index);

// The fax session's next T.38 datagram (placeholder: none, the session
// never starts).
str fax_next_datagram(call_port& port);
// Writes one frame to every recorder of the port whose file is open, the
// stereo frame to two-channel ones (placeholder: no recorder ever opens a
// file, so nothing is written).
void write_to_recorders(call_port& port, const str& mono, const str& stereo);
// The work of the port's RTCP timer (placeholder: does nothing).
class callback_argument;
callback_argument rtcp_callback(call_port& port);

// Links, destinations, conferences and multicast sockets.
#include "media/rtp_destinations.h"
