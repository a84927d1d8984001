#pragma once
// The one-time login tokens of the mobile and desktop apps (table
// "apptokens"), as the welcome e-mail and the REST API hand them out.
// Control half, ctrl_run_mutex held.
#include <cstdint>

#include "core/str.h"

// A new token of the account valid for seconds (10 of "0-9a-z"); the
// account keeps at most four, the oldest go.
str create_app_token(int account, int64_t seconds);
