// Attended transfer: which party moves, which call stays, and the order in
// which the tables and the ports learn of it.
#include "pbx/call/attended_transfer.h"

#include <map>

#include "core/format.h"
#include "core/log.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/call/call_rows.h"
#include "pbx/mailbox/mailbox_call.h"
#include "server/dialog_requests.h"
#include "server/media_paths.h"
#include "server/port_commands.h"
#include "server/prompt_commands.h"

namespace {

void answer(const str& port, uint32_t cseq, int code, const char* reason)
{
    if (!port.is_empty())
        send_refer_response(port, cseq, code, str(reason));
}

str leg_cell(int leg, const str& column) { return tbl_legs.get(leg, column); }

// Who a party of a call is, as the call names it: the call's "from" for the
// party that placed it (its primary leg), its "to" for the party called.
str party_identity(int call, int party)
{
    return tbl_cobjs.cell(call, col::cobjs::leg).to_int() == party ? tbl_cobjs.get(call, col::cobjs::from)
                                                                    : tbl_cobjs.get(call, col::cobjs::to);
}

// The second party stays with the moved party in a call row of their own,
// so that neither of the user's call records goes on with them.
void join_in_new_call(int kept, int moved, int second)
{
    set_call_moh_file(leg_cell(second, col::legs::id), str(), str(), 0, -512);
    set_leg_state(second, str("connected"));
    std::map<str, str> cells;
    tbl_cobjs.get_row_map(kept, cells);
    const int joined = tbl_cobjs.new_row(false);
    tbl_cobjs.set_row_map(joined, cells, true);
    tbl_cobjs.set(joined, col::cobjs::leg, str(second, 0), save::now);
    tbl_cobjs.set(kept, col::cobjs::leg, str(), save::now);
    tbl_legs.set(moved, col::legs::ref, str(joined, 0), save::now);
    tbl_legs.set(second, col::legs::ref, str(joined, 0), save::now);
    connect_calls(leg_cell(moved, col::legs::id), leg_cell(second, col::legs::id));
    tbl_cobjs.set(kept, col::cobjs::nolog, str("true"), save::now);
    hangup_call(kept, 486, str("Busy Here"), false);
}

}  // namespace

void perform_attended_transfer(int call_a, int leg_a, int call_b, int leg_b, const str& refer_port,
                               uint32_t refer_cseq)
{
    const int domain = leg_cell(leg_a, col::legs::domain).to_int();
    const int party_a = leg_a == 0 ? 0 : find_other_active_leg(call_a, leg_a);
    const int party_b = leg_b == 0 ? 0 : find_other_active_leg(call_b, leg_b);
    if (leg_a == 0 || leg_b == 0) {
        PBX_LOG_DOMAIN(fac_sip, 4, domain, "Attended transfer requires two legs");
        answer(refer_port, refer_cseq, 404, "Not Found");
        return;
    }
    if (party_a == 0 && party_b == 0) {
        PBX_LOG_DOMAIN(fac_sip, 4, domain, "Attended transfer requires at least one party");
        answer(refer_port, refer_cseq, 404, "Not Found");
        return;
    }
    int moved = 0, second = 0, replaced = 0, kept = 0, dissolved = 0;
    const str state_a = leg_cell(leg_a, col::legs::state);
    const str state_b = leg_cell(leg_b, col::legs::state);
    if (party_a == 0 || (party_b != 0 && state_a != "holding" && state_b == "holding")) {
        moved = party_b, second = party_a, replaced = leg_a, kept = call_a, dissolved = call_b;
    } else if (party_b == 0 || state_a == "holding") {
        moved = party_a, second = party_b, replaced = leg_b, kept = call_b, dissolved = call_a;
    } else {
        PBX_LOG_DOMAIN(fac_sip, 4, domain, "Attended transfer cannot determine transfer destination 1=%s 2=%s",
                       format_arg_str(state_a), format_arg_str(state_b));
        answer(refer_port, refer_cseq, 404, "Not Found");
        return;
    }
    answer(refer_port, refer_cseq, 202, "Accepted");
    // The moved party takes the transferor's place in the kept call: the
    // caller's when the transferor placed that call, else the called
    // party's. Which way each of the user's calls went decides whose name
    // each phone and the call record get, whichever call the REFER came in.
    const bool transferor_placed_kept = tbl_cobjs.cell(kept, col::cobjs::leg).to_int() == replaced;
    const str moved_identity = party_identity(dissolved, moved);
    const str& kept_side = transferor_placed_kept ? col::cobjs::from : col::cobjs::to;
    move_ivr(leg_cell(replaced, col::legs::id), leg_cell(moved, col::legs::id));
    const str call_id = leg_cell(moved, col::legs::cid);
    tbl_cobjs.set(call_a, col::cobjs::cdrid, call_id, save::now);
    tbl_cobjs.set(call_b, col::cobjs::cdrid, call_id, save::now);
    hangup_leg(tbl_legs.get(replaced, col::legs::ref).to_int(), replaced, 486, str("Busy Here"));
    tbl_legs.set(moved, col::legs::ref, str(kept, 0), save::now);
    if (tbl_cobjs.get(kept, col::cobjs::leg).to_int() == replaced)
        tbl_cobjs.set(kept, col::cobjs::leg, str(moved, 0), save::now);
    tbl_cobjs.set(kept, kept_side, moved_identity, save::now);
    const str reached = tbl_cobjs.get(kept, transferor_placed_kept ? col::cobjs::to : col::cobjs::from);
    tbl_cobjs.set(dissolved, col::cobjs::nolog, str("true"), save::now);
    hangup_call(dissolved, 486, str("Busy Here"), false);
    set_dialog_caller_id(leg_cell(moved, col::legs::id), reached);
    if (second != 0) {
        const str second_state = leg_cell(second, col::legs::state);
        if (second_state == "holding" || second_state == "connected" || second_state == "onhold")
            join_in_new_call(kept, moved, second);
        const str second_port = leg_cell(second, col::legs::id);
        set_dialog_caller_id(second_port, moved_identity);
        send_reinvite(second_port, moved_identity);
        set_leg_state(moved, str("connected"));
        return;
    }
    if (tbl_cobjs.get(kept, col::cobjs::type) == "mailbox") {
        tbl_cobjs.set(kept, col::cobjs::from, moved_identity, save::now);
        mailbox_call(kept, 0).replay_greeting();
    }
}
