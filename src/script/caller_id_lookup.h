#pragma once
// The caller-ID lookup of the script "lookup.js": an incoming trunk call
// waits while the script finds out who calls (a spam score, names, a ring
// melody), and its completion continues the call (script_incoming_call,
// pbx/caller/caller_lookup.h). Control half, ctrl_run_mutex held.
#include "core/str.h"

// Calls system.lookup({domain, provider, uri, "from-display", ani,
// "to-display", did}, completion) with the domain's name and the texts
// given. True when the script took the call: it was called and did not
// throw; the call then waits for completion(result), whose "score",
// "from-display", "from-number", "to-display", "to-number" and "melody"
// continue the event (only the first completion counts). False when the
// script or the function is missing, or it throws ("JavaScript threw error
// for looking up caller-ID %s" with the ani): the caller goes on as
// without a lookup. Lookups that never complete are forgotten after five
// minutes, and at most script_max_pending wait at a time.
bool js_lookup_caller_id(int domain, const str& event, const str& provider, const str& request_uri,
                         const str& from_display, const str& ani, const str& to_display, const str& did);
