// Placeholder bodies; see ringing_seams.h and SEAMS.md.
#include "pbx/ringing_seams.h"

#include "core/format.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/accounts.h"
#include "pbx/dialog_state.h"
#include "server/prompt_commands.h"
#include "system/registry.h"
#include "system/settings_table.h"

ringing_seams_record ringing_seams;

void set_call_type(int call, int account, const str& type, int alias)
{
    if (!tbl_cobjs.row_exists(call))
        return;
    const int old_owner = tbl_cobjs.get(call, col::cobjs::iu).to_int();
    tbl_cobjs.set(call, col::cobjs::iu, account > 0 ? str(account, 0) : str(), false, true);
    tbl_cobjs.set(call, col::cobjs::il, alias > 0 ? str(alias, 0) : str(), false, true);
    tbl_cobjs.set(call, col::cobjs::type, type, false, true);
    if (account > 0 && tbl_cobjs.get(call, col::cobjs::lang).is_empty())
        tbl_cobjs.set(call, col::cobjs::lang, get_account_setting(account, str("lang")), false, true);
    if (type == "mailbox")
        tbl_cobjs.set(call, col::cobjs::ia, str(), false, true);
    tbl_cobjs.save_row(call, true);
    if (old_owner > 0 && old_owner != account)
        calculate_dialog_state(old_owner);
    if (account > 0)
        calculate_dialog_state(account);
}

void process_star_code(int call, const str& code, bool)
{
    ringing_seams.star_codes.push_back(format("%d %s", format_arg_int(call), format_arg_str(code)));
}

int pickup_call(int, int, const str&, bool)
{
    ringing_seams.pickups++;
    return 0;
}

int pickup_undirected_call(int, int)
{
    ringing_seams.pickups++;
    return 0;
}

int retrieve_parked_call(int, int, const str&)
{
    ringing_seams.retrievals++;
    return 0;
}
