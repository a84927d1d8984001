#pragma once
// What the call processing core takes from the server half while a leg is
// up: a REFER, a key, hold or resume, a recording request, a client
// matter code and the codec in use. The records
// (server/call_event_records.h) are filled by the bridge from events 21,
// 15, 19 and 50 (the end of a prompt list, event 17, is in
// call_events.h).
//
// Control half: job thread, ctrl_run_mutex held.
#include <cstdint>
#include <vector>

#include "core/str.h"
#include "pbx/call/call_events.h"
#include "server/call_event_records.h"

// Built (call_transfer.cpp): transfer by REFER.
void handle_refer(const refer_event& event);
// Built (call_dtmf.cpp): history, sequences, "##", recording codes,
// music-on-hold keys, then the call's application.
void handle_dtmf(const dtmf_event& event);
// Built (call_hold.cpp): hold and resume.
void handle_hold(const hold_event& event);
// Built (leg_codec.cpp): the codec into the leg's "codec".
void handle_set_codec(const codec_event& event);
// Built (call_recording.cpp): ad-hoc recording "on" and "off".
void handle_record_request(const str& port, const str& value);
