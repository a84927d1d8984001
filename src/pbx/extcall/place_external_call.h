#pragma once
// Sending a call to a number that is not simply one of the exchange's own
// registrations: permission, do-not-call lists, the dial plan, trunk limits
// and credit, CO lines, and the new leg (a trunk leg, a leg that loops back
// into the exchange, or the registrations of an internal extension).
// Control half, ctrl_run_mutex held. Nothing is kept between calls except
// the codes a call has proven (below).
#include "core/str.h"
#include "pbx/extcall/dial_plan_result.h"

// result.code: 0 a leg was started (new_leg set), 1 no destination, 2 no
// rate, 3 not enough credit, 4 not reachable now, 5 handed to ordinary
// dialling, 6 forbidden (text: the dial plan's), 7 and 8 on the user's or
// the domain's do-not-call list. new_leg: set to 0 by the caller before.
// start_preference: only dial-plan entries above it are tried; INT_MIN for
// a first attempt, the failed entry's preference for a retry. caller_leg
// and account may be 0.
void place_external_call(dial_plan_result& result, int& new_leg, int call, int caller_leg, int account,
                         const str& number, int start_preference, bool cell_phone);

// Entry codes ("cmc" of a dial-plan entry) this call has proven: "p" after
// the caller's right PIN, "c" after a client-matter code (also proven when
// the call's "cmc" holds a code). An entry that asks for one is used only
// when the call has proven it. The marks belong to the call, not to its row
// number: a later call in the same row starts without them.
bool call_has_verified(int call, const str& cmc);
void set_call_verified(int call, const str& cmc);
// How many calls hold marks (at most verified_calls_limit).
int verified_call_count();
constexpr int verified_calls_limit = 4096;
