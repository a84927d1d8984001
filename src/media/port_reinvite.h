#pragma once
// Which codecs a call port offers, and on which leg of a two-port call a new
// offer goes when the media of the call must be renegotiated.
//
// Caller holds srv_run_mutex (SIP timer thread).
#include <cstdint>

#include "core/str.h"

struct call_port;

// The codec command: an empty text restores the system's preference;
// otherwise the known codec names of the blank-separated text, at most
// limit of them, then telephone-event (even beyond the limit). Unknown
// names are skipped.
void set_codecs(call_port& port, const str& codecs, bool strict, const str& inband_mode, uint32_t limit);
// Recomputes offer_codecs: codecs both legs of a bridged call announced come
// first (no transcoding needed), then the rest of the preference this leg's
// far end accepts (all of it before the far end has sent a description),
// telephone-event last.
void update_available_codecs(call_port& port);
// Both legs answered (status 200 or above) and the port sends to exactly
// one other port.
bool can_reinvite(const call_port& port);
// peer_port becomes the single destination, or -1.
void choose_reinvite_peer(call_port& port);
// Picks the leg on which the server made the first offer and re-offers
// there with a new version of its description; refusals are log lines.
void perform_reinvite(call_port& port);
