// What happens when the destination extension cannot be reached: it is
// busy, it does not take the call, or it blocks the caller. Each outcome
// tries, always in this order, the extension's forwarding, a camp-on offer,
// the mailbox, and only then ends the attempt with a prompt or a rejection.
#include "core/format.h"
#include "core/str_constant.h"
#include "core/log.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_phones.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/attendant/arrival_rules.h"
#include "pbx/attendant/call_handler.h"
#include "pbx/attendant/camp_on.h"
#include "pbx/attendant/forward_conditions.h"
#include "pbx/call/call_callbacks.h"
#include "pbx/call/call_emails.h"
#include "pbx/call/call_rows.h"
#include "pbx/leg/leg_helpers.h"
#include "pbx/leg/ringing_seams.h"

namespace {

// The forwarding target of the setting ("cfb" or "cfa") when the forwarding
// applies to this call now; empty otherwise.
str forwarding_target(const call_handler& h, const char* setting)
{
    const str kind(setting);
    const str target = normalize_dialed_number(h.domain, get_account_setting(h.account, kind));
    if (target.is_empty() || h.is_caller_extension(target))
        return str();
    if (!check_forward_condition(h.domain, h.account, get_account_setting(h.account, kind + str("_times")), h.leg,
                                 get_account_setting(h.account, kind + str("_numbers"))))
        return str();
    return target;
}

// Camp-on is only worth offering while the extension is in another call.
// Legs of this very call do not count: a leg to the extension that just
// failed is still listed until the server half reports its end.
bool may_camp_on(const call_handler& h)
{
    int elsewhere = 0;
    for (const int l : tbl_legs.find_all(col::legs::ext, decimal_key(h.account)))
        if (tbl_legs.cell(l, col::legs::ref).to_int() != h.call)
            elsewhere++;
    return h.account > 0 && elsewhere > 0 && is_camp_on_allowed(h.call, h.leg, h.domain, h.account);
}

void log_app(const call_handler& h, int level, const char* text)
{
    PBX_LOG_DOMAIN(fac_app, level, h.domain, "%s", format_arg_str(h.log_text(str(text))));
}

}  // namespace

void call_handler::on_busy()
{
    cancel_call_callbacks(call, false);
    if (account_setting_view(account, "bob") == "true") {
        log_app(*this, 7, "Busy on busy");
        end_unreached(str_constant<handler_state::busy>(), 486, str("Busy Here"));
        return;
    }
    const str target = forwarding_target(*this, "cfb");
    if (!target.is_empty()) {
        redirect(target, str("user-busy"));
        return;
    }
    if (may_camp_on(*this)) {
        set_call_state(call, str("connected"));
        set_state(str_constant<handler_state::ask_cb>());
        return;
    }
    mark_missed();
    if (has_voice_mailbox(account)) {
        to_mailbox(str("user-busy"));
        return;
    }
    log_app(*this, 7, "No mailbox on busy, disconnecting");
    end_unreached(str_constant<handler_state::busy>(), 486, str("Busy Here"));
}

void call_handler::on_unavailable()
{
    cancel_call_callbacks(call, false);
    const str target = forwarding_target(*this, "cfa");
    // Forwarding to the extension itself is what brought a call here
    // ("Cannot redirect to myself"): trying it again would only go round.
    if (!target.is_empty() && find_account(domain, target) != account) {
        redirect(target, str("unknown"));
        return;
    }
    if (may_camp_on(*this)) {
        set_call_state(call, str("connected"));
        set_state(str_constant<handler_state::ask_cb2>());
        return;
    }
    // Unlike a busy extension, a fax-only mailbox still takes the call.
    if (is_extension(account) && account_setting_view(account, "mb_enable") != "false") {
        to_mailbox(str("unavailable"));
        return;
    }
    mark_missed();
    log_app(*this, 3, "Busy: Not accepting this call");
    end_unreached(str_constant<handler_state::busy>(), 480, str("Temporarily Unavailable"));
}

void call_handler::on_blocked()
{
    mark_missed();
    const str target = forwarding_target(*this, "cfb");
    if (!target.is_empty())
        redirect(target, str("user-busy"));
    else
        set_state(str_constant<handler_state::blocked>());
}

void call_handler::end_unreached(const str& state_name, int code, const str& reason)
{
    if (!transfer_back_to.is_empty()) {
        transfer_back();
        return;
    }
    disconnect_other_legs(call, leg, 486, str("Busy Here"));
    // An answered caller or an attendant's caller hears the outcome; anyone
    // else gets it as the SIP answer.
    if (attendant > 0 || is_answered_state(tbl_cobjs.get(call, col::cobjs::state))) {
        set_state(state_name);
        return;
    }
    hangup_call(call, code, reason, false);
}

void call_handler::mark_missed()
{
    if (account == 0)
        return;
    // The extension's own record of the call says missed, as the notice does.
    add_missed_account(call, account);
    send_missed_calls_notice(account, call);
    tbl_cobjs.set(call, col::cobjs::tr, str("missed"), save::now_and_notify);
}

void call_handler::hangup_busy()
{
    hangup_call(call, 486, str("Busy Here"), false);
}

void call_handler::transfer_back()
{
    const str name = transfer_back_to;
    if (!is_extension(find_account(domain, name)))
        return;
    set_call_type(call, 0, str("attendant"), 0);
    restart(name, false);
}

void call_handler::drop_ringing_legs()
{
    cancel_call_callbacks(call, false);
    disconnect_other_legs(call, leg, 486, str("Busy Here"));
}
