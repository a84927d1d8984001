#include "pbx/account_names.h"

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"

str get_domain_name(int domain_row)
{
    return tbl_domains.get(domain_row, col::domains::name);
}

// Placeholder; see account_names.h and SEAMS.md.
str get_account_name(int)
{
    return str();
}
