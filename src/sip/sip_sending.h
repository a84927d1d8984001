#pragma once
// Control-side logging of the SIP packets that leave the system.
//
// Placeholder until the control-side SIP sending exists (SEAMS.md): the
// line goes to the global log only, without the category settings, the
// domain logs or the packet capture of call ports.
#include "core/str.h"
#include "net/ip_address.h"

// Logs one packet ("SIP %s %s:" with the direction and the peer, the packet
// as the extra text) and hands it to the capture of its call port.
void log_sip_packet(int domain, int call_port, const str& packet, const str& cseq_method, const char* direction,
                    const ip_address& source, const ip_address& destination);
