// Hold and resume of a call leg: the leg states, the call's hold clock and
// the music the other party hears while it waits. A Teams user who
// transferred a call and kept it on hold takes it back by resuming it.
#include "core/format.h"
#include "core/log.h"
#include "core/time_text.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/call/call_hold.h"
#include "pbx/call/call_objects.h"
#include "pbx/call/call_rows.h"
#include "pbx/presence/dialog_event_calls.h"
#include "pbx/presence/dialog_state.h"
#include "pbx/call/hold_music.h"
#include "pbx/leg/leg_helpers.h"
#include "server/dialog_requests.h"
#include "server/media_paths.h"
#include "server/prompt_commands.h"

bool is_hold_direction(const str& direction)
{
    return direction == "recvonly" || direction == "sendonly" || direction == "inactive";
}

str add_hold_span(const str& held_since, time_ms now, const str& held_ms)
{
    const time_ms since = parse_seconds_ms(held_since);
    // A clock that went back adds nothing rather than a huge span.
    const int64_t span = now.value > since.value ? int64_t(now.value - since.value) : 0;
    return str(held_ms.to_int64() + span, 0);
}

namespace {

str leg_party(int leg)
{
    return tbl_legs.cell(leg, col::legs::inbound) == "true" ? tbl_legs.get(leg, col::legs::from)
                                                            : tbl_legs.get(leg, col::legs::to);
}

bool is_teams_trunk(const str& trunk)
{
    return !trunk.is_empty() && tbl_trunks.cell(trunk.to_int(), col::trunks::teams) == "true";
}

// The Teams user resumes the call it kept while its transfer rang: the
// transfer target goes, and the user talks to its party again.
void take_back_teams_call(int leg)
{
    tbl_legs.set(leg, col::legs::teamshold, str("false"), save::now);
    const int call = tbl_legs.cell(leg, col::legs::ref).to_int();
    disconnect_other_legs(call, leg, 486, str("Busy Here"));
    const int other = find_other_active_leg(call, leg);
    if (other == 0)
        return;
    const str port = tbl_legs.get(leg, col::legs::id);
    const str other_port = tbl_legs.get(other, col::legs::id);
    set_dialog_caller_id(port, leg_party(other));
    set_dialog_caller_id(other_port, leg_party(leg));
    connect_call_ports(port, other_port, true);
}

}  // namespace

void handle_hold(const hold_event& event)
{
    const int leg = event.port.is_empty() ? 0 : tbl_legs.find_first(col::legs::id, event.port);
    if (leg == 0) {
        PBX_LOG(fac_sip, 1, "Hold: Call %s not found", format_arg_str(event.port));
        return;
    }
    const bool hold = is_hold_direction(event.direction);
    const str trunk = tbl_legs.get(leg, col::legs::trunk);
    if (!hold && is_teams_trunk(trunk) && tbl_legs.cell(leg, col::legs::teamshold) == "true")
        take_back_teams_call(leg);
    if (!trunk.is_empty()) {
        if (hold)
            PBX_LOG_DOMAIN(fac_app, 6, tbl_trunks.cell(trunk.to_int(), col::trunks::domain).to_int(),
                           "Ignore call hold from trunk");
        return;
    }
    const int call = tbl_legs.cell(leg, col::legs::ref).to_int();
    if (hold) {
        set_leg_state(leg, str("holding"));
        tbl_cobjs.set(call, col::cobjs::hs, format_seconds_ms(time_ms::now()), save::now);
    } else {
        set_leg_state(leg, str("connected"));
        const str held_since = tbl_cobjs.get(call, col::cobjs::hs);
        if (!held_since.is_empty()) {
            tbl_cobjs.set(call, col::cobjs::dh,
                          add_hold_span(held_since, time_ms::now(), tbl_cobjs.get(call, col::cobjs::dh)), save::now);
            tbl_cobjs.set(call, col::cobjs::hs, str(), save::now);
        }
    }
    if (!call_object_hold(call, leg, hold))
        return;
    const int other = find_other_active_leg(call, leg);
    if (other != 0) {
        const str port = tbl_legs.get(leg, col::legs::id);
        const str other_port = tbl_legs.get(other, col::legs::id);
        if (hold) {
            set_leg_state(other, str("onhold"));
            const int domain = tbl_cobjs.cell(call, col::cobjs::domain).to_int();
            const hold_music music = get_hold_music(call, tbl_cobjs.get(call, col::cobjs::type), leg, domain);
            set_call_moh_file(other_port, music.file, music.extra, hold_music_gain(music.volume), 4);
            tbl_legs.set(other, col::legs::moh, str(music.index, 0), save::now);
            clear_rtp_dest(port);
            clear_rtp_dest(other_port);
        } else {
            set_leg_state(other, str("connected"));
            connect_call_ports(other_port, port, true);
            tbl_legs.set(other, col::legs::moh, str(), save::now);
        }
    }
    for (const int changed : {leg, other}) {
        const int account = changed == 0 ? 0 : tbl_legs.cell(changed, col::legs::ext).to_int();
        if (account != 0)
            calculate_dialog_state(account);
    }
}
