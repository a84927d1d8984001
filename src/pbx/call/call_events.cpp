#include "pbx/call/call_events.h"

#include <vector>

#include "core/format.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/str_constant.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/call/call_objects.h"
#include "pbx/call/call_rows.h"
#include "server/dialog_requests.h"

namespace {

int leg_domain(int leg)
{
    return tbl_legs.cell(leg, col::legs::domain).to_int();
}

}  // namespace

void handle_hangup(const hangup_event& event)
{
    int leg = event.port.is_empty() ? 0 : tbl_legs.find_first(col::legs::id, event.port);
    if (leg == 0 && !event.port.is_empty())
        leg = tbl_legs.find_first(col::legs::cid, event.port);
    if (leg == 0) {
        PBX_LOG(fac_sip, 8, "Hangup: Call %s not found", format_arg_str(event.port));
        return;
    }
    const int listened = tbl_legs.cell(leg, col::legs::listener).to_int();
    if (listened > 0 && tbl_legs.cell(leg, col::legs::tap) == "listen" && leg_exists(listened))
        set_listener(tbl_legs.get(listened, col::legs::id), str(), tbl_legs.get(leg, col::legs::id));
    const int call = tbl_legs.cell(leg, col::legs::ref).to_int();
    std::vector<int> listeners;
    for (int row : tbl_legs.find_all(col::legs::listener, decimal_key(leg)))
        listeners.push_back(row);
    for (int listener : listeners) {
        const int listener_call = tbl_legs.cell(listener, col::legs::ref).to_int();
        PBX_LOG_DOMAIN(fac_general, 5, leg_domain(listener), "Call %d: Drop listener", format_arg_int(listener_call));
        hangup_call(listener_call, 486, str("Busy Here"), false);
    }
    // A peer that cancelled its unanswered INVITE got 487 from the server
    // half: that is the leg's final code, not the one the call's hang-up
    // gives the legs that remain.
    if (event.reason == "cancel" && tbl_legs.cell(leg, col::legs::code).to_int() < 200)
        tbl_legs.set(leg, col::legs::code, str_constant<"487">(), save::later);
    if (leg_exists(leg) && tbl_legs.cell(leg, col::legs::state) != "terminated" && call_exists(call))
        call_object_hangup(call, leg);
    remove_leg(call, leg, event.reason, event.report);
}

void handle_eof(const eof_event& event)
{
    const int leg = event.port.is_empty() ? 0 : tbl_legs.find_first(col::legs::id, event.port);
    if (leg == 0) {
        PBX_LOG(fac_sip, 8, "EOF: Call %s not found", format_arg_str(event.port));
        return;
    }
    const int call = tbl_legs.cell(leg, col::legs::ref).to_int();
    call_object_playback_ended(call, leg, event);
    hooks::csta_play_stopped(call);
}
