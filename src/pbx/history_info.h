#pragma once
// History-Info entries (RFC 7044) of the legs a call starts towards a new
// target. Control half, ctrl_run_mutex held.
#include <vector>

#include "core/str.h"

// Appends the History-Info entry of the leg's request URI (with the reason,
// when given) to the header list that the leg carries.
void add_history_info(int call, int leg, const str& request_uri, const str& reason, std::vector<str>& headers);
