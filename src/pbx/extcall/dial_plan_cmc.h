#pragma once
// Which client-matter-code rule a dialled number meets before an external
// call is placed: the "cmc" of the first dial-plan entry whose pattern
// matches ("c" asks for a client-matter code, "p" for the caller's PIN).
// Control half, ctrl_run_mutex held.
#include "core/str.h"

// co_line: the "colines" row the call is restricted to ("tp"), 0 for none.
// Empty when no entry matches or the account has no dial plan.
str dial_plan_find_cmc(int account, const str& number, int co_line);
