// The answers to the INVITEs of outgoing legs. The server half reports
// each provisional and final response as an event; the control half makes
// up 200s of its own (a leg moved into a call, a call answered by the
// system) and passes them through the same road with the internal flag.
// The common bookkeeping is done here; what the answer means for the call
// is the business of the class the call's "type" names, and a type without
// a method for the answer gets the standard treatment: ring-back to the
// caller, the answering leg joined to the caller, the call ended with the
// last failed leg.
//
// Job thread or the control-half code that made the response up, with
// ctrl_run_mutex held; everything for the server half goes through the
// command queue.
#include <cstdint>

#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str_constant.h"
#include "core/time_text.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/leg/answered_leg.h"
#include "pbx/attendant/handler_prompts.h"
#include "pbx/call/call_callbacks.h"
#include "pbx/billing/call_charging.h"
#include "pbx/call/call_objects.h"
#include "pbx/call/call_recording.h"
#include "pbx/call/call_rows.h"
#include "pbx/call/emergency_calls.h"
#include "pbx/presence/dialog_state.h"
#include "pbx/incoming/incoming_calls.h"
#include "pbx/leg/ringing_seams.h"
#include "server/dialog_requests.h"
#include "server/leg_state.h"
#include "server/prompt_commands.h"
#include "net/sip/name_addr.h"

namespace {

// What the steps of one response share.
struct response_context {
    const leg_response& response;
    int leg = 0;
    int call = 0;
    int primary = 0;
    int domain = 0;
    str type;
    str caller_port;
    const call_class* cls = nullptr;
};

void stamp_once(int leg, const str& column)
{
    if (tbl_legs.cell(leg, column).is_empty())
        tbl_legs.set(leg, column, format_seconds_ms(time_ms::now()), save::now_and_notify);
}

void clear_caller_music(const str& port)
{
    set_call_moh_file(port, str(), str(), 0, -512);
}

void on_ringing(const response_context& c)
{
    stamp_once(c.leg, col::legs::ring);
    cancel_call_callback(c.call, str_constant<"request-timeout">());
    set_leg_state(c.leg, str_constant<"alerting">());
    if (c.type != "acd" && c.type != "caller" && c.type != "hoot" && !c.caller_port.is_empty())
        clear_caller_music(c.caller_port);
    if (c.cls != nullptr && c.cls->leg_ringing != nullptr) {
        c.cls->leg_ringing(c.call, c.response);
        return;
    }
    // The caller's class answers nothing while its callee rings.
    if (c.type == "caller" || c.primary == 0)
        return;
    const int code = get_ringing_response_code(c.primary);
    set_leg_dialog_state(c.primary, {.port = c.caller_port, .play_list = str_constant<"$t/ringback.wav">(), .loop = true,
                                     .code = code, .reason = code == 180 ? str_constant<"Ringing">() : str_constant<"Session Progress">()});
}

// Maximum call duration of the caller's account, for calls that talk to a
// person on both ends. An emergency call is not cut there: like the call
// and trunk limits and the credit check, the caller's own limit does not
// stand between a caller and the emergency service.
void arm_max_duration(const response_context& c)
{
    const int account = tbl_legs.cell(c.primary, col::legs::ext).to_int();
    if (account <= 0 || is_emergency_call(c.call))
        return;
    const str seconds = tbl_users.get(account, col::users::max_call_duration);
    if (seconds.is_empty())
        return;
    schedule_call_callback(c.call, seconds_as_delay_ms(seconds.to_int()), str_constant<"max_call_duration">(), str(),
                           false);
}

// A hotel room is recorded only where the domain allows recording rooms.
bool passes_hotel_rule(int account, int domain)
{
    if (account <= 0 || !is_extension(account) || get_account_setting(account, col::extensions::euse) != "hotel")
        return true;
    return tbl_domains.cell(domain, col::domains::roomrec) == "true";
}

// The columns are the schema's constants, found by their place in it.
void record_if_on(int call, int leg, int account, const str& account_column, int domain, const str& domain_column,
                  char mode)
{
    if (account > 0 && is_auto_record_on(account, account_column, domain, domain_column))
        start_leg_recording(call, leg, account, mode, account, true);
}

void join_answered_leg(const response_context& c)
{
    connect_answered_leg(c.call, c.primary, c.caller_port, c.leg, tbl_legs.get(c.leg, col::legs::id));
}

void on_answered(const response_context& c)
{
    stamp_once(c.leg, col::legs::connect);
    // "transport:host:port", put together in one block of its size: every
    // answered leg writes it.
    const name_addr contact(c.response.contact);
    const sip_uri& contact_uri = contact.get_uri();
    const str host = contact_uri.get_host();
    const str port = contact_uri.get_port();
    // An answer that names no device (the one made up when a leg joins
    // another call, by pickup, park or the connect code) keeps the address
    // the leg has: "udp::" would stand in its records for the phone.
    if (!host.is_empty()) {
        const bool tls = tbl_legs.cell(c.leg, col::legs::sec) == "true";
        str source;
        source.reserve(3 + 1 + host.length() + 1 + port.length());
        source.append_bytes(tls ? "tls" : "udp", 3);
        source.append_char(':');
        source.append(host);
        source.append_char(':');
        source.append(port);
        // Written without saving: the next save of the row carries it.
        tbl_legs.set(c.leg, col::legs::source, source, save::later);
    }
    if (c.type == "acd" && !c.caller_port.is_empty())
        clear_caller_music(c.caller_port);
    cancel_call_callback(c.call, str_constant<"request-timeout">());
    tbl_cobjs.set(c.call, col::cobjs::sc, str_constant<"200">(), save::now_and_notify);

    const int caller_account = tbl_legs.cell(c.primary, col::legs::ext).to_int();
    const int callee_account = tbl_legs.cell(c.leg, col::legs::ext).to_int();
    if (c.cls != nullptr && c.cls->leg_answered != nullptr) {
        const bool accepted = c.cls->leg_answered(c.call, c.response, c.response.internal);
        if (c.type == "attendant" && accepted) {
            join_answered_leg(c);
            arm_max_duration(c);
            if (passes_hotel_rule(caller_account, c.domain) && passes_hotel_rule(callee_account, c.domain)) {
                record_if_on(c.call, c.primary, caller_account, col::extensions::rec_internal, c.domain, col::domains::rec_internal, 'o');
                record_if_on(c.call, c.leg, callee_account, col::extensions::rec_extension, c.domain, col::domains::rec_extension, 'i');
            }
        } else if (c.type == "extcall") {
            join_answered_leg(c);
            arm_max_duration(c);
            if (caller_account > 0) {
                if (tbl_cobjs.cell(c.call, col::cobjs::priority) == "911")
                    record_if_on(c.call, c.primary, caller_account, col::extensions::rec_911, c.domain, col::domains::rec_911, 'o');
                else
                    record_if_on(c.call, c.leg, caller_account, col::extensions::rec_external, c.domain, col::domains::rec_external, 'o');
            }
            record_if_on(c.call, c.leg, callee_account, col::extensions::rec_external, c.domain, col::domains::rec_external, 'i');
        } else if (c.type == "hunt" && accepted) {
            join_answered_leg(c);
            const int group = tbl_cobjs.cell(c.call, col::cobjs::iu).to_int();
            if (group > 0) {
                if (is_auto_record_on(group, col::hunts::rec, c.domain, col::domains::rec_hunt))
                    start_leg_recording(c.call, c.primary, group, 'i', tbl_cobjs.cell(c.call, col::cobjs::ia).to_int(),
                                        true);
                calculate_dialog_state(group);
            }
        }
    } else {
        set_call_type(c.call, 0, c.type, 0);
        join_answered_leg(c);
    }

    // The leg's charge starts with the answer; the primary leg is read again
    // because the class may have changed it.
    if (!call_exists(c.call) || !leg_exists(c.leg))
        return;
    const int primary = get_primary_leg(c.call);
    charge_tick(c.call, primary, c.caller_port, parse_amount(tbl_legs.get(c.leg, col::legs::cc)), true, true);
}

void on_failed(const response_context& c)
{
    tbl_cobjs.set(c.call, col::cobjs::sc, str(c.response.code, 0), save::now_and_notify);
    if (c.cls != nullptr && c.cls->leg_failed != nullptr) {
        c.cls->leg_failed(c.call, c.response);
    } else {
        // Only the caller and this leg left: the call cannot go on.
        const resultset legs = tbl_legs.find_all(col::legs::ref, decimal_key(c.call));
        if (legs.size() < 3)
            hangup_call(c.call, c.response.code, c.response.reason, false);
    }
    if (leg_exists(c.leg))
        hangup_leg(c.call, c.leg, 486, str_constant<"Busy Here">());
}

}  // namespace

void handle_leg_response(const leg_response& response)
{
    // What the server side's tests watch.
    incoming_calls_seen.responses++;
    incoming_calls_seen.last_response = response;

    if (response.port < 0)
        return;
    const int leg = tbl_legs.first_match(col::legs::id, decimal_key(response.port));
    if (leg <= 0 || tbl_legs.cell(leg, col::legs::state) == "terminated")
        return;
    const int call = tbl_legs.cell(leg, col::legs::ref).to_int();
    if (call <= 0 || !call_exists(call))
        return;
    if (!response.user_agent.is_empty() && tbl_legs.cell(leg, col::legs::ua).is_empty())
        tbl_legs.set(leg, col::legs::ua, response.user_agent, save::now_and_notify);
    const int transfer_requester = tbl_legs.cell(leg, col::legs::refnot).to_int();
    if (transfer_requester > 0 && leg_exists(transfer_requester))
        send_refer_notify(tbl_legs.get(transfer_requester, col::legs::id), response.response);

    response_context c{response, 0, 0, 0, 0, str(), str(), nullptr};
    c.leg = leg;
    c.call = call;
    c.primary = tbl_cobjs.cell(call, col::cobjs::leg).to_int();
    c.type = tbl_cobjs.get(call, col::cobjs::type);
    c.domain = tbl_cobjs.cell(call, col::cobjs::domain).to_int();
    if (leg == c.primary && c.type != "ivrnode") {
        PBX_LOG_DOMAIN(fac_sip, 7, c.domain, "Received response for primary call");
        return;
    }
    if (c.primary > 0)
        c.caller_port = tbl_legs.get(c.primary, col::legs::id);
    if (tbl_legs.cell(leg, col::legs::code).to_int() <= 199)
        tbl_legs.set(leg, col::legs::code, str(response.code, 0), save::now_and_notify);
    c.cls = find_call_class(c.type);

    if (response.code < 180)
        return;
    if (response.code < 200)
        on_ringing(c);
    else if (response.code < 300)
        on_answered(c);
    else
        on_failed(c);
}
