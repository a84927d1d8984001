#pragma once
// The server half's copy of the domains' names: the SIP stack recognises
// the domains it serves by them. Replaced as a whole by command 46
// (server/domain_replication.h).
#include <map>

#include "core/str.h"

// Alias name (exact text) to domain number. Server half, srv_run_mutex.
extern std::map<str, int>& srv_domain_aliases;
