#pragma once
// What the call processing core takes from the server half about a new
// incoming call and about the answers to its outgoing legs: the core's
// entries for the records the bridge fills from events 31, 32 and 22
// (server/call_event_records.h).
//
// Control half: job thread, ctrl_run_mutex held.
#include <cstdint>
#include <vector>

#include "core/str.h"
#include "server/call_event_records.h"
#include "net/sip/name_addr.h"
#include "net/sip/uri.h"

// Decides who the caller is and answers with pass_requests_to_port exactly
// once. The record is as its event brought it (identify_reported_call).
void authenticate_incoming_call(const incoming_call_event& call);
// Creates the call and leg rows for the port and dials the destination.
void handle_incoming_call(const incoming_call_event& call);
// The same for a record the caller has no more use for, as its event
// brought it (identify_reported_call): it is taken over rather than copied.
void handle_incoming_call(incoming_call_event&& call);
// Updates the leg and hands the response to the call's class.
void handle_leg_response(const leg_response& response);

// What the entries were last given, and how often (diagnostics and the
// server half's tests). Of a call only its port and Call-ID are kept: a
// whole record copied twice per call cost more than its handling.
struct incoming_calls_record {
    int64_t checks = 0;
    int64_t calls = 0;
    int64_t responses = 0;
    str last_check_port;
    str last_check_call_id;
    str last_call_port;
    str last_call_id;
    leg_response last_response;
};
extern incoming_calls_record incoming_calls_seen;
