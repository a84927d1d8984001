#pragma once
// What the transaction layer needs of the server half's trunks: the local
// UDP port a trunk sends from, its registration state, and the address
// discovery that a "DISCOVER" transaction feeds (sip/trunk_discovery.cpp).
// SIP timer thread, srv_run_mutex held. A trunk id without a record is
// ignored by every entry: a discovery may outlive its trunk.
#include <cstdint>

#include "core/str.h"
#include "core/ip_address.h"
#include "sip/sip_transport.h"

// The trunk's local UDP port (its sip_port), 0 for none or no such trunk.
int trunk_sip_port(const str& trunk);
// Sets the numeric state of the trunk (reg_state, sip/trunk_registration.h);
// false when no such trunk exists.
bool set_trunk_state(const str& trunk, int state);
// Discovery: one resolved target of the outbound proxy (kept as
// "udp:192.0.2.1:5060", "tls:[2001:db8::1]:5061"); one address resolved
// from the trunk's explicit addresses ("192.0.2.1" or "192.0.2.1:5060", as
// the discovery wrote it); and the end, which publishes what was gathered.
void add_to_trusted(const str& trunk, const sip_transport& transport, const ip_address& address);
void add_to_inbound(const str& trunk, const str& address);
void finish_trusted_address(const str& trunk);
