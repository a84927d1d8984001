#pragma once
// Login tokens of the mobile app (table "apptokens").
//
// Placeholder until the REST API for users builds them (SEAMS.md): no
// token is made; the requests are counted (app_tokens_seam).
// Control half, ctrl_run_mutex held.
#include <cstdint>

#include "core/str.h"

// A new token of the account valid for seconds; empty when none is made.
str create_app_token(int account, int64_t seconds);

extern int64_t app_tokens_seam;
