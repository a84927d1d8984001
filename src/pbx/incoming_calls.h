#pragma once
// What the call processing core takes from the server half about a new
// incoming call and about the answers to its outgoing legs: the records
// the bridge fills from events 31, 32 and 22, and the core's entries for
// them.
//
// Control half: job thread, ctrl_run_mutex held.
#include <cstdint>
#include <vector>

#include "core/str.h"
#include "sip/name_addr.h"
#include "sip/uri.h"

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

// Decides who the caller is and answers with pass_requests_to_port exactly
// once.
void authenticate_incoming_call(const incoming_call_event& call);
// Creates the call and leg rows for the port and dials the destination.
void handle_incoming_call(const incoming_call_event& call);
// The same for a record the caller has no more use for: it is taken over
// rather than copied.
void handle_incoming_call(incoming_call_event&& call);
// Updates the leg and hands the response to the call's class.
void handle_leg_response(const leg_response& response);

// What the entries were last given, and how often (diagnostics and the
// server half's tests).
struct incoming_calls_record {
    int64_t checks = 0;
    int64_t calls = 0;
    int64_t responses = 0;
    incoming_call_event last_check;
    incoming_call_event last_call;
    leg_response last_response;
};
extern incoming_calls_record incoming_calls_seen;
