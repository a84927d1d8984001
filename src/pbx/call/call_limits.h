#pragma once
// Call limits of the system, a domain and the trunks, the redirect limit,
// night service and spam screening. Control half, ctrl_run_mutex held.
#include "core/str.h"

// True when new_calls more calls may be set up.
bool check_call_limits(int domain, int new_calls, bool from_trunk);
// True when the call was redirected too often; otherwise counts one more.
bool check_redirect_limit(int call);
// The night-service destination in the domain's dialling form; "" when
// night mode does not apply.
str night_mode_destination(int domain, const str& conditions, const str& destinations);
bool is_spam_call(int call, int account, int domain);
