// The join of the leg that answered first: the caller and that leg talk,
// every other leg that still rings is cancelled as completed elsewhere.
#include "pbx/leg/answered_leg.h"

#include "db/resultset.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_settings.h"
#include "pbx/call/call_callbacks.h"
#include "pbx/call/call_rows.h"
#include "pbx/leg/leg_helpers.h"
#include "server/leg_state.h"
#include "core/str_constant.h"

void connect_answered_leg(int call, int primary_leg, const str& primary_port, int answering_leg,
                          const str& answering_port)
{
    // The remembered caller of the return-call feature is used up once the
    // caller's own call is connected.
    const int caller = tbl_legs.get(primary_leg, col::legs::ext).to_int();
    if (primary_leg > 0 && caller > 0)
        set_account_setting(caller, str_constant<"call_return">(), str());
    cancel_call_callbacks(call, false);
    // 1487: a 487 that the server half sends as "completed elsewhere", so
    // that the other phones do not list a missed call.
    const resultset legs = tbl_legs.find_all(col::legs::ref, decimal_key(call));
    for (const int leg : legs) {
        if (leg == primary_leg || leg == answering_leg)
            continue;
        if (tbl_legs.get(leg, col::legs::teamshold) == "true")
            continue;
        hangup_leg(call, leg, 1487, str_constant<"Request Terminated">());
    }
    // Without a caller there is nothing to bridge: the answering leg is
    // only answered. An empty port must not reach the join, which looks
    // legs up by port and would take a leg still waiting for its port.
    if (primary_port.is_empty()) {
        set_leg_dialog_state(answering_leg, {.port = answering_port, .code = 200, .reason = str_constant<"Ok">()});
        return;
    }
    connect_call_ports(primary_port, answering_port, true);
}
