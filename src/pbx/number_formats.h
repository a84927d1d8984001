#pragma once
// Telephone numbers into global "+" form, steered by a country code and an
// area code: the trunk's when the trunk has a country code, else the
// domain's. Reads of "domains" and "trunks" need ctrl_run_mutex;
// national_to_global touches no shared state.
#include "core/str.h"

// to_global_number_trunk with no trunk.
str to_global_number(int domain, const str& number);
// A number already in "+" form, or one that the codes cannot convert, comes
// back unchanged; so does a number of 5 characters or fewer when only the
// domain's codes apply (an extension).
str to_global_number_trunk(int domain, int trunk, const str& number);
// cc: country code digits without "+"; ac: area code (a trunk prefix "0" is
// removed where the country needs it); "-" marks a plan without area codes.
// A number with a "+", of 5 characters or fewer, or with a non-digit comes
// back unchanged, as does one the country's rules cannot place.
str national_to_global(const str& cc, const str& ac, const str& number);
