#pragma once
// The continuation of an incoming call after a caller-ID lookup, and the
// search for a leg named by a Replaces header. Control half,
// ctrl_run_mutex held.
#include "core/str.h"

void script_incoming_call(const str& event, int score, const str& request_uri, const str& from_display,
                          const str& from_number, const str& to_display, const str& to_number, const str& melody);
// A "legs" row of the domain with this Call-ID and both dialog tags; 0 when none.
int find_leg_by_call_id(int domain, const str& call_id, const str& from_tag, const str& to_tag);
