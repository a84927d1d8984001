#pragma once
// Renewal of the certificates of a list of host names through the script
// "acme.js": system.acme("refresh", name) once per name, in order (empty
// names skipped). Control half, ctrl_run_mutex held.
#include <vector>

#include "core/str.h"

void acme_refresh_names(const std::vector<str>& names);
