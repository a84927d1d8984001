#pragma once
// Commands that act on one call port outside its dialog state: the codecs
// it offers (63, handled by soap_set_codecs in media/port_reinvite.h), its
// release (11), a new connection for it (84) and the copy of one port's
// prompts, music and conference room into another (36).
//
// Builders: control half (ctrl_run_mutex held). Handlers: SIP timer thread,
// srv_run_mutex held, called by the command dispatcher.
#include <cstdint>

#include "core/str.h"

// Command 63. The port is a port number or, with by_call_id, a Call-ID.
// An empty codec text or DTMF mode is left out.
void set_port_codecs(const str& port, const str& codecs, bool codec_lock, int max_codecs, const str& dtmf_mode,
                     bool by_call_id = false);
// Command 11.
void delete_call_port(int port);
// Command 84: the port continues over the connection ("tcp:%d", "tls:%d").
void update_port_socket(const str& port, const str& connection);
// Command 36: the state of source goes to destination (both port numbers
// as text).
void move_ivr(const str& source, const str& destination);

// Command 11: releases the port (0..1023), in use or not; anything else is
// ignored.
void soap_delete_callport(const str& value);
// Command 84: the port (0..1023) sends its later requests over the new
// connection; nothing else changes.
void soap_update_socket(const str& value);
// Command 36: both ports 0..1023, else ignored.
void soap_move_ivr(const str& value);

// Command 63: port (19, or its Call-ID in 240), codec text (27), strict
// flag (28, "true" in any case), limit (29, 256 when absent), in-band DTMF
// mode (47). A port that is not in use is logged by lookup_index.
void soap_set_codecs(const str& value);
