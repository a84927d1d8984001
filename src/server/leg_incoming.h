#pragma once
// A new incoming call between the halves, and the answers to outgoing legs.
//
// The road of an incoming call is fixed: the port that took the INVITE
// asks who may call (event 31, built in server/port_events.h); the control
// half answers for that port (command 64, pass_requests_to_port); the port
// authenticates the INVITE itself and reports the call (event 32). Until
// the answer comes the port queues the requests of the call, so the answer
// must name the port it was asked about.
//
// Event 82 reports a phone that asked for its profile; event 22 a response
// to the INVITE of an outgoing leg.
//
// Builders of commands and handlers of events: control half (job thread,
// ctrl_run_mutex held). Builders of events and handlers of commands:
// server half (SIP timer thread, srv_run_mutex held).
#include <utility>
#include <vector>

#include "core/str.h"

struct incoming_call_event;

// Command 64. A refusal carries the port and 55 "false" only; an
// acceptance the address list from which the caller needs no password,
// the realm of the digest challenge, the credentials, whether the caller
// is a trunk, the domain and the domain's longest call.
void pass_requests_to_port(bool accept, bool is_trunk, int domain, const str& port, const str& address_list,
                           const str& realm, const std::vector<std::pair<str, str>>& credentials);
// Command 64 on the port: an acceptance stores the caller's checks on it
// and runs the queued requests again; a refusal answers the INVITE with
// 403 "Forbidden" and releases the port. A port that is gone: dropped.
void soap_pass_requests(const str& value);

// Every element of event 31 or 32 into the record, which starts as made
// (unknown tags skipped, a repeated tag keeps its last value).
void read_incoming_call_fields(const str& value, incoming_call_event& call);
// Events 31, 32 and 22 to the call processing core.
void on_authenticate_call(const str& value);
void on_incoming_call(const str& value);
void on_leg_response(const str& value);

// Event 82: the phone's MAC (12 upper-case hex digits), its address text,
// and vendor, model and version as the phone announced them.
void out_ua_profile(const str& mac, const str& source_ip, const str& vendor, const str& model,
                    const str& version);
void on_ua_profile(const str& value);
