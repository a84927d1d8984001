#pragma once
// Sending a call to a number that is not simply one of the exchange's own
// registrations: permission, do-not-call lists, the dial plan, trunk limits
// and credit, CO lines, and the new leg. Control half, ctrl_run_mutex held.
//
// Placeholder until the dial plan and trunks exist (SEAMS.md): no number
// has a destination (code 1); the calls are kept for tests.
#include <vector>

#include "core/str.h"

// The outcome of dial-plan evaluation, of the credit check and of placing a
// call: code 0 a leg was started, 1 no destination, 2 no rate, 3 no credit,
// 4 not reachable now, 5 handed to ordinary dialling, 6 forbidden, 7 and 8
// on the user's or the domain's do-not-call list.
struct dial_plan_result {
    int code = 0;
    str text;
};

// new_leg: the leg started (code 0), else 0. start_preference: the dial
// plan's entries from this preference on are tried.
void place_external_call(dial_plan_result& result, int& new_leg, int call, int caller_leg, int account,
                         const str& number, int start_preference, bool cell_phone);

extern std::vector<str> place_external_call_seam;  // "<call> <account> <number>"
