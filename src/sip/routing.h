#pragma once
// Shortcuts into destination resolution (routing.cpp) for the send path.
// Server half, srv_run_mutex held.
#include "core/ip_address.h"
#include "net/sip/uri.h"
#include "sip/sip_transport.h"

struct pending_packet;

// For a request routed to the URI: when its host is an address, the
// destination that its url step would name is set on the record (the
// transmit line that step would make goes onto the record's candidates
// instead when others are there already), counted as that step, and true. False, with nothing done,
// when the step must run (a host name to resolve, or the routing log on,
// which shows every step).
bool add_url_candidate(pending_packet& p, const sip_uri& target);

// The transport and destination of a transmit line ("udp 192.0.2.1 5060"),
// read as the transmit step reads it; false for any other line, or one
// whose port the step would refuse.
bool read_transmit_line(const str& line, sip_transport& transport, ip_address& destination);
