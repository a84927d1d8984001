#pragma once
// Certificate renewal through "acme.js": system.acme("renew", name) once
// per name, in order; nothing waits for the ACME exchange. Control half,
// ctrl_run_mutex held.
#include <vector>

#include "core/str.h"

void acme_renew(const std::vector<str>& names);
