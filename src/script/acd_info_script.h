#pragma once
// The script function system.getAcdInfo of "stats.js": a domain's own
// answers to ACD questions the program does not know.
//
// Placeholder until the script host exists (SEAMS.md): no script runs, so
// no function answers (false) and the caller answers the request itself;
// the calls are counted. Control half, ctrl_run_mutex held.
#include <cstdint>

#include "core/str.h"

// True when a script function took the request and will answer the
// connection of that id; false when none did.
bool js_get_acd_info(int64_t connection_id, int account, int domain, const str& query);

extern int64_t acd_info_script_calls;
