#pragma once
// An account's current call states as members of an open JSON object (each
// beginning with ",") or as XML elements, for status reports and events.
// Control half, ctrl_run_mutex held.
//
// Placeholder until the maintenance reports exist (SEAMS.md): nothing is
// listed (the empty text).
#include "core/str.h"

str build_call_state_list(int account, bool json);
