#pragma once
// The emergency-location script's view of accounts. Control half,
// ctrl_run_mutex held.
//
// Placeholder until the script host exists (SEAMS.md): no script is told;
// the account's "location" cell is emptied all the same.
#include <cstdint>

// Tells the script "revoke" for the account and empties its "location".
void revoke_account_location(int domain, int account);

extern int64_t location_revocations;
