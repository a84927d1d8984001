#pragma once
// Events of the server half about a call port's dialog and about SIP
// messages outside dialogs, for the control half: a key received (15), a
// leg ended (18), a MESSAGE arrived (34), a MESSAGE the control half had
// sent was answered (35). Built in the server half (srv_run_mutex held) and
// posted with out_post; the control half's handlers decode them.
#include "core/str.h"

// Event 15: a key received on the port (element 19 the port index, 46 the
// key character).
void out_dtmf(int port_index, char key);

// Event 17: 19 the port index, 53 the play list that ran out (or could not
// start).
void out_playback_end(int port_index, const str& play_list);

// Event 18: 19 the port number (decimal), 107 the end-reason word, 117 the
// quality report text (empty when there is none).
void out_hangup(int port, const str& reason, const str& report);
// Event 16: 19 the port number of a released port (erase_call_port).
void out_port_erased(int port);
// Event 34: 57 From, 144 To (name-addr texts), 149 content type, 15 body,
// 140 the Subject header, 64 the Call-ID of the sender's registration
// (empty when none could be told).
void out_instant_message(const str& from, const str& to, const str& content_type, const str& body,
                         const str& subject, const str& registration_call_id);
// Event 35: 19 the Call-ID of the answered MESSAGE.
void out_message_response(const str& call_id);
