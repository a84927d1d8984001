#pragma once
// The server half's DNS resolver: cache, pending queries and server list.
//
// Placeholder until the resolver exists (SEAMS.md): no query is ever sent,
// so an answer matches nothing; answers are counted for tests.
#include <cstdint>

#include "core/str.h"
#include "net/ip_address.h"

class dns_resolver {
public:
    // One datagram read from a DNS client socket, with its source; matches
    // it to its query and runs the query's callbacks (SIP client thread,
    // srv_run_mutex held).
    void on_pdu_available(const str& datagram, const ip_address& source);

    int64_t answers_seen = 0;
};

extern dns_resolver& server_dns_resolver;
