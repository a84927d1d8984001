#include "pbx/adrbook_cache.h"

int64_t adrbook_cache_invalidations = 0;
int64_t adrbook_cache_account_invalidations = 0;

void invalidate_domain_adrbook_cache(int domain)
{
    // No search caches entries yet, so there is nothing to drop.
    (void)domain;
    adrbook_cache_invalidations++;
}

void invalidate_adrbook_cache(int account)
{
    (void)account;
    adrbook_cache_account_invalidations++;
}
