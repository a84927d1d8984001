#include "pbx/registrar/registrar_contacts.h"

#include <set>

#include "core/format.h"
#include "core/log.h"
#include "core/str_constant.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_phones.h"
#include "pbx/account/accounts.h"
#include "pbx/acd/acd.h"
#include "pbx/account/devices.h"
#include "pbx/hunt/hunt_groups.h"
#include "pbx/account/permissions.h"
#include "pbx/registrar/registrar.h"

namespace {

namespace reg = col::registrations;

bool is_push_token(const str& call_id)
{
    return !call_id.is_empty() && tbl_fcmregs.find_first(col::fcmregs::token, call_id) != 0;
}

// The still valid registrations "regidx" names for the key and event.
void add_indexed(const str& key, const str& event, time_ns now, resultset& out)
{
    const resultset index = tbl_regidx.find_all_2col(col::regidx::user, key, col::regidx::event, event);
    for (int entry : index) {
        const int row = tbl_regidx.get(entry, col::regidx::reg).to_int();
        if (row > 0 && tbl_registrations.row_exists(row) && check_registration_expiry(row, now))
            out.insert(row);
    }
}

}  // namespace

void get_account_contacts(int account, contact_lists& out)
{
    if (account <= 0)
        return;
    const time_ns now = monotonic_now();
    const int desk = get_hot_desk_account(account);
    // The phones of the desk the account sits at (itself when none) that are
    // no browser, and the account's own browser clients. An account at no
    // other desk has both among the same rows, walked once.
    std::set<str> browser_call_ids;
    const auto add_browser = [&](int row) {
        out.registrations.insert(row);
        const str call_id = tbl_registrations.get(row, reg::callid);
        browser_call_ids.insert(call_id);
        if (is_push_token(call_id))
            out.push_registrations.insert(row);
    };
    const resultset phones = tbl_registrations.find_all_2col(reg::tuser, decimal_key(desk), reg::event, str());
    for (int row : phones) {
        if (!check_registration_expiry(row, now))
            continue;
        if (!is_webrtc_contact(tbl_registrations.get(row, reg::contact)))
            out.registrations.insert(row);
        else if (desk == account)
            add_browser(row);
    }
    if (desk != account) {
        const resultset own = tbl_registrations.find_all_2col(reg::tuser, decimal_key(account), reg::event, str());
        for (int row : own)
            if (check_registration_expiry(row, now) && is_webrtc_contact(tbl_registrations.get(row, reg::contact)))
                add_browser(row);
    }
    if (is_extension(account) && account_setting_view(account, col::extensions::euse) == "teams")
        out.teams_accounts.insert(account);
    const resultset tokens = tbl_fcmregs.find_all(col::fcmregs::user, decimal_key(account));
    for (int row : tokens) {
        const str token = tbl_fcmregs.get(row, col::fcmregs::token);
        if (browser_call_ids.count(token)) {
            PBX_LOG_DOMAIN(fac_app, 8, get_account_domain(account), "Skipping token %s for %s", format_arg_str(token),
                           format_arg_str(get_account_name(account)));
            continue;
        }
        out.push_tokens.insert(row);
    }
}

void get_event_registrations(int account, const str& event, contact_lists& out)
{
    if (account <= 0)
        return;
    const time_ns now = monotonic_now();
    const str key(account, 0);
    const str& column = event == "message-summary" ? reg::fuser : reg::tuser;
    const resultset rows = tbl_registrations.find_all_2col(column, key, reg::event, event);
    for (int row : rows) {
        if (!check_registration_expiry(row, now))
            continue;
        out.registrations.insert(row);
        if (event.is_empty() && is_webrtc_contact(tbl_registrations.get(row, reg::contact)) &&
            is_push_token(tbl_registrations.get(row, reg::callid)))
            out.push_registrations.insert(row);
    }
    add_indexed(key, event, now, out.registrations);
}

void get_account_subscriptions(int domain, const str& key, const str& event, contact_lists& out)
{
    const time_ns now = monotonic_now();
    const resultset rows =
        tbl_registrations.find_all_3col(reg::domain, decimal_key(domain), reg::tuser, key, reg::event, event);
    for (int row : rows)
        if (check_registration_expiry(row, now))
            out.registrations.insert(row);
    add_indexed(key, event, now, out.registrations);
}

void delete_account_subscriptions(int account)
{
    if (account <= 0)
        return;
    end_registrations_where(reg::tuser, str(account, 0), 0);
}

bool can_monitor_account(int target, int watcher)
{
    if (target <= 0 || watcher <= 0)
        return false;
    if (is_acd(target) && acd_is_agent(watcher, target))
        return true;
    if (is_hunt(target) && is_hunt_member(watcher, target))
        return true;
    return check_usage_permission(watcher, target, str_constant<"blf">()) || check_usage_permission(watcher, target, str_constant<"pickup">());
}

bool can_pickup_account(int target, int picker)
{
    if (target <= 0 || picker <= 0)
        return false;
    if (is_acd(target) && acd_is_agent(picker, target))
        return true;
    if (is_hunt(target) && is_hunt_member(picker, target))
        return true;
    return check_usage_permission(picker, target, str_constant<"pickup">());
}
