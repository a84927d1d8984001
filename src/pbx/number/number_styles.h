#pragma once
// Numbers that arrive on a trunk, written in the carrier's notation (the
// trunk's number style), into global "+" form. Touches no shared state
// unless it falls back to a domain's codes (domain above 0: ctrl_run_mutex).
#include "core/str.h"

// style: "nanpa", "nanpa2", "aus", "row", "row2", "noplus", "no0", or any
// other text (the country rules of the codes). cc: country code digits
// without "+"; ac: area code as stored. A number with "+", with a byte other
// than digits and ".-() ", of 5 digits or fewer, or that no rule of the
// style places comes back as given (separators included). domain 0: no
// domain's codes are used.
str globalize_number(int domain, const str& number, const str& style, const str& cc, const str& ac);
// globalize_number with the trunk's "glob", "country_code" and "area_code"
// and its domain. A trunk with neither code set uses its domain's two; one
// code set keeps the other as stored, empty or not. ctrl_run_mutex held.
str trunk_global_number(int trunk, const str& number);
