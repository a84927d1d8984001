// What an originated call does: calling its first party, and its answer,
// refusal, time-out, hang-up, end of prompts and keys, by mode. Most modes
// end by handing the row to another call object.
#include <climits>

#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "db/resultset.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/acd/acd_call.h"
#include "pbx/attendant/call_handler.h"
#include "pbx/call/call_callbacks.h"
#include "pbx/call/call_objects.h"
#include "pbx/call/call_phases.h"
#include "pbx/call/call_rows.h"
#include "pbx/caller/caller_call.h"
#include "pbx/caller/fax_jobs.h"
#include "pbx/caller/wakeup_notice.h"
#include "pbx/caller/caller_display.h"
#include "pbx/caller/caller_presentation.h"
#include "pbx/conference/conferences.h"
#include "pbx/call/dial_number.h"
#include "pbx/number/dialing_seams.h"
#include "pbx/presence/dialog_state.h"
#include "pbx/extcall/extcall_call.h"
#include "pbx/extcall/place_external_call.h"
#include "pbx/extcall/trunk_failover.h"
#include "pbx/incoming/incoming_calls.h"
#include "pbx/leg/join_legs.h"
#include "pbx/leg/leg_helpers.h"
#include "pbx/mailbox/mailbox_call.h"
#include "pbx/number/number_formats.h"
#include "pbx/registrar/registrar_contacts.h"
#include "pbx/leg/ring_accounts.h"
#include "pbx/phrases/ring_melodies.h"
#include "pbx/leg/ringing_seams.h"
#include "pbx/phrases/spoken_prompts.h"
#include "pbx/records/statistics.h"
#include "pbx/locale/timezones.h"
#include "server/fax_commands.h"
#include "server/leg_state.h"
#include "net/sip/name_addr.h"
#include "net/sip/uri.h"

namespace {

void add_words(str& list, const str& words)
{
    if (words.is_empty())
        return;
    if (!list.is_empty())
        list.append_char(' ');
    list.append(words);
}

local_time account_local_time(int account)
{
    return get_localtime3(time_ms::now().seconds(), get_account_timezone(account));
}

// Every number the account is known by: its names and numbers in
// "user_alias", and its "ani".
bool is_own_number(int account, int domain, const str& number)
{
    const str global = to_global_number(domain, number);
    auto same = [&](const str& own) {
        return !own.is_empty() && (own.equals_nocase(number) || to_global_number(domain, own) == global);
    };
    for (const int alias : tbl_user_alias.find_all(col::user_alias::user, decimal_key(account)))
        if (same(tbl_user_alias.get(alias, col::user_alias::name)))
            return true;
    return same(tbl_users.get(account, col::users::ani));
}

}  // namespace

str wakeup_snooze_time(int hours, int minutes)
{
    int hour = hours;
    int minute = minutes + 5;
    if (minute > 59) {
        minute -= 60;
        hour++;
    }
    if (hour >= 24)
        hour = 0;
    return format("%d:%d", format_arg_int(hour), format_arg_int(minute));
}

int caller_call::get_domain() const
{
    return tbl_cobjs.get(call, col::cobjs::domain).to_int();
}

bool caller_call::dial(bool auto_answer, int dial_plan)
{
    const int domain = get_account_domain(account);
    // Calls are placed only for an account of a domain, and reach only
    // that domain's accounts.
    if (domain <= 0)
        return false;
    const int target = find_account(domain, first_number);
    const int plan = dial_plan != 0 ? dial_plan : get_account_dial_plan(account);
    tbl_cobjs.set(call, col::cobjs::dialplan, str(plan, 0), save::now_and_notify);
    // A party that is not answered ends the call after the ringing time:
    // the answer re-arms the same timer with the time the mode allows.
    const int ring_seconds = seconds > 0 ? seconds : caller_default_ring_seconds;

    if (target > 0 && is_extension(target)) {
        const str cell = is_extension(account) ? get_account_setting(account, "cell_c2d") : str();
        contact_lists contacts;
        get_account_contacts(target, contacts);
        if ((contacts.is_empty() && cell != "true") || !has_free_line(target, true, false, true))
            return false;
        mark_call_private(call, target);
        const bool camp = mode == "camp";
        const str& calling_text = tbl_cobjs.get(call, camp ? col::cobjs::from : col::cobjs::to);
        const str& called_text = tbl_cobjs.get(call, camp ? col::cobjs::to : col::cobjs::from);
        const name_addr calling = apply_adrbook_name(domain, target, name_addr(calling_text));
        const name_addr called = apply_adrbook_name(domain, target, name_addr(called_text));
        str internal_melody, external_melody;
        default_ring_melodies(internal_melody, external_melody);
        tbl_cobjs.set(call, col::cobjs::melody, auto_answer ? ring_melody_intercom() : internal_melody, save::now_and_notify);
        const resultset rung = ring_accounts(contacts, call, leg, calling, called, target, false, true);
        if (mode == "c2d" || mode == "c2d2")
            for (const int l : rung)
                tbl_legs.set(l, col::legs::inbound, str("true"), save::now_and_notify);
        if (cell == "true") {
            str number;
            for (const int row : tbl_cells.find_all(col::cells::user, decimal_key(account))) {
                if (tbl_cells.get(row, col::cells::out) == "false")
                    continue;
                number = tbl_cells.get(row, col::cells::number);
                break;
            }
            if (number.is_empty())
                return false;
            dial_plan_result result;
            int new_leg = 0;
            place_external_call(result, new_leg, call, leg, account, number, INT_MIN, true);
            if (result.code != 0)
                return false;
            tbl_legs.set(new_leg, col::legs::ext, str(account, 0), save::now_and_notify);
            add_max_calls_account(time_ns::now(), account);
        }
        set_call_phase(call, str("dr"));
        schedule_call_callback(call, ring_seconds * 1000, mode, str(), false);
        return true;
    }

    dial_plan_result result;
    int new_leg = 0;
    place_external_call(result, new_leg, call, leg, account, first_number, INT_MIN, false);
    if (result.code != 0)
        return false;
    set_call_phase(call, str("dr"));
    calculate_dialog_state(account);
    schedule_call_callback(call, ring_seconds * 1000, mode, str(), false);
    return true;
}

void caller_call::dial_second_number(const str& number)
{
    const str normalized = normalize_dialed_number(get_account_domain(account), number);
    rewrite_from();
    const int row = call;
    call = 0;  // the row now belongs to whatever the number reaches
    dial_number(account, get_account_dial_plan(account), row, normalized);
}

void caller_call::on_answer(const leg_response& response)
{
    const int answered = tbl_legs.first_match(col::legs::id, decimal_key(response.port));
    if (answered <= 0)
        return;
    leg = answered;
    port_id = tbl_legs.get(answered, col::legs::id);
    tbl_cobjs.set(call, col::cobjs::leg, str(answered, 0), save::now_and_notify);
    for (const int other : tbl_legs.find_all(col::legs::ref, decimal_key(call)))
        if (other != answered)
            set_leg_dialog_state(other, {.port = tbl_legs.get(other, col::legs::id), .code = 1487,
                                         .reason = str("Request Terminated")});
    schedule_call_callback(call, seconds * 1000, mode, str(), false);

    if (mode == "c2d2") {
        tbl_legs.set(leg, col::legs::state, str(), save::now_and_notify);
        tbl_legs.set(leg, col::legs::prevstate, str(), save::now_and_notify);
        set_call_state(call, str("idle"));
        tbl_cobjs.set(call, col::cobjs::melody, str(), save::now_and_notify);
        dial_second_number(second_number);
    } else if (mode == "acd") {
        set_call_type(call, account, str("acd"), 0);
        const int row = call;
        call = 0;
        acd_call(row, leg).acd_enqueue_call(extra);
    } else if (mode == "ccb") {
        const str destination = get_account_setting(account, "cell_callback_dest");
        if (!destination.is_empty()) {
            set_call_state(call, str("idle"));
            dial_second_number(destination);
        } else {
            set_call_type(call, account, str("starcode"), 0);
            const str code = tbl_domains.get(get_domain(), col::domains::code_cm);
            const int row = call;
            call = 0;
            process_star_code(row, code, true);
        }
    } else {
        set_call_state(call, str("connected"));
        set_call_phase(call, str("dw"));
        const bool once = mode == "cb" || mode == "fax";
        set_leg_dialog_state(leg, {.port = port_id, .play_list = build_prompt(), .loop = !once, .report_end = once,
                                   .code = 200, .reason = str("Ok")});
    }
}

str caller_call::build_prompt() const
{
    str list;
    if (mode == "camp") {
        add_words(list, str("$a/aa_extension.wav"));
        add_words(list, say_digits(get_account_name(account)));
        add_words(list, str("$a/aa_now_available.wav space50"));
    } else if (mode == "mwi") {
        add_words(list, str("$a/mb_your_mailbox.wav space50"));
    } else if (mode == "c2d") {
        add_words(list, str("$a/aa_clickdial.wav"));
        add_words(list, say_phone_number(call, get_domain(), first_number));
        add_words(list, str("$a/bi_press_1.wav space50"));
    } else if (mode == "jc") {
        add_words(list, str("$a/co_welcome_conference.wav $a/co_join.wav space50"));
    } else if (mode == "wakeup") {
        const local_time now = account_local_time(account);
        add_words(list, str("$a/wk_call.wav space10 $a/wk_curr_time.wav"));
        add_words(list, say_time(format("%d:%d", format_arg_int(now.hours), format_arg_int(now.minutes)),
                                 tbl_cobjs.get(call, col::cobjs::lang)));
        add_words(list, str("space10 $a/wk_snooze.wav"));
        add_words(list, say_press_digit(1));
        add_words(list, str("space50"));
    } else if (mode == "cb") {
        add_words(list, str("space20"));
    } else if (mode == "fax") {
        add_words(list, str("$m/bi_cng.wav space35"));
    }
    return list;
}

void caller_call::on_dtmf(const str& digits)
{
    const int domain = get_domain();
    if (digits.length() != 1) {
        PBX_LOG_DOMAIN(fac_app, 0, domain, "Caller: Received unknown DTMF %s", format_arg_str(digits));
        return;
    }
    cancel_call_callbacks(call, false);
    const char key = char(digits.at(0));
    if (mode == "camp") {
        if (key == '1') {
            set_call_type(call, 0, str("attendant"), 0);
            const int row = call;
            call = 0;
            call_handler(row, 0).restart(get_account_name(account), false);
        } else if (key == '2') {
            hangup_call(call, 486, str("Busy Here"), false);
        }
    } else if (mode == "mwi") {
        if (key == '1') {
            set_call_type(call, account, str("mailbox"), 0);
            set_call_diversion(call, account, str("follow-me"));
            const int row = call;
            call = 0;
            mailbox_call(row, leg).start(true, 0);
        }
    } else if (mode == "c2d") {
        if (key == '1') {
            const int primary = tbl_cobjs.get(call, col::cobjs::leg).to_int();
            tbl_legs.set(primary, col::legs::state, str(), save::now_and_notify);
            tbl_legs.set(primary, col::legs::prevstate, str(), save::now_and_notify);
            set_call_state(call, str("idle"));
            dial_second_number(second_number);
        }
    } else if (mode == "jc") {
        if (key == '1') {
            set_call_type(call, account, str("conference"), 0);
            const int row = call;
            call = 0;
            conference_call(row, leg).join_from_callout(account, first_number, extra);
        }
    } else if (mode == "wakeup") {
        if (key == '1') {
            const local_time now = account_local_time(account);
            set_account_setting(account, str("wakeup"), wakeup_snooze_time(now.hours, now.minutes));
            hangup_call(call, 486, str("Busy Here"), false);
        }
    } else if (mode == "cb") {
        // The key that ends the pause is the first of the number: a caller
        // who starts keying at once would otherwise call a number that
        // lacks its first digit.
        const int row = call;
        to_external_call();
        if (tbl_cobjs.row_exists(row) && tbl_cobjs.get(row, col::cobjs::type) == "extcall")
            extcall_call(row, 0).on_dtmf(digits);
    }
}

void caller_call::on_eof()
{
    if (mode == "cb")
        to_external_call();
    else if (mode == "fax")
        start_t38(port_reference{port_id, str()}, str(), false, true);
}

int caller_call::on_hold() { return 0; }

void caller_call::to_external_call()
{
    set_call_type(call, extra, str("extcall"), 0);
    tbl_cobjs.set(call, col::cobjs::i1, get_account_name(account), save::now_and_notify);
    const int row = call;
    call = 0;
    extcall_call(row, 0).start_number_entry();
}

void caller_call::rewrite_from()
{
    if (caller_id.is_empty())
        return;
    const int domain = get_account_domain(account);
    str presented = caller_id;
    // The caller ID comes from the requester: only a number the account
    // owns may be shown; anything else falls back to the account's own.
    if (!is_own_number(account, domain, presented)) {
        presented = get_account_name(account);
        PBX_LOG_DOMAIN(fac_app, 3, domain, "Caller: Caller ID %s is not a number of account %s, presenting %s",
                       format_arg_str(caller_id), format_arg_str(get_account_name(account)), format_arg_str(presented));
        if (presented.is_empty())
            return;
    }
    name_addr from(tbl_cobjs.get(call, col::cobjs::from));
    from.uri().set_user(to_global_number(domain, presented));
    tbl_cobjs.set(call, col::cobjs::from, from.to_text(), save::now_and_notify);
}

void caller_call::on_failure(int code, const str& failed_port, const str& extra_text)
{
    const int failed = tbl_legs.first_match(col::legs::id, failed_port);
    if (failed <= 0)
        return;
    const int trunk = tbl_legs.get(failed, col::legs::trunk).to_int();
    const str number = tbl_legs.get(failed, col::legs::number);
    if (trunk != 0 && check_trunk_failover(trunk, code, number, extra_text)) {
        dial_plan_result result;
        int new_leg = 0;
        place_external_call(result, new_leg, call, leg, account, number, tbl_legs.get(failed, col::legs::prio).to_int(),
                            !tbl_legs.get(failed, col::legs::cell_leg).is_empty());
        if (result.code == 0) {
            // The next carrier's leg sends the fax if it answers.
            if (mode == "fax" && new_leg > 0)
                give_fax_pages(call, new_leg);
            return;
        }
    }
    for (const int other : tbl_legs.find_all(col::legs::ref, decimal_key(call)))
        if (other != failed && tbl_legs.get(other, col::legs::state) != "terminated")
            return;
    tbl_cobjs.set(call, col::cobjs::leg, str(failed, 0), save::now_and_notify);
    leg = failed;
    PBX_LOG_DOMAIN(fac_app, 6, get_domain(), "Caller: Called party rejected or did not press any DTMF after connecting");
    if (mode == "wakeup")
        send_wakeup_failure_notice(call, failed, str("error"));
    if (mode == "acd") {
        set_call_type(call, account, str("acd"), 0);
        acd_call(call, failed).outbound_attempt_failed(str("P"));
    }
    hangup_call(call, 486, str("Busy Here"), false);
}

void caller_call::on_timeout(const str&, const str&, int timer_leg)
{
    PBX_LOG_DOMAIN(fac_app, 6, get_domain(), "Caller: No answer from called party, hanging up");
    if (mode == "wakeup") {
        int notice_leg = timer_leg;
        // The ringing time ran out before anyone answered: the first leg
        // that rang names the room.
        if (notice_leg == 0 && tbl_cobjs.get(call, col::cobjs::state) != "connected")
            notice_leg = tbl_legs.first_match(col::legs::ref, decimal_key(call));
        if (notice_leg != 0)
            send_wakeup_failure_notice(call, notice_leg, str("timeout"));
    }
    if (mode == "acd") {
        set_call_type(call, account, str("acd"), 0);
        acd_call(call, leg).outbound_attempt_failed(str("U"));
    }
    hangup_call(call, 486, str("Busy Here"), false);
}

void caller_call::on_hangup(int hung_up_leg, int primary_leg)
{
    if (mode != "acd")
        return;
    set_call_type(call, account, str("acd"), 0);
    const int row = call;
    call = 0;
    acd_call(row, leg).hangup(hung_up_leg, primary_leg);
}

namespace {

void caller_leg_hangup(int call, int leg, int primary_leg) { caller_call(call, 0).on_hangup(leg, primary_leg); }
void caller_playback_ended(int call) { caller_call(call, 0).on_eof(); }
void caller_dtmf_received(int call, int, const str& key) { caller_call(call, 0).on_dtmf(key); }
void caller_timeout_expired(int call, int leg, const str& name, const str& argument)
{
    caller_call(call, 0).on_timeout(name, argument, leg);
}
bool caller_leg_hold(int call, bool, bool) { return caller_call(call, 0).on_hold() != 0; }
bool caller_leg_answered(int call, const leg_response& response, bool)
{
    caller_call(call, 0).on_answer(response);
    return true;
}
void caller_leg_failed(int call, const leg_response& response)
{
    caller_call(call, 0).on_failure(response.code, str(response.port, 0), response.response);
}

}  // namespace

call_class caller_call_class()
{
    call_class row{};
    row.type = "caller";
    row.leg_hangup = caller_leg_hangup;
    row.playback_ended = caller_playback_ended;
    row.dtmf_received = caller_dtmf_received;
    row.timeout_expired = caller_timeout_expired;
    row.leg_hold = caller_leg_hold;
    row.leg_answered = caller_leg_answered;
    row.leg_failed = caller_leg_failed;
    return row;
}
