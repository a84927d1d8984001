// What follows the caller's choice of a destination on an auto attendant:
// the offer, or the attendant's action (mailbox, wake-up, conference, hot
// desking, call review), some of them behind the destination's PIN; the
// redirect to a menu option's number; and the small helpers of the key,
// offer and timer handling. Control half, ctrl_run_mutex held.
//
// The PIN itself is checked by the key input (state "action_pin"); this
// file only knows that run_action is reached from that state once the PIN
// was right.
#include "core/format.h"
#include "core/str_constant.h"
#include "core/log.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/http_headers.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/attendant/arrival_rules.h"
#include "pbx/attendant/call_handler.h"
#include "pbx/attendant/handler_log.h"
#include "pbx/call/call_callbacks.h"
#include "pbx/call/call_phases.h"
#include "pbx/call/call_start.h"
#include "pbx/domain/change_log.h"
#include "pbx/call/dial_number.h"
#include "pbx/number/dialing_seams.h"
#include "pbx/leg/leg_helpers.h"
#include "pbx/mailbox/mailbox_call.h"
#include "pbx/account/permissions.h"
#include "pbx/account/phone_sessions.h"
#include "pbx/leg/ringing_seams.h"
#include "pbx/srvflag/service_flags.h"
#include "server/prompt_commands.h"

namespace {

namespace hs = handler_state;

str attendant_action(int attendant) { return tbl_attendants.get(attendant, col::attendants::action); }

// The caller's own extension, 0 for an outside caller.
int caller_extension(int leg) { return tbl_legs.cell(leg, col::legs::ext).to_int(); }

// A caller may set up the wake-up call of an extension it manages; anyone
// else proves it with the extension's PIN.
bool may_manage_wakeup(int caller, int account)
{
    return caller > 0 && check_usage_permission(caller, account, str("manivr"));
}

}  // namespace

void call_handler::connect_or_action(const str& destination)
{
    (void)destination;
    const str action = attendant_action(attendant);
    if (action.is_empty()) {
        if (account != 0 && tbl_attendants.cell(attendant, col::attendants::verify) != "false")
            set_state(str_constant<hs::say_name>());
        else
            offer_call();
        return;
    }
    const bool at_once = action == "mailbox" || action == "conference" ||
                         (action == "wakeup" && may_manage_wakeup(caller_extension(leg), account));
    if (at_once) {
        run_action();
        return;
    }
    name_matches.clear();
    set_state(str_constant<hs::action_pin>());
}

void call_handler::run_action()
{
    const str action = attendant_action(attendant);
    if (action == "hotdesk") {
        const str parameter = tbl_attendants.get(attendant, col::attendants::parameter);
        const int desk = find_account(domain, parameter);
        if (desk > 0 && is_extension(desk)) {
            log_account_change(desk, make_leg_session(leg).values,
                               format("Set host desking to %s", format_arg_str(parameter)));
            set_account_setting(desk, str("cfr"), parameter);
            set_state(str_constant<hs::action_thanks>());
            return;
        }
    } else if (action == "mailbox") {
        if (is_extension(account) && has_voice_mailbox(account)) {
            set_call_phase(call, str());
            set_call_type(call, account, str("mailbox"), 0);
            set_call_diversion(call, account, str("deflection"));
            {
                mailbox_call mailbox(call, 0);
                mailbox.start(false, 0);
            }
            call = 0;
            return;
        }
    } else if (action == "conference") {
        if (is_conference(account)) {
            const int row = call;
            call = 0;
            set_call_type(row, account, str("conference"), alias);
            call_start how;
            how.kind = call_start_kind::conference;
            how.leg = leg;
            how.account = account;
            how.alias = alias;
            start_call_application(row, how);
            return;
        }
    } else if (action == "callreview" || action == "wakeup") {
        const int caller = caller_extension(leg);
        if (action == "wakeup" && state != hs::action_pin && !may_manage_wakeup(caller, account)) {
            HANDLER_LOG(2, "User %s does not have the \"manivr\" permission to set up a wakeup call",
                        format_arg_str(get_account_name(caller)));
            set_state(str_constant<hs::action_failed>());
            return;
        }
        const str code = tbl_domains.get(domain, action == "wakeup" ? col::domains::code_wakeup
                                                                    : col::domains::code_play_recs);
        if (!code.is_empty()) {
            dial_number(account, get_account_dial_plan(account), call, code);
            call = 0;
            return;
        }
    }
    set_state(str_constant<hs::action_failed>());
}

void call_handler::redirect_to_number()
{
    disable_fax_detection();
    set_call_moh_file(port_id, str(), str(), 0, -512);
    const str destination = normalize_dialed_number(domain, number);
    cancel_call_callbacks(call, false);
    const int caller = caller_extension(leg);
    const int dialler = caller != 0 ? caller : user;
    dial_number(dialler, get_account_dial_plan(dialler), call, destination);
    call = 0;
}

void door_opening_done(const str& context, const str& host, const str& resource, int status, const str& body,
                       const http_headers& headers)
{
    (void)host, (void)resource, (void)body, (void)headers;
    if (status >= 200 && status < 300)
        PBX_LOG(fac_app, 5, "Door was opened by %s", format_arg_str(context));
    else
        PBX_LOG(fac_app, 5, "Door opening by %s failed with code %d", format_arg_str(context), format_arg_int(status));
}

void call_handler::clear_collected_dtmf(int owner)
{
    PBX_LOG_DOMAIN(fac_app, 6, owner != 0 ? get_account_domain(owner) : 0,
                   "No input for 5 seconds, clearing collected DTMF %s", format_arg_str(name_matches));
    name_matches.clear();
}

bool call_handler::is_hunt_condition_met()
{
    const str& condition = account_setting_view(account, col::extensions::hunt_condition);
    if (condition == "busy")
        return tbl_legs.first_match(col::legs::ext, decimal_key(account)) == 0;
    // Otherwise the row number of a service flag of the call's own domain
    // decides; a flag of another domain is no business of this call.
    const int flag = condition.to_int();
    if (flag > 0 && is_srvflag(flag) && get_account_domain(flag) == domain)
        return service_flag_state(flag) == "true";
    return true;
}
