#include "pbx/domain/change_log.h"

#include "core/format.h"
#include "core/log.h"
#include "core/time_text.h"
#include "db/large_table.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/account_create.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/accounts.h"
#include "system/random_ids.h"

namespace {

str session_value(const std::map<str, str>& session, const char* key)
{
    auto it = session.find(str(key));
    return it == session.end() ? str() : it->second;
}

// "seconds.mmm" as the log writes it; anything else reads as 0 so that a
// damaged entry is purged rather than kept for ever.
uint64_t parse_entry_time_ms(const str& text)
{
    const char* p = text.data();
    const int n = text.length();
    int i = 0;
    uint64_t seconds = 0;
    int digits = 0;
    for (; i < n && p[i] >= '0' && p[i] <= '9'; ++i, ++digits) {
        if (digits >= 12)
            return 0;
        seconds = seconds * 10 + uint64_t(p[i] - '0');
    }
    if (digits == 0)
        return 0;
    uint64_t ms = 0;
    if (i < n) {
        if (p[i] != '.')
            return 0;
        ++i;
        int ms_digits = 0;
        for (; i < n && p[i] >= '0' && p[i] <= '9'; ++i, ++ms_digits) {
            if (ms_digits >= 3)
                return 0;
            ms = ms * 10 + uint64_t(p[i] - '0');
        }
        if (i != n || ms_digits == 0)
            return 0;
        for (; ms_digits < 3; ++ms_digits)
            ms *= 10;
    }
    return seconds * 1000 + ms;
}

str account_address(int account)
{
    const int domain = tbl_users.get(account, col::users::domain).to_int();
    return get_account_name(account) + "@" + get_domain_name(domain);
}

}  // namespace

void purge_account_change_log(int account, time_ms now)
{
    const uint64_t keep_ms = account_change_keep_seconds * 1000;
    const uint64_t limit = now.value > keep_ms ? now.value - keep_ms : 0;
    const str user(account, 0);
    // Rows grow with time: the lowest row of the account is its oldest
    // entry, and the first young one ends the purge.
    for (;;) {
        int row = tbl_extlog.find_first("u", user);
        if (row <= 0)
            return;
        if (parse_entry_time_ms(tbl_extlog.get(row, "t")) >= limit)
            return;
        tbl_extlog.delete_row(row);
    }
}

void log_account_change(int account, const std::map<str, str>& session, const str& text)
{
    const time_ms now = time_ms::now();
    purge_account_change_log(account, now);
    int row = tbl_extlog.new_row(false);
    if (row <= 0)
        return;
    tbl_extlog.set(row, "u", str(account, 0), false);
    tbl_extlog.set(row, "t", format_seconds_ms(now), false);
    tbl_extlog.set(row, "a", session_value(session, "ipadr"), false);
    tbl_extlog.set(row, "w", session_value(session, "login_name"), false);
    tbl_extlog.set(row, "m", text, true);
}

bool account_password_is_strong(int account, const str& column)
{
    return account > 0 && check_password_strength(get_account_setting(account, column));
}

bool account_pin_is_strong(int account, const str& column)
{
    return account > 0 && check_pin_strength(get_account_setting(account, column));
}

void secure_extension(int account, const std::map<str, str>& session)
{
    // Only extensions carry these three credentials; another account would
    // get a log entry for writes that cannot happen.
    if (!is_extension(account))
        return;
    const bool sip_ok = account_password_is_strong(account, "password");
    const bool web_ok = account_password_is_strong(account, "web_pass");
    const bool pin_ok = account_pin_is_strong(account, "mb_pin");
    const int domain = tbl_users.get(account, col::users::domain).to_int();
    if (sip_ok && web_ok && pin_ok) {
        PBX_LOG_DOMAIN(fac_app, 5, domain, "User %s already has secure password and PIN",
                       format_arg_str(account_address(account)));
        return;
    }
    str failing;
    for (auto [ok, name] : {std::pair{sip_ok, "SIP"}, std::pair{web_ok, "HTTP"}, std::pair{pin_ok, "PIN"}}) {
        if (ok)
            continue;
        if (!failing.is_empty())
            failing = failing + " ";
        failing = failing + name;
    }
    // The entry comes first, so that it stands even when a write is refused.
    log_account_change(account, session,
                       format("Secure extension by settings passwords and PIN (%s)", format_arg_str(failing)));
    if (!sip_ok)
        set_account_setting(account, "password", random_token());
    if (!web_ok)
        set_account_setting(account, "web_pass", random_token());
    if (!pin_ok)
        set_account_setting(account, "mb_pin", random_digits());
}
