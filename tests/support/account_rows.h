#pragma once
// Table rows of a domain and its extensions, as the name and address
// look-ups of the control half read them, for tests that need accounts
// without the whole account creation. Control half, ctrl_run_mutex held.
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"

// The domain row and one alias row naming it.
inline void put_domain_rows(int domain, int alias_row, const char* name)
{
    tbl_domains.set(domain, col::domains::name, str(name), save::later);
    tbl_domain_alias.set(alias_row, col::domain_alias::domain, str(domain, 0), save::later);
    tbl_domain_alias.set(alias_row, col::domain_alias::name, str(name), save::later);
}

// An extension of the domain: its "users" row (type row id, primary alias)
// and the alias row with its name.
inline void put_extension_rows(int domain, int account, int alias_row, const char* name, int type_row)
{
    tbl_users.set(account, col::users::domain, str(domain, 0), save::later);
    tbl_users.set(account, col::users::type, str("extensions"), save::later);
    tbl_users.set(account, col::users::id, str(type_row, 0), save::later);
    tbl_users.set(account, col::users::alias, str(alias_row, 0), save::later);
    tbl_user_alias.set(alias_row, col::user_alias::user, str(account, 0), save::later);
    tbl_user_alias.set(alias_row, col::user_alias::domain, str(domain, 0), save::later);
    tbl_user_alias.set(alias_row, col::user_alias::name, str(name), save::later);
}
