#pragma once
// Caller-ID lists ("ani" of an account or a domain): blank-separated
// items, each a number or "text:number"; the first item is the caller-ID
// the account presents. Items of three or more ':'-separated parts are
// never matched. Control half, ctrl_run_mutex held.
#include "core/str.h"

// Whether an item of the list, in the domain's normalised form, equals the
// number (given in global form).
bool is_number_in_ani_list(int domain, const str& list, const str& number);
// Rewrites the user's "ani" list (saved) with the number first and the
// items that stand for it dropped, the rest in their order.
void put_number_first_in_ani_list(int domain, int user, const str& number);
// Whether the text is a dialled number at all: the domain's global form of
// it is digits with at most a leading "+". Nothing else may become a
// caller ID, under any policy.
bool is_ani_number(int domain, const str& text);
