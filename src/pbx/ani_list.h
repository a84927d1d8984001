#pragma once
// Caller-ID lists ("ani" of an account or a domain): blank-separated
// numbers, each optionally after a condition and ":".
#include "core/str.h"

// Whether an item of the list, in the global "+" form of the domain,
// equals the number (given in that form); an item "condition:number" is
// compared by its number.
bool ani_list_contains(int domain, const str& list, const str& number);
