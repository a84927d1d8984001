#include "pbx/directory/adrbook_cache.h"

#include "db/schema_columns.h"
#include "pbx/account/account_types.h"

int64_t adrbook_cache_invalidations = 0;
int64_t adrbook_cache_account_invalidations = 0;

std::map<int, adrbook_cache_record>& adrbook_cache = *new std::map<int, adrbook_cache_record>;

void invalidate_domain_adrbook_cache(int domain)
{
    adrbook_cache_invalidations++;
    for (int account : find_enabled_accounts_2col(col::users::domain, str(domain, 0), col::users::type,
                                                  str("extensions")))
        invalidate_adrbook_cache(account);
}

void invalidate_adrbook_cache(int account)
{
    adrbook_cache_account_invalidations++;
    adrbook_cache.erase(account);
}
