#pragma once
// The trunks a domain's accounts may call out over. Control half,
// ctrl_run_mutex held.
#include <vector>

// Rows of "trunks", ascending: the domain's own and the global ones.
std::vector<int> list_domain_trunks(int domain);
