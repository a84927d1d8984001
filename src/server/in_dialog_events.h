#pragma once
// The control half's side of what happens inside a leg's dialog or media:
// a REFER (21), a key (15), hold or resume (19), a recording request (20),
// a client matter code (14), the end of a prompt list (17) and the codec
// in use (50). The server half builds these events (server/port_events.h,
// server/dialog_events.h and out_codec here); each handler below decodes
// every element of its event (unknown tags skipped, a repeated tag keeps
// its last value, absent texts empty, an absent CSeq 0) and hands the
// record to the call processing core. An event is never answered.
//
// out_codec: server half, srv_run_mutex held. Handlers: job thread,
// ctrl_run_mutex held, one event at a time in the order posted.
#include "core/str.h"

// Event 50: the rtpmap name of the codec the port now uses.
void out_codec(int port, const str& codec_name);

void handle_refer_event(const str& value);
void handle_dtmf_event(const str& value);
void handle_hold_event(const str& value);
void handle_record_event(const str& value);
// Passes the code to the call object of the port's leg; a leg that is gone
// or has no call object: nothing.
void handle_cmc_event(const str& value);
void handle_playback_end_event(const str& value);
void handle_codec_event(const str& value);
