#pragma once
// The server half's end of the received-packet command (38).
#include "core/str.h"
#include "server/received_sip.h"

// Handler of command 38: [66 connection][73 packet][134 source: 4 raw IP,
// 101 port][45 local: likewise][145 transport name]; hands the packet to
// filter_sip_traffic. SIP timer thread, srv_run_mutex held.
void soap_receive_packet(const str& value);

// The command's elements as soap_receive_packet hands them on: a text left
// out is empty, an address group left out the empty address. An element of
// any other tag, or inside a group, is passed over; of two of one tag the
// last counts. The texts and addresses view the command's block.
received_sip_post read_received_packet(const str& value);
