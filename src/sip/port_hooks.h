#pragma once
// What the SIP user agent does for a call port when the port's own code
// asks for it through the hooks of core/hooks.h (media's section): the
// port's SIP state reset at its set-up, a T.38 re-offer sent, and whether
// the port's trunk wants ICE. SIP
// timer or RTP thread, srv_run_mutex held.
#include "core/str.h"

class sdp_record;
struct call_port;

// The contact the port's connection gives, and no quality metrics yet.
void reset_port_sip_state(call_port& port);
// Sends the description as a re-INVITE (or UPDATE) of the port's dialog,
// the port's offer state and description type moved on as a sent offer
// does; false, nothing sent, when none may go (before the call is
// answered).
bool send_port_offer(call_port& port, const sdp_record& offer);
// Whether the trunk of that name (ports are bound to trunks by name) has
// ICE on; false for no name or an unknown trunk.
bool trunk_wants_ice(const str& name);
