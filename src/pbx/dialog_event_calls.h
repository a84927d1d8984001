#pragma once
// What the call processing core takes from the server half while a leg is
// up: a REFER, a key, hold or resume, a recording request, a client
// matter code and the codec in use. The records are filled by the bridge
// from events 21, 15, 19 and 50 (the end of a prompt list, event 17, is in
// call_events.h).
//
// Placeholders until the call processing core exists (SEAMS.md): each
// entry counts its call and keeps its last record, so that nothing acts on
// a leg that no call object owns yet.
//
// Control half: job thread, ctrl_run_mutex held.
#include <cstdint>
#include <vector>

#include "core/str.h"
#include "pbx/call_events.h"

struct refer_event {
    str port;
    str refer_to;
    str referred_by;
    str user_agent;
    uint32_t cseq = 0;  // handed back unchanged in the answer to the REFER
};

struct dtmf_event {
    str port;
    str key;
};

struct hold_event {
    str port;
    str direction;  // of the far end's new offer
};

struct codec_event {
    str port;
    str codec;  // rtpmap name
};

void handle_refer(const refer_event& event);
// Built (call_dtmf.cpp): history, sequences, "##", recording codes,
// music-on-hold keys, then the call's application.
void handle_dtmf(const dtmf_event& event);
void handle_hold(const hold_event& event);
// Built (leg_codec.cpp): the codec into the leg's "codec".
void handle_set_codec(const codec_event& event);
void handle_record_request(const str& port, const str& value);
// The client matter code of the call object's row.
void set_call_cmc(int call, const str& code);

// What the placeholders saw (tests): calls in order, as "<entry> <port or
// call> <value>" lines, and the last records.
struct dialog_event_calls_record {
    int64_t calls = 0;
    std::vector<str> log;
    refer_event last_refer;
};
extern dialog_event_calls_record dialog_event_calls_seam;
