// The notices that tell one user or tenant about a call or message that
// concerns them (declared in pbx/call/call_emails.h and
// pbx/mailbox/mailbox_notices.h). Each follows the template procedure of
// template_notices.h with its own template, keys, mode and recipient.
// Control half, ctrl_run_mutex held.
#include <map>

#include "core/format.h"
#include "core/log.h"
#include "db/decimal_key.h"
#include "db/large_table.h"
#include "db/schema.h"
#include "net/mail/email_address.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/account_mail.h"
#include "pbx/account/accounts.h"
#include "pbx/acd/acd_call.h"
#include "pbx/call/call_emails.h"
#include "pbx/call/call_rows.h"
#include "pbx/locale/display_text.h"
#include "pbx/locale/locale.h"
#include "pbx/mailbox/mailbox_notices.h"
#include "pbx/notify/template_notices.h"
#include "pbx/locale/timezones.h"
#include "pbx/account/web_host.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "net/connection/browser_clients.h"
#include "pbx/mailbox/missed_calls.h"

namespace {

// How far back the missed-call count of the browser frame looks.
constexpr int64_t missed_calls_span = 86400;

using key_map = std::map<str, str>;

// Renders the template for the account and sends what the mode asks for;
// false when the mode asked for a mail and none reached the queue.
bool notify_account(int account, const char* template_name, key_map keys, const str& lang, const str& mode)
{
    const int domain = get_account_domain(account);
    email_header_list headers;
    str subject;
    const str body =
        render_notice_template(str(template_name), str(template_name), domain, 0, keys, lang, headers, subject);
    if (delivery_mode_sms(mode))
        send_sms_copies(account, headers, str());
    if (delivery_mode_email(mode))
        return send_notice_to_user(account, body, headers, subject, {});
    return true;
}

// "extension", "name", "help", "num".
key_map account_keys(int account, const str& number)
{
    key_map keys;
    keys[str("extension")] = get_account_name(account);
    keys[str("name")] = format_display_name(account);
    keys[str("help")] = ctrl_read_registry(setting::app_doc);
    keys[str("num")] = number;
    return keys;
}

// Whether the call is missed by the account and its record of it is still
// to come: a leg of the account rings in the call (its record, written when
// the leg ends, says missed) and no record of the call counts for it yet.
// The notice's count then takes the call in already.
bool missed_record_to_come(int account, int call)
{
    if (!is_missed_account(call, account))
        return false;
    const str text(account, 0);
    bool ringing = false;
    for (int leg : tbl_legs.find_all(col::legs::ref, decimal_key(call)))
        ringing = ringing || tbl_legs.cell(leg, col::legs::ext) == text;
    if (!ringing)
        return false;
    str primary = tbl_cobjs.get(call, col::cobjs::cdrid);
    if (primary.is_empty())
        primary = tbl_cobjs.get(call, col::cobjs::id);
    for (int row : tbl_cdre.find_all_2col(col::cdre::cid, primary, col::cdre::u, text))
        if (tbl_cdre.get(row, col::cdre::ct) == "m" && tbl_cdre.get(row, col::cdre::rd).is_empty() &&
            tbl_cdre.get(row, col::cdre::dl).is_empty())
            return false;
    return true;
}

}  // namespace

void send_missed_calls_notice(int account, int call)
{
    const int domain = get_account_domain(account);
    if (has_websocket_for_account(account)) {
        const int count = count_missed_calls(account, domain, missed_calls_span) +
                          (missed_record_to_come(account, call) ? 1 : 0);
        websocket_send_to_account(account,
                                  format("{\"action\":\"missed-calls\",\"count\":%d}", format_arg_int(count)));
    }
    str address, mode, zone, lang;
    if (is_hunt(account)) {
        const int hunt = tbl_users.get(account, col::users::id).to_int();
        address = tbl_hunts.get(hunt, col::hunts::email);
        mode = str("email");
        zone = get_domain_timezone(domain);
        lang = get_domain_web_language(domain);
    } else if (is_extension(account)) {
        address = get_account_setting(account, "email_address");
        mode = get_account_setting(account, "email_missed");
        zone = get_account_timezone(account);
        lang = get_web_language(account);
    }
    if (mode == "false" || (address.is_empty() && mode == "email"))
        return;
    const str from = tbl_cobjs.get(call, col::cobjs::from);
    key_map keys;
    keys[str("from")] = format_party_text(from, domain, str());
    keys[str("to")] = format_party_text(tbl_cobjs.get(call, col::cobjs::to), domain, str());
    keys[str("dest")] = get_name_addr_user(from);
    const str start = tbl_cobjs.get(call, col::cobjs::ss);
    if (!start.is_empty())
        keys[str("start")] = format_time_for_domain(domain, start, zone, true, false);
    keys[str("user")] = str(account, 0);
    keys[str("ext")] = get_account_name(account);
    notify_account(account, "email_missed.htm", keys, lang, mode);
}

void send_sms_notification_email(int recipient, int receiving_account, const str& from, const str& to,
                                 const str& message)
{
    if (is_acd(recipient)) {
        const resultset managers = acd_managers(recipient);
        if (managers.is_empty()) {
            PBX_LOG_DOMAIN(fac_app, 5, get_account_domain(recipient),
                           "Agent group %s has no managers for missed message notitfication",
                           format_arg_str(get_account_name(recipient)));
            return;
        }
        for (const int manager : managers)
            send_sms_notification_email(manager, receiving_account, from, to, message);
        return;
    }
    if (!is_extension(recipient)) {
        PBX_LOG(fac_email, 4, "Cannot send SMS email to %s", format_arg_str(get_account_name(recipient)));
        return;
    }
    const str address = get_account_setting(recipient, "email_address");
    const str mode = get_account_setting(recipient, "email_missed");
    if (mode == "false" || (address.is_empty() && mode == "email"))
        return;
    key_map keys;
    keys[str("from")] = from;
    keys[str("to")] = to;
    keys[str("message")] = message;
    const str display = format_display_name(receiving_account);
    const str name = get_account_name(receiving_account);
    keys[str("account")] =
        display.is_empty() ? name : format("%s (%s)", format_arg_str(display), format_arg_str(name));
    notify_account(recipient, "email_sms.htm", keys, get_web_language(recipient), mode);
}

void send_mailbox_full_email(int account, int count)
{
    const str mode = get_account_setting(account, "email_mb_full");
    if (account_setting_view(account, "email_address").is_empty() || mode == "false")
        return;
    notify_account(account, "email_mb_full.htm", account_keys(account, str(count, 0)), get_web_language(account),
                   mode);
    if (delivery_mode_email(mode))
        PBX_LOG_DOMAIN(fac_email, 8, get_account_domain(account), "Sent mailbox full email for extension %s",
                       format_arg_str(get_account_name(account)));
}

void send_extension_blacklist_call_email(int account, const str& caller_number)
{
    if (account_setting_view(account, "email_address").is_empty() ||
        account_setting_view(account, "email_black_call") != "true")
        return;
    notify_account(account, "email_black_call.htm", account_keys(account, caller_number), get_web_language(account),
                   str());
    PBX_LOG_DOMAIN(fac_email, 8, get_account_domain(account),
                   "Sent call dropped due to blacklisted number email for extension %s",
                   format_arg_str(get_account_name(account)));
}

void send_blacklist_call_email(int, const str& caller_number, int domain)
{
    const str address = tbl_domains.get(domain, col::domains::email_cdr);
    if (address.is_empty() || tbl_domains.get(domain, col::domains::email_dom_black_call) == "false")
        return;
    key_map keys;
    keys[str("help")] = ctrl_read_registry(setting::app_doc);
    keys[str("num")] = caller_number;
    email_header_list headers;
    str subject;
    const str body = render_notice_template(str("email_dom_black_call.htm"), str("email_dom_black_call.htm"), domain,
                                            0, keys, get_domain_web_language(domain), headers, subject);
    set_email_header(str("Content-Type"), str("text/html"), headers, true);
    set_email_header(str("Subject"), subject, headers, false);
    // The column is the domain's list of notification addresses, as its
    // call-record reports read it: each address gets the notice.
    for_each_recipient(address, [&](const str& recipient) { send_email_to_address(domain, recipient, body, headers, {}); });
    PBX_LOG_DOMAIN(fac_email, 8, domain, "Sent call dropped due to blacklisted number email for domain %s",
                   format_arg_str(get_domain_name(domain)));
}

bool send_password_reset_email(int account, const str& password)
{
    if (account_setting_view(account, "email_address").is_empty())
        return false;
    const int domain = get_account_domain(account);
    key_map keys = account_keys(account, str());
    keys.erase(str("num"));
    keys[str("domain")] = get_domain_name(domain);
    // The new password goes into the mail only, never into a log line.
    keys[str("password")] = password;
    keys[str("link")] = get_web_base_url(domain);
    keys[str("minutes")] = str(ctrl_read_registry(setting::recovery_duration).to_int64() / 60, 0);
    // Only a mail in the queue tells the user the reset was made: without a
    // source address, say, nothing is stored and the page says so.
    return notify_account(account, "email_pwreset.htm", keys, get_web_language(account), str());
}
