#include "pbx/trunk_colines.h"

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account_names.h"

trunk_colines_calls trunk_colines_seam;

namespace {

// The "colines" account that names the line in its "id" cell; 0 when none.
int coline_account(int line)
{
    for (int account : tbl_users.find_all(col::users::id, str(line, 0)))
        if (tbl_users.get(account, col::users::type) == "colines")
            return account;
    return 0;
}

}  // namespace

str get_trunk_colines(int trunk)
{
    str list;
    for (int line : tbl_colines.find_all(col::colines::trunk, str(trunk, 0))) {
        const int account = coline_account(line);
        if (account == 0)
            continue;
        const str name = get_account_name(account);
        if (name.is_empty())
            continue;
        if (!list.is_empty())
            list.append_char(' ');
        list.append(name);
        const str type = tbl_colines.get(line, col::colines::type);
        if (!type.is_empty()) {
            list.append_char(':');
            list.append(type);
        }
    }
    return list;
}

void set_trunk_colines(int trunk, const str& list, web_session& session)
{
    // No line is created or deleted until the dial plan exists.
    (void)session;
    trunk_colines_seam.count++;
    trunk_colines_seam.trunk = trunk;
    trunk_colines_seam.list = list;
}
