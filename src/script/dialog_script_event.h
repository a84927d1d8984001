#pragma once
// The scripts' "dialog" event: an account's dialog list after a change.
// Control half, ctrl_run_mutex held.
//
// Placeholder until the script host runs event scripts (SEAMS.md): the
// latest accounts are kept (dialog_script_event_seam, at most 64); no
// script runs.
#include <vector>

#include "pbx/presence/dialog_info.h"

void emit_dialog_state(int domain, int account, const dialog_list& list);

extern std::vector<int> dialog_script_event_seam;
