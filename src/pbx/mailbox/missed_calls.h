#pragma once
// The count of an account's missed calls, for the app's badge and the
// account's notices. Control half, ctrl_run_mutex held.
#include <cstdint>

#include "core/str.h"

// Missed calls of the account that started less than span seconds ago and
// are neither read nor deleted.
int count_missed_calls(int account, int domain, int64_t span);
