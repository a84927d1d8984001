#pragma once
// A trunk's own header script: computes the identity headers of a call that
// leaves through the trunk instead of the trunk's header templates, with
// the function "header" of the trunk's scripts "trunks.js" and
// "trunk-<code>.js" (see script/trunk_number.h). Control half,
// ctrl_run_mutex held.
#include <map>

#include "core/str.h"

// False at once when the trunk's "code" is empty, and when its scripts or
// the function are missing. Otherwise header({cobj, legs, settings, uri,
// ani, cnam, number, clip, user}): the call's row and its legs' rows (each
// as an object of its cells), the trunk's settings, the request URI, the
// ANI, the caller name, the number as dialled, the hide flag and the
// account's name. Every property of the returned object becomes a map
// entry (names in any letter case: "from", "to", "p-asserted-identity",
// ..., "uri", "other", "outbound"): an object with "name" and "uri" as the
// printed name-addr, anything else as text; true. A throw logs
// "JavaScript threw error for trunk headers %s" (the trunk's name) and
// answers false, so that the templates build the headers rather than
// leaving the call without them.
bool run_trunk_header_script(int trunk, int account, int call, bool hide, const str& request_uri, const str& ani,
                             const str& caller_name, const str& number, std::map<str, str>& headers);
