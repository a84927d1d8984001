#pragma once
// Starting the fax of a call port: the file, the station identifier and,
// over T.38, the switch of the call's media to T.38 by a re-INVITE. The
// session's T.30 procedure (fax.h) then runs from the port's send step
// once the remote's T.38 address is known.
// SIP timer thread, srv_run_mutex held.
#include "core/str.h"

struct call_port;

// The station identifier comes from the port's local party: its display
// name, else the user part of its URI. With a session already running only
// the file and the identifier change ("Port %d: Set FAX filename to %s ").
// Otherwise, with t38, the T.38 socket is bound (on a new port of the
// port's range when t38_newport is "true", up to 10 tries; else on the
// port's own media port), the packet time becomes 20 ms, a re-INVITE
// offers T.38 and the session starts; when no T.38 socket can be had,
// "Port %d: Could not allocate T38 port!" and nothing further happens.
// Without t38 the fax runs over the port's audio (audio_fax, made on
// first use). The answer tone is not used here.
void start_fax(call_port& port, const str& file, bool answer_tone, bool t38);

// The remote refused the port's own T.38 offer (a final failure to the
// re-INVITE, or a description without a usable T.38 medium while the
// offer is out): when the offer was to receive a fax, the call keeps its audio
// (socket and description as before the offer) and the fax is received
// over it into the same file, with "Port %d: T.38 refused, receiving the
// FAX over the audio". False, with nothing changed, otherwise.
bool fall_back_to_audio_fax(call_port& port);

// The attribute lines of the T.38 medium a port offers or answers with
// (UDPTL, T.38 version 0).
str t38_media_lines();

// Numbers the files of faxes received on a T.38 offer ("fax-%d.pdf"),
// from 1 through the life of the process.
extern int fax_file_counter;

// The pieces of the road to T.38 that the fax part's description handling
// uses (fax_sdp.h):
class sdp_record;
// The display name of the port's local party, else the user of its URI.
str station_identity_of(const call_port& port);
// Binds the port's T.38 socket (see start_fax); false when none could be had.
bool prepare_t38_media(call_port& port);
// The port's description with its media replaced by the one T.38 medium on
// the port's T.38 port, in a new version.
sdp_record t38_description(const call_port& port);
// The "image"/"udptl" medium of the description becomes the T.38
// destination; false, with nothing changed, when it has none with a usable
// address literal and port. A destination other than the one held sends
// the fax procedure back to idle (fax_session::restart).
bool set_t38_destination(call_port& port, const sdp_record& sdp);
// A T.38 offer to a port without peers: "Port %d: T38 offer triggers FAX",
// the T.38 socket, the destination of the offer, the port's description
// becomes its T.38 answer (sent with the 200 of the re-INVITE) and the
// session starts, receiving into "fax-%d.pdf" (fax_file_counter, past the
// numbers whose file is there already). False when no T.38 socket can be had.
bool answer_t38_offer(call_port& port, const sdp_record& offer);
