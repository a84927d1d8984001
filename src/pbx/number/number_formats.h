#pragma once
// Telephone numbers between three forms, steered by a country code and an
// area code (the trunk's when the trunk has a country code, else the
// domain's): global "+" form, the digits a phone of the domain dials, and
// the grouped text a caller of the domain writes. The one place where the
// rules of countries live. Reads of "domains" and "trunks" need
// ctrl_run_mutex; the functions taking codes touch no shared state. Inputs
// are never changed; a number the rules cannot place comes back unchanged.
#include <vector>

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

// The digits a phone of the domain dials for a global number; a number of
// 5 characters or fewer, or one without "+", comes back unchanged.
str to_dialable_number(int domain, const str& number);
// The same with the codes given; ac as stored (with or without "0").
str global_to_dialable(const str& cc, const str& ac, const str& number);
// A global number grouped as a caller of the domain writes it: numbers of
// the domain's own country in national notation (without the own area
// code where the plan allows), others with their country code.
str format_number_for_display(int domain, const str& number);
// The display groups of a global number, the country code first ("+49",
// "30", "123456"); one group when the country code cannot be told. Groups
// can be empty when the number is shorter than its plan.
std::vector<str> split_global_number(const str& number);
// The length of the country code that follows a "+" (1 to 3); 0 when the
// text is not a "+" and at least two more characters.
int country_code_length(const str& number);
