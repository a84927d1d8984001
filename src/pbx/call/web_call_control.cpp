#include "pbx/call/web_call_control.h"

#include <vector>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/accounts.h"
#include "pbx/call/call_rows.h"
#include "pbx/caller/caller_call.h"
#include "pbx/call/dial_number.h"
#include "pbx/leg/leg_helpers.h"
#include "server/dialog_requests.h"

namespace {

int leg_by_call_id(const str& call_id)
{
    return call_id.is_empty() ? 0 : tbl_legs.find_first(col::legs::cid, call_id);
}

// The account's own live leg in the call of the leg named by the Call-ID.
int own_leg_by_call_id(int account, const str& call_id)
{
    if (account <= 0)
        return 0;
    const int leg = leg_by_call_id(call_id);
    return leg == 0 ? 0 : find_leg_of_call(account, leg, false);
}

}  // namespace

int find_leg_of_call(int account, int leg, bool other_side)
{
    const str call = tbl_legs.get(leg, col::legs::ref);
    if (call.is_empty())
        return 0;
    const str owner(account, 0);
    int found = 0;
    for (int row : tbl_legs.find_all(col::legs::ref, call)) {
        if (tbl_legs.get(row, col::legs::state) == "terminated")
            continue;
        const bool own = tbl_legs.get(row, col::legs::ext) == owner;
        if (own != other_side && row > found)
            found = row;
    }
    return found;
}

void websocket_click_to_dial(int session_account, const str& from_address, const str& destination)
{
    str address = from_address;
    const int at = address.find_char('@');
    if (at < 0)
        address.append_cstr("@localhost");
    else if (at == address.length() - 1)
        address.append_cstr("localhost");
    const int account = find_account_by_address(address);
    // A session places calls only from its own phone.
    if (account <= 0 || account != session_account || destination.is_empty())
        return;
    start_c2d2_call(new_call_id(), account, get_account_name(account), destination, str());
}

void websocket_transfer(int account, const str& call_id, const str&, const str& destination)
{
    if (account <= 0)
        return;
    const int leg = leg_by_call_id(call_id);
    if (leg == 0 || destination.is_empty())
        return;
    const int call = tbl_legs.get(leg, col::legs::ref).to_int();
    if (call <= 0 || !tbl_cobjs.row_exists(call))
        return;
    // Knowing a Call-ID is not enough: the account must be in the call, and
    // the call in its domain.
    const int domain = get_account_domain(account);
    if (find_leg_of_call(account, leg, false) == 0 || tbl_cobjs.get(call, col::cobjs::domain) != str(domain, 0))
        return;
    const int other = find_leg_of_call(account, leg, true);
    if (other == 0)
        return;
    tbl_cobjs.set(call, col::cobjs::leg, str(other, 0), save::later);
    disconnect_other_legs(call, other, 486, str("Busy Here"));
    dial_number(account, get_account_dial_plan(account), call, normalize_dialed_number(domain, destination));
}

void send_talk_notify(int account, const str& call_id)
{
    const int own = own_leg_by_call_id(account, call_id);
    if (own != 0)
        send_notify_talk(tbl_legs.get(own, col::legs::id), str("talk"));
}

void toggle_hold_notify(int account, const str& call_id)
{
    const int own = own_leg_by_call_id(account, call_id);
    if (own == 0)
        return;
    const bool holding = tbl_legs.get(own, col::legs::state) == "holding";
    send_notify_talk(tbl_legs.get(own, col::legs::id), str(holding ? "talk" : "hold"));
}
