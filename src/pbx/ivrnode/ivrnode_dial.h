#pragma once
// An IVR node that calls a destination and runs its menu once the call is
// answered (click to node). Control half, ctrl_run_mutex held.
#include "core/str.h"

// ani: the number to present in the domain's global form, or empty for the
// node itself; timeout: seconds, not applied.
void click_to_node(const str& call_id, int node_account, const str& destination, const str& ani, int timeout);
