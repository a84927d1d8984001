#pragma once
// The emergency-location script's view of accounts that go away. Control
// half, ctrl_run_mutex held.

// Tells the location script system.location({operation: "revoke", domain,
// id, user}) for the account and empties its users "location" (saved).
void revoke_account_location(int domain, int account);
