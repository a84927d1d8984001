#pragma once
// A domain's own log: its levels per facility, its size and end time, and
// the SIP packet categories it logs, all kept as one text (the "log_level"
// cell of the domain). Control half, ctrl_run_mutex held.
#include "core/str.h"

// Applies the text to the domain's log state, drops the domain's cached SIP
// packet filter and hands the whole text to the server half. at_startup is
// passed for the start-up pass over all domains.
void set_domain_log_settings(int domain, const str& text, bool at_startup);

// The facility that an item name of the text sets; -1 for a name that is
// no facility here (the filter keys, "length", "duration", unknown names).
int domain_log_facility(const str& name);
