#include "pbx/account/account_phones.h"

#include "core/format.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/time_text.h"
#include "db/resultset.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_macs.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/devices.h"
#include "pbx/notify/subscription_delivery.h"
#include "pbx/registrar/registrar_contacts.h"
#include "pbx/registrar/registration_seams.h"
#include "server/registration_events.h"

namespace {

int64_t read_int64(const str& text)
{
    const char* p = text.data();
    const int n = text.length();
    int64_t value = 0;
    for (int i = 0; i < n && p[i] >= '0' && p[i] <= '9'; ++i) {
        if (value > (INT64_MAX - 9) / 10)
            return INT64_MAX / 2;
        value = value * 10 + (p[i] - '0');
    }
    return value;
}

}  // namespace

int64_t update_registered_time_at(int account, time_ns now)
{
    if (!is_extension(account))
        return 0;
    const int ext = tbl_users.get(account, col::users::id).to_int();
    int64_t total = read_int64(tbl_extensions.get(ext, "total_reg"));
    bool any = false;
    for (int row : tbl_registrations.find_all_2col("fuser", decimal_key(account), "event", str())) {
        any = true;
        const time_ns start = time_from_hex(tbl_registrations.get(row, "start"));
        if (start.value == 0)
            continue;
        // A start ahead of now (a clock step, a damaged cell) adds nothing
        // and must not take seconds away from the total.
        if (start.value > now.value)
            continue;
        const int64_t elapsed = ns_to_seconds_rounded(int64_t(now.value - start.value));
        const int64_t accounted = read_int64(tbl_registrations.get(row, "accounted"));
        if (elapsed > accounted)
            total += elapsed - accounted;
        tbl_registrations.set(row, "accounted", format("%d", format_arg_int64(elapsed)), save::later);
    }
    if (any)
        tbl_extensions.set(ext, "total_reg", format("%d", format_arg_int64(total)), save::now_and_notify);
    return total;
}

int64_t update_registered_time(int account) { return update_registered_time_at(account, monotonic_now()); }

void delete_registration(int row)
{
    if (row <= 0 || !tbl_registrations.row_exists(row))
        return;
    const int account = tbl_registrations.get(row, "fuser").to_int();
    const str event = tbl_registrations.get(row, "event");
    const int domain = tbl_registrations.get(row, "domain").to_int();
    if (event.is_empty()) {
        const str adr = tbl_registrations.get(row, "adr");
        const str contact = tbl_registrations.get(row, "contact");
        const str user_agent = tbl_registrations.get(row, "user_agent");
        notify_registration_change(account, format("Delete registration for account %s contact %s for user-agent %s",
                                                   format_arg_str(get_account_name(account)), format_arg_str(adr),
                                                   format_arg_str(user_agent)));
        update_last_call_time(account);
        resultset others = tbl_registrations.find_all_2col("tuser", decimal_key(account), "event", str());
        int64_t count = others.size() - (others.contains(row) ? 1 : 0);
        add_registration_history(account, time_ms::now(), false, user_agent, adr, contact, int(count));
        count_registration_removal(domain, account);
        update_registered_time(account);
    }
    tbl_regidx.delete_where("reg", decimal_key(row));
    tbl_registrations.delete_row(row);
}

void delete_registrations_where(const str& column, const str& value)
{
    // The set is taken first: each removal changes the index being walked.
    const resultset rows = tbl_registrations.find_all(column, value);
    for (int row : rows)
        delete_registration(row);
}

void end_registration(int row, int leaving_account)
{
    if (row <= 0 || !tbl_registrations.row_exists(row))
        return;
    const str call_id = tbl_registrations.get(row, col::registrations::callid);
    if (!call_id.is_empty()) {
        const int account = tbl_registrations.get(row, col::registrations::fuser).to_int();
        const str user = get_account_name(account);
        const bool stays = account > 0 && account != leaving_account && tbl_users.row_exists(account) &&
                           !tbl_users.get(account, col::users::disabled).equals("true");
        credential_pairs credentials;
        if (stays)
            get_account_credentials(account, user, credentials);
        if (credentials.empty())
            get_unknowable_credentials(user, credentials);
        set_srv_password(call_id, credentials);
    }
    delete_registration(row);
}

void end_registrations_where(const str& column, const str& value, int leaving_account)
{
    // The set is taken first: each removal changes the index being walked.
    const resultset rows = tbl_registrations.find_all(column, value);
    for (int row : rows)
        end_registration(row, leaving_account);
}

int count_account_legs(int account)
{
    if (account <= 0)
        return 0;
    return tbl_legs.count(col::legs::ext, decimal_key(account));
}

int count_busy_legs(int account)
{
    if (account <= 0)
        return 0;
    int busy = 0;
    // Read in place: the dialog-state calculation counts an extension's
    // legs at every change of its calls.
    for (int leg : tbl_legs.find_all(col::legs::ext, decimal_key(account))) {
        const str& state = tbl_legs.cell(leg, col::legs::state);
        if (tbl_legs.cell(leg, col::legs::inbound) == "true" || state == "connected" || state == "onhold" ||
            state == "holding")
            ++busy;
    }
    return busy;
}

account_phones_record account_phones_seen;

namespace {

// Sends each registered phone of the extension the event the check-sync
// script picks for it; with macs set, also collects the phones' MAC rows.
void notify_account_phones(int account, bool reboot, resultset* macs)
{
    const int domain = tbl_users.get(account, col::users::domain).to_int();
    if (reboot)
        PBX_LOG_DOMAIN(fac_general, 1, domain, "Reboot accounts initiated from the web interface on user id %s",
                       format_arg_str(get_account_name(account)));
    else
        PBX_LOG_DOMAIN(fac_general, 7, domain, "Resync accounts initiated from the web interface on user id %s",
                       format_arg_str(get_account_name(account)));
    contact_lists contacts;
    get_account_contacts(account, contacts);
    for (int reg : contacts.registrations) {
        const str event = hooks::script_check_sync(tbl_registrations.get(reg, "user_agent"), reboot);
        send_subscription_notify(domain, reg, event, str(), str());
        if (macs == nullptr)
            continue;
        const str un = tbl_registrations.get(reg, "un");
        // An empty "un" is a phone provisioning does not know; it must not
        // match the MAC rows that have no address either.
        if (!un.is_empty())
            macs->merge(tbl_macs.find_all(str("adr"), un));
    }
}

}  // namespace

void reboot_account_phones(int account)
{
    if (!is_extension(account))
        return;
    notify_account_phones(account, true, nullptr);
}

void resync_account_phones(int account)
{
    account_phones_seen.resyncs++;
    account_phones_seen.last_account = account;
    if (account <= 0)
        return;
    resultset seen;
    if (is_extension(account))
        notify_account_phones(account, false, &seen);
    // The phones that did not hear the request now get it when they next
    // register.
    resultset macs;
    get_account_macs(account, macs);
    for (int row : macs)
        if (!seen.contains(row))
            tbl_macs.set(row, col::macs::check_sync, str("false"), save::now_and_notify);
}

