#pragma once
// Client matter codes: a code carried by a call for billing ("cmc" of the
// call row). Recordings started before the code is known hold "%cmc%" in
// their file names; setting the code renames them. Control half,
// ctrl_run_mutex held.
#include "core/str.h"

// A new code for the call by the mode: "R<n>" n random digits that no
// address-book entry of the domain uses, "A<width>" the domain's counter
// ("last_cmc") plus one, zero padded to the width. Any other mode gives an
// empty code; an empty mode does nothing. The code (empty or not) is set on
// the call, and returned.
str assign_call_cmc(int call, int domain, const str& mode);
// Stores the code on the call and puts it into the names of the call's
// running recordings in place of "%cmc%".
void set_call_cmc(int call, const str& code);

// Bounds of the counts in a mode (a setting, not a phone, writes them, but
// a typo must not make a megabyte of digits).
constexpr int cmc_max_digits = 32;
// Random codes drawn before the last one is taken even if in use.
constexpr int cmc_random_draws = 20;
