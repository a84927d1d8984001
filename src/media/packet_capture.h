#pragma once
// The packet capture of a call port: the SIP packets and media of one call
// written to its capture file when the control half asked for one.
//
// Placeholder until the capture exists (SEAMS.md): the SIP packets handed
// to it are counted, nothing is written.
#include <cstdint>

#include "core/str.h"
#include "net/ip_address.h"

// Adds a received SIP packet to the port's capture.
void pcap_add_sip(int port, const str& packet, const ip_address& source, const ip_address& local);
extern int64_t pcap_sip_packets;
