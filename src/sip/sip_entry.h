#pragma once
// The gate between the network and SIP processing in the server half:
// every received SIP packet passes filter_sip_traffic, which applies the
// address lists, parses, logs, drops scanners and foreign domains, answers
// keep-alives, refuses what RFC 3261 says must be refused, marks the top
// Via and hands requests to travel_forward and responses to
// travel_backward. SIP timer thread, srv_run_mutex held.
#include <atomic>
#include <cstdint>

#include "core/clock.h"

#include "core/ip_address.h"
#include "sip/message.h"

void filter_sip_traffic(const str& connection, const str& packet, const ip_address& source,
                        const ip_address& local, const str& transport_name);
// Adds "rport" and "received" to the top Via of a received request.
void rewrite_top_via(sip_message& message, const ip_address& source);
// Where the sent-by of a Via value begins: after its protocol, whose
// name, version and transport RFC 3261 lets blanks and tabs surround
// ("SIP / 2.0 / UDP"), and the blanks and tabs behind it. With protocol,
// that protocol's three words joined by "/" ("SIP/2.0/UDP"). A value whose
// first word holds no such protocol has it end at its first blank.
int via_sent_by_start(const str& via, str* protocol = nullptr);
bool is_known_call_id(const sip_message& message);
void srv_log_sip_rx(const sip_message& message);
void srv_log_sip_rx_domain(sip_message& message, int domain, int port);
void sip_connection_closed(const str& connection, const ip_address& source);
// Whether the raw address is on log_sip_watchlist (server half's copy).
bool srv_is_watched_address(const str& address);

// The status and reason phrase with which RFC 3261 refuses the request
// (400 naming the fault, 505, 416), or status 0 when it may be dispatched.
int request_refusal(const sip_message& request, str& reason);

// Parsed SIP messages since start; written by the server half only, read
// by the status interfaces of the control half.
extern std::atomic<uint64_t> sip_received_count;

// Inbound dispatch (sip_dispatch.cpp).
void travel_forward(sip_message& request);
void travel_backward(sip_message& response);
void tag_request(sip_message& request);
// The branch id of a request (32 lower-case hex digits, the same for the
// same Call-ID, received branch, CSeq and method); the second form puts
// prefix before it in the one text.
str make_branch(const sip_message& message);
str make_branch(const str& prefix, const sip_message& message);
bool invite_rate_exceeded();
bool cpu_limit_exceeded(const str& from, const str& to);
str via_param(const str& via, const str& name);
// Forgets the INVITE rate window (tests).
void reset_invite_rate_window();
// The clock the rate window reads; nullptr for the monotonic clock (tests).
void set_invite_rate_clock(time_ns (*clock)());
