#pragma once
// RTCP of a call port: received reports, the compound report we send, BYE.
//
// Placeholder until RTCP exists (SEAMS.md): a received datagram is counted
// in port_received and kept. RTP thread, srv_run_mutex held.
#include "core/clock.h"
#include "core/str.h"
#include "net/ip_address.h"

struct call_port;

void on_rtcp(call_port& port, const str& packet, const ip_address& source, time_ns time);
// When the port sends RTCP: an RTCP BYE with the reason, and RTCP stops
// (placeholder: counted in rtcp_byes_sent, nothing is sent).
void send_rtcp_bye(call_port& port, const str& reason);
extern int64_t rtcp_byes_sent;
