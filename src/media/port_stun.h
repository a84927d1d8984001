#pragma once
// STUN on the RTP socket of a call port: the Binding answer for a peer
// without ICE (a NAT keep-alive or address probe), and the connectivity
// check an ICE port sends back when the peer's check arrives.
//
// RTP thread, srv_run_mutex held.
#include "core/clock.h"
#include "core/str.h"
#include "core/ip_address.h"

struct call_port;
class stun_message;

// Answers a Binding Request of a port whose peer uses no ICE
// (remote_ice_pwd empty) through the port's RTP socket of the source's
// family, to the source; the answer counts as a sent packet. Anything
// else, and a port whose peer uses ICE, is ignored here.
void on_stun(call_port& port, const str& packet, const ip_address& source, time_ns time);

// The Binding Success Response to a Binding Request from source: the
// request's transaction id (12 bytes after the magic cookie, or the 16
// bytes of the classic form), MAPPED-ADDRESS, and XOR-MAPPED-ADDRESS when
// the request has the cookie. Empty for a datagram shorter than 20 bytes,
// another message type or a source without an address.
str stun_binding_answer(const str& request, const ip_address& source);

// The triggered connectivity check (RFC 8445 section 7.3.1.4) toward the
// peer whose check arrived: USERNAME of the remote and local fragments,
// PRIORITY of a peer-reflexive candidate, the role opposite to the one
// the peer claims (controlling, with USE-CANDIDATE, when the peer is
// controlled; otherwise controlled) with a tie-breaker kept for the ICE
// session, MESSAGE-INTEGRITY under the remote password and FINGERPRINT.
str make_ice_check(const call_port& port, const stun_message& peer_check);
