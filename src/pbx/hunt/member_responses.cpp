// The answers of a hunt group's member legs: ringing feedback, an answer
// (with the click-to-hunt hand-over and the confirmation a cell phone must
// give first), failures with trunk failover and redirects, digits and
// prompts on a member's leg; and the registry row of the type "hunt".
#include <climits>

#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/call/call_callbacks.h"
#include "pbx/call/call_events.h"
#include "pbx/call/call_notices.h"
#include "pbx/call/call_objects.h"
#include "pbx/call/call_phases.h"
#include "pbx/call/call_rows.h"
#include "pbx/call/call_start.h"
#include "pbx/call/call_variables.h"
#include "pbx/caller/caller_presentation.h"
#include "pbx/call/dial_number.h"
#include "pbx/presence/dialog_event_calls.h"
#include "pbx/presence/dialog_state.h"
#include "pbx/extcall/place_external_call.h"
#include "pbx/extcall/trunk_failover.h"
#include "pbx/hunt/hunt_call.h"
#include "pbx/incoming/incoming_calls.h"
#include "pbx/leg/leg_helpers.h"
#include "pbx/records/statistics.h"
#include "server/leg_state.h"
#include "net/sip/name_addr.h"

#define HUNT_LOG(level, ...) PBX_LOG_DOMAIN(fac_app, (level), domain_id, __VA_ARGS__)

namespace {

int decimal_of(const str& text)
{
    return text.is_integer() ? text.to_int() : 0;
}

int leg_of_port(const str& port)
{
    if (port.is_empty())
        return 0;
    return tbl_legs.first_match(col::legs::id, port);
}

}  // namespace

void hunt_call::member_ringing(const leg_response&)
{
    // Members ring at once: the first one's ringing turns the caller's
    // ringback on, and the others find the call alerting already. start
    // puts every call back to idle, so alerting means the caller hears the
    // ringback: setting it again would change nothing at the caller and
    // only cost a command to the SIP half.
    const bool caller_rings = tbl_cobjs.get(call_id, col::cobjs::state) == "alerting";
    set_call_state(call_id, str("alerting"));
    if (!caller_rings)
        ring_caller(get_ringback_file(group_id));
    set_call_phase(call_id, str("dr"));
}

int hunt_call::member_answered(const leg_response& response, bool internal)
{
    const str port(response.port, 0);
    if (stage == "connected") {
        HUNT_LOG(3, "Hunt: Call %s already connected", format_arg_str(port));
        return 0;
    }
    const int leg = leg_of_port(port);
    if (leg > 0 && !internal && decimal_of(tbl_legs.get(leg, col::legs::trunk)) != 0) {
        const int member = decimal_of(tbl_legs.get(leg, col::legs::ext));
        if (member != 0 && !account_setting_view(member, col::extensions::cell_conn).is_empty()) {
            // The member confirms with a digit before it is connected.
            play_to_member(leg, hunt_connect_prompt());
            return 0;
        }
    }
    if (leg > 0) {
        send_agent_connect(call_id, decimal_of(tbl_legs.get(leg, col::legs::ext)));
        tbl_cobjs.set(call_id, col::cobjs::ia, tbl_legs.get(leg, col::legs::ext), save::later);
    }
    if (!dial_after_answer.is_empty()) {
        tbl_cobjs.set(call_id, col::cobjs::leg, str(leg, 0), save::now_and_notify);
        dial_number(group_id, get_account_dial_plan(group_id), call_id, dial_after_answer);
        call_id = 0;
        return 0;
    }
    cancel_call_callbacks(call_id, false);
    stage = str("connected");
    set_call_state(call_id, str("connected"));
    set_call_phase(call_id, str("dt"));
    tbl_cobjs.set(call_id, col::cobjs::sc, str("200"), save::now_and_notify);
    if (group_column(col::hunts::connect) != "false")
        send_connect_action_url(call_id, domain_id, group_id, decimal_of(tbl_legs.get(leg, col::legs::ext)));
    return 1;
}

void hunt_call::member_failed(int code, const leg_response& response)
{
    const int leg = leg_of_port(str(response.port, 0));
    if (leg <= 0)
        return;
    const int trunk = decimal_of(tbl_legs.get(leg, col::legs::trunk));
    const str number = tbl_legs.get(leg, col::legs::number);
    if (trunk != 0 && check_trunk_failover(trunk, code, number, response.response)) {
        dial_plan_result result;
        int new_leg = 0;
        place_external_call(result, new_leg, call_id, leg_id, group_id, number,
                            decimal_of(tbl_legs.get(leg, col::legs::prio)),
                            !tbl_legs.get(leg, col::legs::cell_leg).is_empty());
        if (result.code == 0 && new_leg > 0) {
            const int member = decimal_of(tbl_legs.get(leg, col::legs::ext));
            if (is_extension(member)) {
                tbl_legs.set(new_leg, col::legs::ext, str(member, 0), save::later);
                add_max_calls_account(monotonic_now(), member);
            }
            tbl_legs.set(new_leg, col::legs::party, tbl_legs.get(leg, col::legs::party), save::now_and_notify);
            if (is_extension(member))
                calculate_dialog_state(member);
            return;
        }
    }
    if (code >= 300 && code <= 399 && !response.contact.is_empty() &&
        group_column(col::hunts::allow_redirect) == "true") {
        dial_number(group_id, get_account_dial_plan(group_id), call_id,
                    normalize_dialed_number(domain_id, name_addr(response.contact).get_uri().get_user_or_number()));
        call_id = 0;
        return;
    }
    const resultset legs = tbl_legs.find_all(col::legs::ref, decimal_key(call_id));
    HUNT_LOG(6, "Hunt member returns error code (%d members)", format_arg_int(int(legs.size())));
    // The stage is over when this failed leg is all that rings: beside the
    // caller's leg, or alone in a click-to-hunt call, which has no caller
    // leg until a member answers. A leg already hung up (a member of an
    // earlier stage whose phone has not yet confirmed the cancel, or never
    // will) rings no more.
    int live = 0;
    for (const int other : legs)
        if (other != leg && tbl_legs.get(other, col::legs::state) != "terminated")
            live++;
    if (live == (leg_id > 0 ? 1 : 0))
        next_stage();
}

void hunt_call::member_dtmf(const str& port, const str& digits)
{
    const int leg = leg_of_port(port);
    if (leg <= 0)
        return;
    if (digits.length() != 1) {
        HUNT_LOG(0, "Hunt: Received unknown DTMF %s", format_arg_str(digits));
        return;
    }
    if ((stage == "stage1" || stage == "stage2" || stage == "stage3") &&
        tbl_legs.get(leg, col::legs::cell_leg) == "alerting") {
        tbl_legs.set(leg, col::legs::cell_leg, str("confirmed"), save::now_and_notify);
        disconnect_other_legs(call_id, leg, 1487, str("Call Completed Elsewhere"));
        if (digits == "1")
            inject_leg_response(leg, 200);
    }
}

void hunt_call::member_playback_end(const str& port)
{
    const int leg = leg_of_port(port);
    if (leg > 0 && (stage == "stage1" || stage == "stage2" || stage == "stage3"))
        play_to_member(leg, hunt_connect_prompt());
}

int hunt_call::play_to_member(int leg, const str& prompts)
{
    set_leg_dialog_state(leg, {.port = tbl_legs.get(leg, col::legs::id), .play_list = prompts, .report_end = true,
                               .code = 200, .reason = str("Ok")});
    return 1;
}

void hunt_call::inject_leg_response(int leg, int code)
{
    static const str reason("Internally Generated");
    leg_response response;
    response.port = tbl_legs.get(leg, col::legs::id).to_int();
    response.code = code;
    response.reason = reason;
    response.internal = true;
    // The made-up answer builds its own object over this row; this one
    // must not write its older copy over it afterwards.
    call_id = 0;
    handle_leg_response(response);
}

namespace {

void hunt_leg_hangup(int call, int leg, int primary_leg) { hunt_call(call, 0).hangup(leg, primary_leg); }

void hunt_timeout_expired(int call, int, const str& name, const str&) { hunt_call(call, 0).timeout(name); }

bool hunt_leg_hold(int call, bool, bool) { return hunt_call(call, 0).hold(); }

void hunt_leg_ringing(int call, const leg_response& response) { hunt_call(call, 0).member_ringing(response); }

bool hunt_leg_answered(int call, const leg_response& response, bool internal)
{
    return hunt_call(call, 0).member_answered(response, internal) == 1;
}

void hunt_leg_failed(int call, const leg_response& response)
{
    hunt_call(call, 0).member_failed(response.code, response);
}

void hunt_start(int call, const call_start& how)
{
    if (how.kind == call_start_kind::hunt) {
        hunt_call(call, how.leg).start(how.text);
        return;
    }
    PBX_LOG_DOMAIN(fac_app, 3, tbl_cobjs.get(call, col::cobjs::domain).to_int(),
                   "Call %d: No application for type %s (%s)", format_arg_int(call), format_arg_cstr("hunt"),
                   format_arg_cstr(call_start_kind_name(how.kind)));
    hangup_call(call, 404, str("Not Found"), false);
}

void hunt_leg_playback_ended(int call, int, const eof_event& event)
{
    hunt_call(call, 0).member_playback_end(event.port);
}

void hunt_leg_dtmf_received(int call, const dtmf_event& event, const str& key)
{
    hunt_call(call, 0).member_dtmf(event.port, key);
}

}  // namespace

call_class hunt_call_class()
{
    // The caller's own playback ends and digits change nothing.
    return call_class{"hunt",         hunt_leg_hangup,        nullptr,          hunt_leg_playback_ended,
                      nullptr,        hunt_leg_dtmf_received, hunt_timeout_expired, hunt_leg_hold,
                      hunt_leg_ringing, hunt_leg_answered,    hunt_leg_failed,  hunt_start};
}
