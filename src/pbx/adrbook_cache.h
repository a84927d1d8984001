#pragma once
// The address book's search cache (names by number, per domain). Control
// half, ctrl_run_mutex held.
#include <cstdint>

// Forgets what the cache holds for the domain, so that the next search
// reads the rows again.
void invalidate_domain_adrbook_cache(int domain);
// The same for the personal address book of one account.
void invalidate_adrbook_cache(int account);

// Calls so far; no cache exists yet (tests).
extern int64_t adrbook_cache_invalidations;
// Calls of invalidate_adrbook_cache so far, and the last account (tests).
extern int64_t adrbook_account_invalidations;
extern int adrbook_last_invalidated_account;
