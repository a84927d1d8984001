#pragma once
// A trunk's own header script: computes the identity headers of a call that
// leaves through the trunk instead of the trunk's header templates.
//
// Placeholder until the script host exists (SEAMS.md): no script runs and
// the answer is false, so the templates are used. Tests may make the
// placeholder answer (trunk_header_script_seam.running) with the headers
// they give.
#include <map>

#include "core/str.h"

// Runs the script that the trunk's "code" names. The map receives header
// names (any letter case) with their values: "from", "to",
// "p-asserted-identity", ..., "uri", "other", "outbound". True when the
// script ran, also when it failed (the map then holds what it set before);
// false when no script ran, the map untouched. Control half,
// ctrl_run_mutex held.
bool run_trunk_header_script(int trunk, int account, int call, bool hide, const str& request_uri, const str& ani,
                             const str& caller_name, const str& number, std::map<str, str>& headers);

struct trunk_header_script_requests {
    bool running = false;              // answer true with `headers`
    std::map<str, str> headers;        // what the stand-in script returns
    int calls = 0;
    str ani, caller_name, number;      // of the last call
};
extern trunk_header_script_requests trunk_header_script_seam;
