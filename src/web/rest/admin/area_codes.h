#pragma once
// The description files that a domain or the system may replace by upload:
// "areacodes.xml" and the plug-and-play, ring-tone and dial-plan
// descriptions. Control half, ctrl_run_mutex held.
//
// Placeholder until the REST API for system administration builds the
// readers (SEAMS.md): nothing is read; the calls are kept.
#include <vector>

#include "core/str.h"

// Reads the files again for the domain (0: the system) after the named
// file changed.
void load_area_codes(int domain, const str& file_name);
// The system-wide form.
void load_area_codes(const str& file_name);

// "<domain> <file name>" per call, for tests.
extern std::vector<str> area_code_loads;
