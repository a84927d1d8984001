#pragma once
// Fax between the halves: fax tone detection on a port (command 66), the
// start of a fax over T.38 or audio (command 79), the pages of an outgoing
// fax (command 85) and its progress (event 85).
//
// Builders of commands run in the control half (ctrl_run_mutex held), their
// handlers in the SIP timer thread (srv_run_mutex held); out_fax_progress
// runs where the fax engine runs (RTP thread, srv_run_mutex held).
#include <cstdint>

#include "core/str.h"
#include "media/port_lookup.h"

// Command 66: [19 port | 240 Call-ID][52 "true" or "false"].
void set_fax_detection(const port_reference& port, bool detect);
// Command 79: [19 | 240][109 fax file][135 "ced", when asked][52 T.38 flag].
void start_t38(const port_reference& port, const str& file, bool answer_tone, bool t38);
// Command 85: [19 | 240][15 one coded page][117 page count].
void add_fax_page(const port_reference& port, const str& page, int count);

void soap_fax_detection(const str& value);
void ssoap_start_t38(const str& value);
void soap_add_fax_page(const str& value);

// Event 85: [19 port index][15 {"state":..,"page":..,"pages":..,"percent":..}].
void out_fax_progress(int port, const str& state, const str& page, const str& pages, const str& percent);
// The handler of event 85 (job thread, ctrl_run_mutex held): keeps the
// report in the call's "i8", shows it to the browser clients of the call's
// account, notes "FAX: page/pages" in the call's "cmc" once the far end
// ends the session, hangs the call up when the fax is finished and tells
// the outgoing fax job. A port that no leg names any more is ignored.
void handle_fax_progress(const str& value);
