#pragma once
// The server half's SIP log filters, one per domain (row of "domains"): which
// received SIP packets are written to that domain's log as "SIP Rx". The
// control half replaces a domain's filter as a whole with the log filter
// command; a domain without a filter logs no received packet. SIP timer
// thread (and the server threads that log), srv_run_mutex held.
#include "core/str.h"
#include "net/sip_intake.h"

// An empty text removes the domain's filter; any other text is parsed into a
// new filter that replaces the old one (malformed pairs and addresses are
// skipped by the parser).
void set_domain_sip_log_filter(int domain, const str& text);
// The domain's filter, or nullptr when it has none.
const sip_log_filter* find_domain_sip_log_filter(int domain);
// Forgets every filter (tests).
void clear_domain_sip_log_filters();
