#pragma once
// Command 0: a SIP packet the control half sent on behalf of a call port,
// for that port's packet capture; its builder (control half) and its
// handler (server half).
#include "core/str.h"
#include "core/ip_address.h"

// [64 port index][73 packet][134 local: 4 raw IP, 101 port][45 remote:
// likewise] under tag 0, posted to the server half. Control half.
void add_pcap_sip(int port_index, const str& packet, const ip_address& local, const ip_address& remote);

// Command 0: [64 port index][73 packet][134 source group][45 destination
// group], a group holding [4 address bytes][101 port]. SIP timer thread.
void soap_add_pcap_sip(const str& value);
