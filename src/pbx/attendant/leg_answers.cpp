// The responses of a call handler call's called legs, and the screening
// prompt that a callee hears when it must decide about the caller.
//
// A redirect (3xx) is followed only when it comes from a leg to one of the
// system's own accounts or from a trunk that is trusted with redirects
// ("redirect" "true"): any other peer could otherwise send the caller, at
// the caller's cost, wherever it likes. Such a response ends the attempt
// like any other failure.
//
// Control half, ctrl_run_mutex held.
#include "core/clock.h"
#include "core/format.h"
#include "core/str_constant.h"
#include "db/resultset.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/attendant/arrival_rules.h"
#include "pbx/attendant/call_handler.h"
#include "pbx/call/call_callbacks.h"
#include "pbx/call/call_rows.h"
#include "pbx/caller/caller_display.h"
#include "pbx/presence/dialog_state.h"
#include "pbx/extcall/place_external_call.h"
#include "pbx/extcall/trunk_failover.h"
#include "pbx/incoming/incoming_calls.h"
#include "pbx/mailbox/mailbox_call.h"
#include "pbx/park/orbit_call.h"
#include "pbx/records/statistics.h"
#include "server/leg_state.h"
#include "net/sip/name_addr.h"

namespace {

int find_leg_by_port(int32_t port)
{
    if (port < 0)
        return 0;
    return tbl_legs.first_match(col::legs::id, decimal_key(port));
}

bool is_trunk_leg(int leg)
{
    const str trunk = tbl_legs.get(leg, col::legs::trunk);
    return !trunk.is_empty() && trunk != "0";
}

// Whether a redirect from this leg may be followed.
bool may_follow_redirect(int leg)
{
    if (is_trunk_leg(leg))
        return tbl_trunks.get(tbl_legs.get(leg, col::legs::trunk).to_int(), col::trunks::redirect) == "true";
    return tbl_legs.get(leg, col::legs::ext).to_int() > 0;
}

bool has_word(const str& list, const str& word)
{
    for (int i = 0;; i++) {
        const str w = list.field(i, ' ');
        if (w.is_empty())
            return false;
        if (w == word)
            return true;
    }
}

}  // namespace

void call_handler::on_ringing(const leg_response& response)
{
    (void)response;
    cancel_call_callback(call, str_constant<"timeout">());
    if (!is_answered_state(tbl_cobjs.get(call, col::cobjs::state)))
        set_call_state(call, str_constant<"alerting">());
    if (state == handler_state::noise || state == handler_state::findapp)
        set_state(str_constant<handler_state::ringing>());
}

void call_handler::on_leg_failure(int code, const leg_response& response, const str& contact, const str& extra)
{
    const int failed = find_leg_by_port(response.port);
    if (failed <= 0)
        return;
    tbl_cobjs.set(call, col::cobjs::sc, str(code, 0), save::now_and_notify);

    if (is_trunk_leg(failed)) {
        const int trunk = tbl_legs.get(failed, col::legs::trunk).to_int();
        const str number = tbl_legs.get(failed, col::legs::number);
        if (check_trunk_failover(trunk, code, number, extra)) {
            dial_plan_result result;
            int new_leg = 0;
            place_external_call(result, new_leg, call, leg, account, number,
                                tbl_legs.get(failed, col::legs::prio).to_int(),
                                !tbl_legs.get(failed, col::legs::cell_leg).is_empty());
            if (result.code == 0) {
                if (new_leg > 0)
                    tbl_legs.set(new_leg, col::legs::ext, str(account, 0), save::now_and_notify);
                add_max_calls_account(time_ns::now(), account);
                calculate_dialog_state(account);
                return;
            }
        }
    }

    // A leg that failed before stays listed until the server half reports
    // its end; counted, it would keep this last failure from ending the
    // attempt, and the caller would wait for nothing.
    resultset legs = tbl_legs.find_all(col::legs::ref, decimal_key(call));
    for (const int l : resultset(legs))
        if (l != failed && tbl_legs.get(l, col::legs::state) == "terminated")
            legs.erase(l);
    const int ext = tbl_legs.get(failed, col::legs::ext).to_int();
    const bool follow = code >= 300 && code <= 399 && !contact.is_empty() && may_follow_redirect(failed);
    if (legs.size() == 2) {
        cancel_call_callbacks(call, false);
        end_failed_attempt(code, follow ? contact : str(), ext, true);
        return;
    }
    if (!has_word(tbl_domains.get(domain, col::domains::urc), str(code, 0)))
        return;
    cancel_call_callbacks(call, false);
    for (const int other : legs) {
        if (other == failed || tbl_legs.get(other, col::legs::inbound) == "true")
            continue;
        hangup_leg(call, other, 1487, str_constant<"Request Terminated">());
    }
    end_failed_attempt(code, follow ? contact : str(), ext, false);
}

void call_handler::end_failed_attempt(int code, const str& contact, int ext, bool allow_orbit)
{
    if (!contact.is_empty()) {
        const str target = name_addr(contact).get_uri().get_user_or_number();
        const int target_account = target.is_empty() ? 0 : find_account(domain, target);
        const str voicemail_code = tbl_domains.get(domain, col::domains::code_govm);
        if (target.is_empty()) {
            on_unavailable();
        } else if (ext > 0 && target_account == ext && has_voice_mailbox(ext)) {
            to_mailbox(str_constant<"user-busy">());
        } else if (!voicemail_code.is_empty() && voicemail_code == target && ext > 0 && has_voice_mailbox(ext)) {
            to_mailbox(str_constant<"user-busy">());
        } else if (allow_orbit && target_account > 0 && is_orbit(target_account)) {
            if (tbl_cobjs.first_match(col::cobjs::iu, decimal_key(target_account)) > 0) {
                on_unavailable();
            } else {
                const int row = call;
                call = 0;
                park_call_in_orbit(domain, tbl_legs.get(leg, col::legs::ext).to_int(), row, leg, 0, target_account,
                                   false);
                calculate_dialog_state(target_account);
            }
        } else {
            redirect(target, str_constant<"user-busy">());
        }
        return;
    }
    if (code == 486)
        on_busy();
    else
        on_unavailable();
}

bool call_handler::on_leg_answer(const leg_response& response, bool internal)
{
    const int answering = find_leg_by_port(response.port);
    if (answering <= 0)
        return false;
    if (!internal && is_trunk_leg(answering)) {
        const int ext = tbl_legs.get(answering, col::legs::ext).to_int();
        if (ext > 0 && !account_setting_view(ext, "cell_conn").is_empty()) {
            answer_leg_with_prompt(answering, screening_prompt());
            return false;
        }
    }
    if (state == handler_state::ask3 && !internal) {
        const resultset legs = tbl_legs.find_all(col::legs::ref, decimal_key(call));
        for (const int other : legs) {
            if (other != answering && other != leg)
                hangup_leg(call, other, 1487, str_constant<"Request Terminated">());
        }
        answer_leg_with_prompt(answering, screening_prompt());
        set_state(str_constant<handler_state::ask4>());
        return false;
    }
    cancel_call_callbacks(call, false);
    tbl_cobjs.set(call, col::cobjs::sc, str_constant<"200">(), save::now_and_notify);
    set_state(str_constant<handler_state::connected>());
    return true;
}

void call_handler::on_leg_eof(const str& leg_port)
{
    const int ended = leg_port.is_empty() ? 0 : tbl_legs.first_match(col::legs::id, leg_port);
    if (ended <= 0)
        return;
    if (state == handler_state::ask4 || state == handler_state::callback_added)
        answer_leg_with_prompt(ended, screening_prompt());
}

str call_handler::screening_prompt()
{
    str list;
    const auto add = [&list](const str& word) {
        if (word.is_empty())
            return;
        if (!list.is_empty())
            list += ' ';
        list += word;
    };
    const str from = tbl_cobjs.get(call, col::cobjs::from);
    if (state == handler_state::ask3 || state == handler_state::ask4) {
        add(str_constant<"$a/aa_incoming_anonymous.wav">());
        add(recording);
        add(str_constant<"$a/aa_trying_to_reach.wav">());
    } else if (state == handler_state::ringing) {
        add(say_phone_number(call, domain, name_addr(from).get_uri().get_user_or_number()));
        add(str_constant<"$a/aa_trying_to_reach.wav">());
    } else if (state == handler_state::ring_redirect) {
        return str_constant<"$a/aa_redirect_dest.wav">();
    } else if (state == handler_state::callback_added) {
        return str_constant<"$a/aa_callback_added.wav">();
    }
    add(str_constant<"$a/aa_connect_call.wav">());
    add(str_constant<"$a/aa_reject_call.wav">());
    if (has_voice_mailbox(account))
        add(str_constant<"$a/aa_voicemail_call.wav">());
    add(str_constant<"$a/aa_redirect_call.wav">());
    add(str_constant<"$a/aa_park_call.wav">());
    if (!is_unknown_destination(domain, name_addr(from)))
        add(str_constant<"$a/aa_add_callback.wav">());
    if (!get_mailbox_escape(get_account_domain(account), account).is_empty())
        add(str_constant<"$a/aa_send_operator.wav">());
    add(str_constant<"space50">());
    return list;
}

void call_handler::answer_leg_with_prompt(int other_leg, const str& prompts)
{
    set_leg_dialog_state(other_leg, {.port = tbl_legs.get(other_leg, col::legs::id), .play_list = prompts,
                                     .report_end = true, .code = 200, .reason = str_constant<"Ok">()});
}

void call_handler::generate_answer(int other_leg, int code)
{
    leg_response made_up;
    made_up.port = tbl_legs.get(other_leg, col::legs::id).to_int();
    if (tbl_legs.get(other_leg, col::legs::id).is_empty())
        return;
    made_up.code = code;
    made_up.reason = str_constant<"Internally Generated">();
    made_up.internal = true;
    handle_leg_response(made_up);
    // The answer ran in a handler of its own over this row: take over the
    // state it left, so that this one does not write the old one back.
    if (call > 0 && call_exists(call))
        state = tbl_cobjs.get(call, col::cobjs::is).field(0, ' ');
}
