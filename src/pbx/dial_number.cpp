// Placeholder; see dial_number.h and SEAMS.md.
#include "pbx/dial_number.h"

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"

int get_account_dial_plan(int account)
{
    // Group, ACD and hotel-room plans come with the dialling code; until
    // then the account's own plan stands, else its domain's default.
    const int own = tbl_users.get(account, col::users::dial_plan).to_int();
    if (own != 0)
        return own;
    const int domain = tbl_users.get(account, col::users::domain).to_int();
    return tbl_domains.get(domain, col::domains::default_dialplan).to_int();
}

void dial_number(int, int, int, const str&) {}

int get_call_domain(int call)
{
    return tbl_cobjs.get(call, col::cobjs::domain).to_int();
}

bool is_star_code(int, const str&, int&)
{
    return false;
}
