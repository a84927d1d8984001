#pragma once
// The trunks a domain's accounts may call out over: the domain's own and
// the global ones, unless switched off ("dis" is "true"). Control half,
// ctrl_run_mutex held.
#include <vector>

#include "db/resultset.h"

// Adds the usable trunks to out (a trunk that is both the domain's and
// global is there once).
void list_domain_trunks(int domain, resultset& out);
// The same rows, ascending.
std::vector<int> list_domain_trunks(int domain);
