#pragma once
// The agent login history: one record per agent queue an account is logged
// into when it enters or leaves its queues for a reason (for example "dnd").
// Control half, ctrl_run_mutex held.
#include "core/str.h"

void write_agent_login_records(int account, const str& reason, bool active);
