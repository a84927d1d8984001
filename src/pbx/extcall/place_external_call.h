#pragma once
// Sending a call to a number that is not simply one of the exchange's own
// registrations: permission, do-not-call lists, the dial plan, trunk limits
// and credit, CO lines, and the new leg. Control half, ctrl_run_mutex held.
//
// Placeholder until the dial plan and trunks exist (SEAMS.md): no number
// has a destination (code 1); the calls are kept for tests.
#include <vector>

#include "core/str.h"
#include "pbx/extcall/dial_plan_result.h"

// new_leg: the leg started (code 0), else 0. start_preference: the dial
// plan's entries from this preference on are tried.
void place_external_call(dial_plan_result& result, int& new_leg, int call, int caller_leg, int account,
                         const str& number, int start_preference, bool cell_phone);

extern std::vector<str> place_external_call_seam;  // "<call> <account> <number>"

// Entry codes ("cmc" of a dial-plan entry) this call has proven: "p" after
// the caller's right PIN, "c" after a client-matter code. An entry that asks
// for one is used only when the call has proven it.
bool call_has_verified(int call, const str& cmc);
void set_call_verified(int call, const str& cmc);
