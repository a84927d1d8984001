#pragma once
// Shortcuts into destination resolution (routing.cpp) for the send path.
// Server half, srv_run_mutex held.
#include "net/sip/uri.h"

struct pending_packet;

// For a request routed to the URI: when its host is an address, the
// transmit line that its url step would make goes onto the record's
// candidates (counted as that step), and true. False, with nothing done,
// when the step must run (a host name to resolve, or the routing log on,
// which shows every step).
bool add_url_candidate(pending_packet& p, const sip_uri& target);
