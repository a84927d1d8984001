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

int get_ringing_response_code(int leg)
{
    const int trunk = tbl_legs.get(leg, col::legs::trunk).to_int();
    str ring180 = trunk > 0 ? tbl_trunks.get(trunk, col::trunks::ring180) : str();
    if (ring180.is_empty())
        ring180 = ctrl_read_registry(setting::ring180);
    return ring180 == "true" ? 180 : 183;
}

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

void make_attendant_call(int call, int leg)
{
    if (!tbl_cobjs.row_exists(call))
        return;
    set_call_type(call, 0, str("attendant"), 0);
    for (const str& column : {col::cobjs::is, col::cobjs::if_, col::cobjs::i1, col::cobjs::i2, col::cobjs::i3,
                              col::cobjs::i4, col::cobjs::i5, col::cobjs::i6, col::cobjs::i7})
        tbl_cobjs.set(call, column, str(), false, true);
    tbl_cobjs.set(call, col::cobjs::leg, str(leg, 0), true, true);
    const str port = tbl_legs.get(leg, col::legs::id);
    if (!port.is_empty())
        set_call_moh_file(port, str(), str(), 0, -512);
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
