#include "pbx/mailbox_notices.h"

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account_names.h"
#include "pbx/accounts.h"

str get_mailbox_escape_target(int account)
{
    const str own = get_account_setting(account, str("mailbox_escape"));
    if (!own.is_empty())
        return own;
    return tbl_domains.get(get_account_domain(account), col::domains::mailbox_escape);
}
