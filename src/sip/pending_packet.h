#pragma once
// One SIP transaction as the sending side sees it. Records are shared
// through pending_packet_ptr and die with their last handle.
#include <cstdint>

#include "core/str.h"

#include "sip/pending_packet_ptr.h"

struct pending_packet {
    uint32_t id = 0;
    int32_t ref_count = 0;   // handles that hold the record
};

// Empties the transaction table (placeholder: there is none yet).
void clear_pending_packets();
// For a released call port: unlists every record of the Call-ID whose
// message names the port and disarms both of its timers (placeholder: no
// record is listed yet, so there is nothing to do).
void erase_port_transactions(const str& call_id, int port);
