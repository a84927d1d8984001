#include "pbx/call_core.h"

#include "core/log.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/co_lines.h"

call_core_seam call_core_seen;

void handle_hangup(const hangup_event& event)
{
    table* legs = table_by_name(str("legs"));
    int leg = event.port.is_empty() ? 0 : legs->find_first(str("id"), event.port);
    if (leg == 0 && !event.port.is_empty())
        leg = legs->find_first(str("cid"), event.port);
    if (leg == 0) {
        PBX_LOG(fac_sip, 8, "Hangup: Call %s not found", format_arg_str(event.port));
        return;
    }
    legs->delete_row(leg);
    release_co_line(leg);
}

void hangup_call(int call, int code, const str&, bool)
{
    call_core_seen.calls_hung_up++;
    call_core_seen.last_call = call;
    call_core_seen.last_code = code;
}

void set_leg_state(int leg, const str& state)
{
    table* legs = table_by_name(str("legs"));
    if (!legs->row_exists(leg))
        return;
    legs->set(leg, str("prevstate"), legs->get(leg, str("state")), false, false);
    legs->set(leg, str("state"), state, true, false);
}
