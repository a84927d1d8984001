#pragma once
// Whether a forwarding rule applies to a call now: its caller filter, its
// days and times, holidays and service flags. Control half.
#include <cstdint>

#include "core/str.h"

// leg: the caller's leg of the call (its "ref" is printed in the log).
bool check_forward_condition(int domain, int account, const str& condition, int leg, const str& caller_filter);
// The same at a given wall-clock moment (whole seconds since 1970), so that
// the time rules can be checked against a fixed clock.
bool check_forward_condition_at(int domain, int account, const str& condition, int leg, const str& caller_filter,
                                int64_t now_seconds);
