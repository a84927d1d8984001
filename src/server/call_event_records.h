#pragma once
// The records the control half decodes the server half's call events into
// and hands to the call processing core: a new incoming call and the
// answers to an outgoing leg (events 31, 32, 22), a leg's end and the end
// of a playback (18, 17), and what happens inside a leg's dialog (a REFER,
// a key, hold or resume, the codec in use: 21, 15, 19, 50).
//
// Control half: job thread, ctrl_run_mutex held.
#include <cstdint>
#include <vector>

#include "core/str.h"
#include "net/sip/name_addr.h"
#include "net/sip/uri.h"

// Filled from event 31 (the caller check) or event 32 (the incoming call);
// a field the event does not carry stays empty, 0 or false.
struct incoming_call_event {
    str event;  // the whole event value as received
    str port;
    str call_id;
    sip_uri called_uri;
    name_addr from;
    name_addr to;
    name_addr contact;
    name_addr diversion;
    str trunk;
    str replaces;
    int32_t codec = 0;
    str preferred_identity;
    str asserted_identity;
    str remote_party_id;
    str registration_call_id;
    str source_text;  // "udp:192.0.2.9:5070"
    str request;      // the request as received
    str source_address;  // raw 4 or 16 bytes
    int32_t source_port = 0;
    bool privacy = false;
    bool auto_answer = false;
    std::vector<str> history_info;
    str connection;
    str user_agent;
    // A display name for the caller; only calls made up by the script host
    // (a caller-ID lookup's answer) carry one.
    str display;
};

// Filled from event 22: one response to the INVITE of an outgoing leg.
struct leg_response {
    int32_t port = -1;
    int32_t code = 0;
    str reason;
    uint32_t cseq = 0;
    str cseq_method;
    str direction;  // of the first audio stream of the callee's SDP
    str contact;    // empty unless the response had exactly one
    bool has_sdp = false;
    str early_media;
    str response;  // as received
    str user_agent;
    bool internal = false;  // made up by the control half, not received
};

// Event 18: a leg's dialog ended.
struct hangup_event {
    str port;     // the port number, or the Call-ID of a leg without port
    str reason;   // the end kind: "bye", "cancel", "reject", "timeout"...
    str report;   // the voice-quality report of the leg, "" when none
};

// Event 17: a playback on a leg ended.
struct eof_event {
    str port;
    str play_list;
};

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
