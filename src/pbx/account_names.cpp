#include "pbx/account_names.h"

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"

str get_domain_name(int domain_row)
{
    return tbl_domains.get(domain_row, col::domains::name);
}

str get_account_name(int account_row)
{
    if (account_row == 0)
        return str();
    const int alias = tbl_users.get(account_row, col::users::alias).to_int();
    return alias ? tbl_user_alias.get(alias, col::user_alias::name) : str();
}
