#pragma once
// What the intake, routing and set-up of incoming calls take from
// subsystems that are built later: the trunk number script and caller-ID
// lookup of the script host.
//
// Placeholders until those subsystems exist (SEAMS.md): nothing is found,
// nothing is taken; the calls are counted for tests. Control half,
// ctrl_run_mutex held.
#include <cstdint>
#include <vector>

#include "core/str.h"

// Runs the trunk's number script over the user parts of the request URI,
// To, From, P-Asserted-Identity, P-Preferred-Identity and Remote-Party-ID
// (in that order). True when it returned an object; its "did" and "ani"
// members (empty when missing) are then in did and ani.
bool run_trunk_number_script(int trunk, const std::vector<str>& user_parts, str& did, str& ani);

// Starts the caller-ID lookup for the incoming-call event. True when the
// lookup took the call: it continues it later (script_incoming_call).
bool start_caller_id_lookup(int domain, const str& event, const str& provider, const str& request_uri,
                            const str& from_display, const str& ani, const str& to_display, const str& did);


struct incoming_seams_record {
    int64_t number_scripts = 0;
    int64_t caller_id_lookups = 0;
};
extern incoming_seams_record incoming_seams;
