#pragma once
// The agent group's call-state callout: its web hook learns that a call
// left the group (state "terminated", reason "redirected" when another
// account took it over). Control half, ctrl_run_mutex held.
//
// Placeholder until call distribution exists (SEAMS.md): the calls are
// kept ("<group> <call> <state> <reason>", acd_call_state_callout_seam).
#include <vector>

#include "core/str.h"

void acd_call_state_callout(int group, int call, const str& state, const str& reason);

extern std::vector<str> acd_call_state_callout_seam;
