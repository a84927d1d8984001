#pragma once
// The provisioning request history: per domain, per account, the recent
// requests of its phones. Control half, ctrl_run_mutex held.
//
// Placeholder until provisioning exists (SEAMS.md): no history is kept;
// the calls are counted.
#include <cstdint>

void forget_pnp_account_history(int domain, int account);
void forget_pnp_domain_history(int domain);

extern int64_t pnp_history_forgotten;
