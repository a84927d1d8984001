#pragma once
// The address book's search cache (names by number, per domain). Control
// half, ctrl_run_mutex held.
#include <cstdint>

// Forgets what the cache holds for the domain, so that the next search
// reads the rows again.
void invalidate_domain_adrbook_cache(int domain);
// The same for one account.
void invalidate_adrbook_cache(int account);

// Calls so far; no cache exists yet (tests).
extern int64_t adrbook_cache_invalidations;
extern int64_t adrbook_cache_account_invalidations;
