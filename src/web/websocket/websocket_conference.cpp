// The action "conference": a user's calls are moved into a conference room.
// The user's own leg of the named call goes into a call of its own, and the
// far party of every call of his extension is answered and handed to the
// room; the room's call object does the joining.
#include <map>

#include "core/format.h"
#include "core/log.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/call/call_phases.h"
#include "pbx/call/call_rows.h"
#include "pbx/conference/conference_call.h"
#include "pbx/conference/conferences.h"
#include "pbx/leg/ringing_seams.h"
#include "server/leg_state.h"
#include "server/prompt_commands.h"
#include "net/connection/tcp_connection.h"
#include "web/websocket/websocket_actions.h"

namespace {

str number_text(int n)
{
    return format("%d", format_arg_int(n));
}

bool is_open_room(int account)
{
    if (!tbl_users.get(account, col::users::type).equals("conferences"))
        return false;
    const int room = tbl_users.get(account, col::users::id).to_int();
    return room != 0 && tbl_conferences.get(room, col::conferences::type).equals("open");
}

// The named open room, or without a name the open room of the domain with
// the highest account number; 0 for none.
int choose_room(int domain, const str& name)
{
    if (!name.is_empty()) {
        const int account = find_account(domain, name);
        return account != 0 && is_open_room(account) ? account : 0;
    }
    int chosen = 0;
    for (int account : find_enabled_accounts_2col(col::users::domain, number_text(domain), col::users::type,
                                                  str("conferences")))
        if (is_open_room(account))
            chosen = account;
    return chosen;
}

// The leg is answered and its music on hold stops.
void answer_leg(int leg)
{
    const str port = tbl_legs.get(leg, col::legs::id);
    set_leg_dialog_state(leg, {.port = port, .code = 200, .reason = str("Ok")});
    set_call_moh_file(port, str(), str(), 0, -512);
}

} // namespace

void action_conference(tcp_connection& c, const json_value& params)
{
    const str call_id = json_get_string(params, str("id"));
    const int own_leg = call_id.is_empty() ? 0 : tbl_legs.find_first(col::legs::cid, call_id);
    if (own_leg == 0)
        return;
    const int call = tbl_legs.get(own_leg, col::legs::ref).to_int();
    if (!user_has_leg_in_call(call, c.account_id, c.domain_id))
        return;
    const int extension = tbl_legs.get(own_leg, col::legs::ext).to_int();
    if (!is_extension(extension))
        return;
    // The room is chosen before the call is split: without one nothing
    // changes, rather than leaving the call in two halves.
    const int room = choose_room(c.domain_id, json_get_string(params, str("room")));
    if (room == 0) {
        PBX_LOG_DOMAIN(fac_app, 5, c.domain_id, "App conference: No suitable conference room found");
        return;
    }

    std::map<str, str> cells;
    tbl_cobjs.get_row_map(call, cells);
    const int own_call = tbl_cobjs.new_row(false);
    tbl_cobjs.set_row_map(own_call, cells, false);
    tbl_legs.set(own_leg, col::legs::ref, number_text(own_call), save::now_and_notify);
    tbl_cobjs.set(own_call, col::cobjs::leg, number_text(own_leg), save::now_and_notify);
    const int stand_in = tbl_legs.new_row(false);
    tbl_legs.set(stand_in, col::legs::ext, number_text(extension), save::now_and_notify);
    tbl_legs.set(stand_in, col::legs::ref, number_text(call), save::now_and_notify);

    for (int leg : tbl_legs.find_all(col::legs::ext, number_text(extension))) {
        if (leg == own_leg)
            continue;
        const int other_call = tbl_legs.get(leg, col::legs::ref).to_int();
        const int far = find_other_active_leg(other_call, leg);
        tbl_cobjs.set(other_call, col::cobjs::leg, number_text(far), save::now_and_notify);
        set_call_phase(other_call, str());
        disconnect_other_legs(other_call, far, 486, str("Busy Here"));
        if (far != 0)
            answer_leg(far);
        set_call_type(other_call, room, str("conference"), 0);
        c.conference_watch.emplace(other_call, int(c.id));
        conference_call(other_call, far).enter(extension);
    }
    set_call_phase(own_call, str());
    disconnect_other_legs(own_call, own_leg, 486, str("Busy Here"));
    answer_leg(own_leg);
    set_call_type(own_call, room, str("conference"), 0);
    conference_call(own_call, own_leg).enter(extension);
}
