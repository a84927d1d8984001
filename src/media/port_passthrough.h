#pragma once
// Whether a call port's RTP passes through: a port that only carries one
// other port's audio to its own peer is left alone by the media clock, and
// the feeding port's relay forwards the packets undecoded. Anything mixed
// into or taken from the port (playback, music, recording, listeners,
// hold, a conference, a second destination) puts it back under the clock.
//
// SIP timer thread (commands and dialogs), srv_run_mutex held.
struct call_port;

// Decides pass_through; a change to 0 is logged and restarts the media
// clock so the port's packets are made again. With allow_pass_through
// "false" the mode is left as it is. A free port is left alone.
void determine_pt_mode(call_port& port);
