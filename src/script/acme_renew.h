#pragma once
// Certificate renewal through "acme.js": its function "renew" once per
// name, in order; nothing waits for the ACME exchange.
//
// Placeholder until the script host exists (SEAMS.md): no script runs; the
// names asked for are kept.
#include <vector>

#include "core/str.h"

void acme_renew(const std::vector<str>& names);

extern std::vector<str> acme_renew_requests;
