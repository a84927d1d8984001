#pragma once
// Starting the fax of a call port: the file, the station identifier and,
// over T.38, the switch of the call's media to T.38 by a re-INVITE. The
// T.30 engine that then runs the session is a placeholder (SEAMS.md).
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
// Without t38 the fax would run over the port's audio (the modem is a
// placeholder: nothing starts). The answer tone is not used here.
void start_fax(call_port& port, const str& file, bool answer_tone, bool t38);

// The T.38 description a port offers: one "image" medium on the port with
// the UDPTL parameters of T.38 version 0.
str t38_media_lines();
