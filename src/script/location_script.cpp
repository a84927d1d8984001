#include "script/location_script.h"

#include "core/str.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"

int64_t location_revocations = 0;

void revoke_account_location(int domain, int account)
{
    (void)domain;
    location_revocations++;
    if (tbl_users.row_exists(account))
        tbl_users.set(account, col::users::location, str(), true, false);
}
