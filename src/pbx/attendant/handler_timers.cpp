// The call handler's named timers and what each does when it fires, the
// timers of the auto attendant, the return of a blindly transferred call,
// ringing an outside number as one more leg, and the hold questions of the
// call core.
//
// The handler keeps no timer objects: every timer is a named call callback
// (call_callbacks.h) that comes back through the class registry to
// on_timer. Arming a name again replaces the pending one. Control half,
// ctrl_run_mutex held; timers fire in the job thread.
#include <climits>

#include "core/clock.h"
#include "core/format.h"
#include "core/str_constant.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/attendant/arrival_rules.h"
#include "pbx/attendant/call_handler.h"
#include "pbx/attendant/camp_on.h"
#include "pbx/attendant/forward_conditions.h"
#include "pbx/attendant/handler_log.h"
#include "pbx/call/call_callbacks.h"
#include "pbx/call/call_phases.h"
#include "pbx/call/call_rows.h"
#include "pbx/call/dial_number.h"
#include "pbx/presence/dialog_state.h"
#include "pbx/extcall/place_external_call.h"
#include "pbx/leg/leg_helpers.h"
#include "pbx/records/statistics.h"
#include "server/prompt_commands.h"
#include "system/audio_languages.h"

namespace {

namespace hs = handler_state;

// The extension's forwarding on no answer when it applies to this call
// now; empty otherwise.
str no_answer_target(const call_handler& h)
{
    const str target = normalize_dialed_number(h.domain, get_account_setting(h.account, "cfn"));
    if (target.is_empty() || h.is_caller_extension(target))
        return str();
    if (!check_forward_condition(h.domain, h.account, get_account_setting(h.account, "cfn_times"), h.leg,
                                 get_account_setting(h.account, "cfn_numbers")))
        return str();
    return target;
}

bool is_camp_on_offered(call_handler& h)
{
    if (!is_camp_on_allowed(h.call, h.leg, h.domain, h.account))
        return false;
    set_call_state(h.call, str("connected"));
    h.set_state(str_constant<hs::ask_cb2>());
    return true;
}

}  // namespace

void call_handler::on_timer(const str& name, const str& argument)
{
    if (name == "press") {
        on_dtmf(argument);
        return;
    }
    if (name == "timeout" || name == "loopout") {
        if (state == hs::connected) {
            HANDLER_LOG(8, "Received timeout when connected");
            return;
        }
        HANDLER_LOG(8, "Timeout in state %s", format_arg_str(state));
        hangup_busy();
        return;
    }
    if (name == "offer") {
        if (state != hs::ask_cb && state != hs::ask_cb2)
            return;
        HANDLER_LOG(5, "No key for the offer in state %s", format_arg_str(state));
        hangup_busy();
        return;
    }
    if (name == "blind") {
        if (!is_ringing_state(state))
            return;
        HANDLER_LOG(5, "Transfer call back to the origin");
        transfer_back();
        return;
    }
    if (name == "cell") {
        if (state == hs::connected)
            return;
        for (const int row : tbl_cells.find_all(col::cells::user, decimal_key(account))) {
            if (call == 0)
                return;
            if (tbl_cells.cell(row, col::cells::out) != "false")
                dial_external(tbl_cells.get(row, col::cells::number));
        }
        return;
    }
    if (name == "extension") {
        if (state == hs::ask4 || state == hs::connected)
            return;
        const str target = no_answer_target(*this);
        if (target.is_empty())
            return;
        disconnect_other_legs(call, leg, 486, str("Busy Here"));
        redirect(target, str("no-answer"));
        return;
    }
    if (name == "noanswer") {
        if (state == hs::ask4 || state == hs::connected)
            return;
        // The extension rang out its time: its ringing legs, ended here,
        // are recorded as missed.
        add_missed_account(call, account);
        disconnect_other_legs(call, leg, 486, str("Busy Here"));
        if (is_camp_on_offered(*this))
            return;
        const str target = no_answer_target(*this);
        if (!target.is_empty()) {
            redirect(target, str("no-answer"));
            return;
        }
        end_unreached(str_constant<hs::no_answer>(), 408, str("Request Timeout"));
        return;
    }
    if (name == "mailbox") {
        if (state == hs::ask4 || state == hs::connected)
            return;
        // A call the mailbox takes was missed by the extension; the
        // mailbox marks the record seen when the caller leaves a message.
        add_missed_account(call, account);
        disconnect_other_legs(call, leg, 486, str("Busy Here"));
        if (is_camp_on_offered(*this))
            return;
        if (has_voice_mailbox(account))
            to_mailbox(str("no-answer"));
        return;
    }
    if (name == "operator") {
        if (state == hs::connected)
            return;
        disconnect_other_legs(call, leg, 486, str("Busy Here"));
        const str operator_number = normalize_dialed_number(
            domain, tbl_attendants.get(attendant, col::attendants::operator_).field(0, ' '));
        disable_fax_detection();
        set_call_moh_file(port_id, str(), str(), 0, -512);
        dial_number(user, get_account_dial_plan(user), call, operator_number);
        call = 0;
        return;
    }
    if (name == "wait") {
        if (state == hs::connected)
            return;
        set_state(str_constant<hs::welcome>());
        set_call_phase(call, str("dt"));
        return;
    }
    if (name == "on_dtmf_timeout") {
        clear_collected_dtmf(user);
        return;
    }
    if (name == "max_call_duration") {
        HANDLER_LOG(5, "Hangup due to max duration");
        hangup_busy();
        return;
    }
}

bool call_handler::can_hold(bool primary_leg, bool hold)
{
    (void)primary_leg, (void)hold;
    return is_connected_state(state);
}

void call_handler::on_refer(int extension)
{
    const int seconds = tbl_domains.cell(domain, col::domains::trback).to_int();
    if (seconds <= 0)
        return;
    transfer_back_to = get_account_name(extension);
    start_timer(str("blind"), seconds);
}

void call_handler::schedule_hangup_timer()
{
    if (user == 0)
        return;
    const int seconds = tbl_attendants.cell(attendant, col::attendants::hangup).to_int();
    if (seconds == 0)
        return;
    // Widened and capped: a cell of many days must not wrap into a delay
    // that hangs the caller up at once.
    const int64_t ms = int64_t(seconds) * 1000;
    schedule_call_callback(call, ms > INT_MAX ? INT_MAX : int(ms), str("timeout"), str(), false);
}

void call_handler::schedule_operator_or_loopout()
{
    if (user == 0)
        return;
    if (!tbl_attendants.get(attendant, col::attendants::operator_).field(0, ' ').is_empty())
        schedule_call_callback(call, 1000, str("operator"), str(), false);
    else
        schedule_call_callback(call, 10000, str("loopout"), str(), false);
}

bool call_handler::dial_external(const str& to)
{
    redirect_number = to;
    dial_plan_result result;
    int new_leg = 0;
    place_external_call(result, new_leg, call, leg, account, redirect_number, INT_MIN, true);
    if (result.code != 0)
        return false;
    if (new_leg > 0) {
        tbl_legs.set(new_leg, col::legs::ext, str(account, 0), save::now_and_notify);
        add_max_calls_account(time_ns::now(), account);
        if (state.is_empty())
            set_state(str_constant<hs::noise>());
    }
    calculate_dialog_state(account);
    return true;
}

void get_extension_moh(int leg, int domain, str& source, str& seek, int& volume, int& music_id)
{
    const int extension = tbl_legs.cell(leg, col::legs::ext).to_int();
    if (is_extension(extension)) {
        const int row = account_setting_view(extension, "moh").to_int();
        if (row > 0 && tbl_mohs.row_exists(row)) {
            const str owner = tbl_mohs.get(row, col::mohs::domain);
            if (owner.is_empty() || owner.to_int() == domain) {
                source = format_moh_source(tbl_mohs.get(row, col::mohs::type), tbl_mohs.get(row, col::mohs::file));
                seek = tbl_mohs.get(row, col::mohs::seek);
                const str level = tbl_mohs.get(row, col::mohs::volume);
                if (!level.is_empty())
                    volume = level.to_int();
                music_id = row;
                return;
            }
        }
    }
    source = moh_source(domain, seek, volume, music_id);
}
