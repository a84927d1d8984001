#pragma once
// What the tests of the applications that hand calls to the mailbox look
// at: whether the mailbox took the call, and the diversion it carries.
#include <string>

#include "core/format.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"

// The call row is a mailbox call that entered a state.
inline bool mailbox_took(int call)
{
    return tbl_cobjs.get(call, col::cobjs::type) == "mailbox" && !tbl_cobjs.get(call, col::cobjs::is).is_empty();
}

// The call's diversion names the account with the reason.
inline bool diverted_to(int call, int account, const char* reason)
{
    return tbl_cobjs.get(call, col::cobjs::diversion) ==
           format("<%s>;reason=\"%s\"", format_arg_str(get_account_uri(account)), format_arg_cstr(reason));
}
