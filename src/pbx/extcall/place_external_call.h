#pragma once
// Sending a call to a number that is not simply one of the exchange's own
// registrations: permission, dial plan, trunk or loopback leg. Control
// half, ctrl_run_mutex held.
#include <cstdint>

#include "core/str.h"

// The result of dial-plan evaluation and of placing a call; code 0 is
// success.
struct dial_plan_result {
    int32_t code = 0;
    str text;
};

// new_leg: the leg started (0 when none). start_preference: the dial-plan
// preference after which entries are tried. cell: the call is a cell-phone
// call of an extension.
void place_external_call(dial_plan_result& result, int& new_leg, int call, int caller_leg, int account,
                         const str& number, int start_preference, bool cell);
