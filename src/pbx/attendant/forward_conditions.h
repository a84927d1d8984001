#pragma once
// Whether a forwarding rule applies to a call now: its caller filter, its
// days and times, holidays and service flags. Control half.
#include "core/str.h"

// leg: the caller's leg of the call (its "ref" is printed in the log).
bool check_forward_condition(int domain, int account, const str& condition, int leg, const str& caller_filter);
