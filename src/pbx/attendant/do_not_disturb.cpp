// Do-not-disturb.
//
// The expiry of a timed DND lives twice: as "dnd_expiry" in the extension's
// row (it survives a restart) and as one timer per account in dnd_timers
// (job queue). A timer remembers the expiry it was armed for and, when it
// fires, ends DND only if the row still holds that expiry: whoever clears
// or changes the cell (a new duration, DND switched off, an edit of the
// row) thereby disarms an older timer, even a path that never reaches
// set_dnd. Everything here runs in the control half under ctrl_run_mutex,
// the timers' work in the job thread, so dnd_timers needs no lock.
#include "pbx/attendant/do_not_disturb.h"

#include <map>

#include "core/callback.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/str_constant.h"
#include "core/time_text.h"
#include "core/timer.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/acd/agent_login_records.h"
#include "pbx/mail/event_email.h"
#include "pbx/notify/hotel_pms_notices.h"
#include "pbx/notify/subscription_delivery.h"
#include "pbx/account/permissions.h"
#include "pbx/registrar/registration_seams.h"
#include "pbx/starcode/star_code_lamps.h"
#include "pbx/locale/timezones.h"
#include "pbx/outside/action_urls.h"
#include "system/resource_usage.h"

namespace {

struct dnd_timer {
    timeout timer;
    str expiry;   // the "dnd_expiry" text it was armed for
};

std::map<int, dnd_timer>& dnd_timers()
{
    static std::map<int, dnd_timer> timers;
    return timers;
}

void dnd_timer_fired(int account);

void arm_dnd_timer(int account, int64_t seconds, const str& expiry)
{
    dnd_timer& entry = dnd_timers()[account];
    entry.expiry = expiry;
    entry.timer.callback(job_queue, seconds * 1000000000, callback_argument(dnd_timer_fired, account));
}

void dnd_timer_fired(int account)
{
    auto found = dnd_timers().find(account);
    if (found == dnd_timers().end())
        return;
    const str armed_for = found->second.expiry;
    // The entry goes first: set_dnd may leave the row untouched, and a
    // spent timer must not count as pending.
    dnd_timers().erase(found);
    const str expiry = get_account_setting(account, col::extensions::dnd_expiry);
    if (expiry != armed_for) {
        PBX_LOG_DOMAIN(fac_app, 7, get_account_domain(account), "DND expiry of %s changed from %s to %s",
                       format_arg_str(get_account_name(account)), format_arg_str(armed_for), format_arg_str(expiry));
        if (!expiry.is_empty())
            restore_dnd_timer(account);
        return;
    }
    dnd_expired(account);
}

void write_extension(int account, const str& column, const str& value, bool save)
{
    const int row = tbl_users.get(account, col::users::id).to_int();
    tbl_extensions.set(row, column, value, save::later);
    if (save)
        tbl_extensions.save_row(row, true);
}

}  // namespace

int64_t dnd_duration_seconds(int account, const str& duration, int64_t now_seconds)
{
    if (duration == "eod") {
        int year = 0, month = 0, day = 0;
        const time_ms midnight = get_local_date(now_seconds, get_account_timezone(account), year, month, day);
        return int64_t(midnight.seconds()) + 86400 - now_seconds;
    }
    return duration.to_int64();
}

str dnd_duration_fault(const str& duration, int64_t now_seconds)
{
    if (duration == "eot" || duration == "eod")
        return str();
    // Read as to_int64 reads it, without its wrapping: blanks, a sign, the
    // digits up to the first other byte.
    int i = 0;
    const int n = duration.length();
    while (i < n && (duration.at(i) == ' ' || duration.at(i) == '\t'))
        i++;
    const bool negative = i < n && duration.at(i) == '-';
    if (i < n && (duration.at(i) == '-' || duration.at(i) == '+'))
        i++;
    int64_t value = 0;
    for (int digits = 0; i < n && duration.at(i) >= '0' && duration.at(i) <= '9'; i++, digits++) {
        if (digits == 12)
            return format("the duration %j is longer than an expiry can say", format_arg_str(duration.left(64)));
        value = value * 10 + (duration.at(i) - '0');
    }
    const int64_t end = now_seconds + (negative ? -value : value);
    if (end < 0 || end > int64_t(UINT32_MAX))
        return format("the duration %j ends before 1970 or after what an expiry can say",
                      format_arg_str(duration.left(64)));
    return str();
}

void set_dnd(int account, const str& state, const str& reason, const str& duration)
{
    if (!is_extension(account)) {
        PBX_LOG(fac_app, 5, "DND: account %d is not an extension", format_arg_int(account));
        return;
    }
    // "false" and an empty cell both mean off; comparing the meaning keeps
    // a never-set cell from counting as a change.
    const bool old_on = account_setting_view(account, col::extensions::dnd) == "true";
    const str old_reason = get_account_setting(account, col::extensions::dnd_reason);
    const int domain = get_account_domain(account);
    const bool on = state == "true";
    const str new_state(on ? "true" : "false");

    str effective = duration;
    if (on && effective.is_empty()) {
        effective = get_account_setting(account, col::extensions::dnd_duration);
        if (effective.is_empty())
            effective = tbl_domains.get(domain, col::domains::dnd_duration);
        if (effective.is_empty())
            effective = str_constant<"eot">();
    }

    if (on) {
        const str fault = dnd_duration_fault(effective, int64_t(time_ms::now().seconds()));
        if (!fault.is_empty()) {
            PBX_LOG_DOMAIN(fac_app, 4, domain, "DND of %s not set: %s", format_arg_str(get_account_name(account)),
                           format_arg_str(fault));
            return;
        }
    }

    const bool unchanged = old_on == on && old_reason == reason;
    if (unchanged && !on)
        return;
    if (unchanged && effective == "eot" && account_setting_view(account, col::extensions::dnd_expiry).is_empty())
        return;

    if (!unchanged) {
        const int row = tbl_users.get(account, col::users::id).to_int();
        tbl_extensions.set(row, col::extensions::dnd, new_state, save::later);
        tbl_extensions.set(row, col::extensions::dnd_reason, reason, save::later);
        tbl_extensions.save_row(row, true);
        const str toggle = tbl_domains.get(domain, col::domains::code_dndt);
        set_star_code_dialog_state(account, toggle, on);
        send_feature_event(account, true, false, false, false, 0);
        write_agent_login_records(account, str_constant<"dnd">(), !on);
        hooks::csta_account_setting(domain, account, str_constant<"dnd">(), new_state);
    }
    if (old_on != on) {
        const action_url_variables variables = {
            {str_constant<"state">(), new_state},
            {str_constant<"domain">(), get_domain_name(domain)},
            {str_constant<"extension">(), get_account_name(account)},
        };
        send_action_url(domain, tbl_users.get(account, col::users::acturl_dnd), variables);
        send_action_url(domain, tbl_domains.get(domain, col::domains::acturl_dnd), variables);
        send_pms_dnd_state(get_account_name(account), domain, on);
        send_extension_status(account, true, false);
    }

    if (!on) {
        dnd_timers().erase(account);
        return;
    }
    if (effective == "eot") {
        // An expiry armed earlier must not end this open-ended DND.
        dnd_timers().erase(account);
        write_extension(account, col::extensions::dnd_expiry, str(), true);
        return;
    }
    const time_ms now = time_ms::now();
    const int64_t seconds = dnd_duration_seconds(account, effective, int64_t(now.seconds()));
    const time_ms expiry(uint64_t(int64_t(now.value) + seconds * 1000 > 0 ? int64_t(now.value) + seconds * 1000 : 0));
    const str text = format_seconds_ms(expiry);
    write_extension(account, col::extensions::dnd_expiry, text, true);
    arm_dnd_timer(account, seconds, text);
}

void set_dnd_on_off(int account, const str& state) { set_dnd(account, state, str(), str()); }

bool is_dnd_active(int account, int caller)
{
    if (account_setting_view(account, col::extensions::dnd) != "true")
        return false;
    if (caller == 0)
        return true;
    if (check_usage_permission(caller, account, str_constant<"disturb">()))
        return false;
    const int domain = get_account_domain(account);
    if (tbl_domains.get(domain, col::domains::callclassroom) == "true" &&
        account_setting_view(account, col::extensions::euse) == "class")
        return false;
    return true;
}

void dnd_expired(int account)
{
    resource_usage_scope scope("DND expired");
    set_dnd_on_off(account, str_constant<"false">());
}

void restore_dnd_timer(int account)
{
    const str expiry = get_account_setting(account, col::extensions::dnd_expiry);
    if (expiry.is_empty())
        return;
    const int64_t remaining = int64_t(parse_seconds_ms(expiry).seconds()) - int64_t(time_ms::now().seconds());
    if (remaining <= 0) {
        dnd_expired(account);
        return;
    }
    arm_dnd_timer(account, remaining, expiry);
}

str dnd_timer_statistics()
{
    return format("{\"dnd_timeouts\":%d}", format_arg_int(int(dnd_timers().size())));
}

bool is_dnd_timer_armed(int account)
{
    auto found = dnd_timers().find(account);
    return found != dnd_timers().end() && found->second.timer.is_armed();
}

void clear_dnd_timers() { dnd_timers().clear(); }

bool has_extension_legs(int account)
{
    return account != 0 && is_extension(account) && tbl_legs.find_first(col::legs::ext, decimal_key(account)) > 0;
}
