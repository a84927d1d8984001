// The black-call notice is a placeholder until the mailboxes send mail
// (SEAMS.md): it keeps what it was asked. The escape target is real.
#include "pbx/mailbox_notices.h"

#include "core/format.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account_names.h"
#include "pbx/accounts.h"

std::vector<str> black_call_emails_seam;

void send_extension_black_call_email(int account, int call, const str& number)
{
    black_call_emails_seam.push_back(
        format("%d %d %s", format_arg_int(account), format_arg_int(call), format_arg_str(number)));
}

str get_mailbox_escape_target(int account)
{
    const str own = get_account_setting(account, str("mailbox_escape"));
    if (!own.is_empty())
        return own;
    return tbl_domains.get(get_account_domain(account), col::domains::mailbox_escape);
}
