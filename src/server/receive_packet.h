#pragma once
// The server half's end of the received-packet command (38).
#include "core/str.h"

// Handler of command 38: [66 connection][73 packet][134 source: 4 raw IP,
// 101 port][45 local: likewise][145 transport name]; hands the packet to
// filter_sip_traffic. SIP timer thread, srv_run_mutex held.
void soap_receive_packet(const str& value);
