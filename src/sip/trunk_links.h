#pragma once
// What the transaction layer needs of the server half's trunks: the local
// UDP port a trunk sends from, its state, and the address discovery that a
// "DISCOVER" transaction feeds. Server half, srv_run_mutex held.
//
// Placeholder until the trunks of the server half exist (SEAMS.md): no
// trunk is known, so nothing is gathered; the calls are counted and the last
// arguments kept for tests.
#include <cstdint>
#include <vector>

#include "core/str.h"
#include "net/ip_address.h"
#include "sip/sip_transport.h"

// The trunk's local UDP port (its sip_port), 0 for none or no such trunk.
int trunk_sip_port(const str& trunk);
// Sets the numeric state of the trunk (reg_state); false when no such trunk
// exists (sip/trunk_registration.cpp).
bool set_trunk_state(const str& trunk, int state);
// Discovery: a transport address, a "host" or "host:port" text, and the end.
void add_to_trusted(const str& trunk, const sip_transport& transport, const ip_address& address);
void add_to_inbound(const str& trunk, const str& address);
void finish_trusted_address(const str& trunk);

struct trunk_link_record {
    int64_t trusted = 0;
    int64_t inbound = 0;
    int64_t finished = 0;
    str last_trusted;   // "udp:192.0.2.1:5060"
    std::vector<str> inbound_addresses;
};
extern trunk_link_record trunk_links_seen;
