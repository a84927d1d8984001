#include "pbx/notify/welcome_notices.h"

#include <map>
#include <vector>

#include "core/clock.h"
#include "core/format.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/time_text.h"
#include "crypto/hash.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/help_links.h"
#include "pbx/account/account_mail.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/accounts.h"
#include "pbx/leg/leg_helpers.h"
#include "pbx/locale/locale.h"
#include "pbx/notify/template_notices.h"
#include "pbx/number/number_formats.h"
#include "pbx/account/permissions.h"
#include "pbx/account/web_host.h"
#include "system/random_ids.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "pbx/account/app_tokens.h"
#include "pbx/directory/speed_dials.h"

namespace {

// How long a temporary password of the welcome mail logs in.
constexpr int64_t temporary_password_seconds = 604800;

using key_map = std::map<str, str>;

key_map account_name_keys(int account)
{
    key_map keys;
    keys[str("extension")] = get_account_name(account);
    keys[str("name")] = format_display_name(account);
    keys[str("domain")] = get_domain_name(get_account_domain(account));
    keys[str("help")] = ctrl_read_registry(setting::app_doc);
    return keys;
}

// The QR text for the app: a token form or the address form.
str qr_text(int account, int domain, const str& link)
{
    const str setting_value = ctrl_read_registry(setting::email_qrcode);
    const int64_t seconds = setting_value.to_int64();
    if (setting_value.is_integer() && seconds != 0) {
        const str token = create_app_token(account, seconds);
        const bool plain = link.left(7) == "http://";
        return format("{%j:%j,\"t\":%j}", format_arg_str(str(plain ? "h" : "s")),
                      format_arg_str(link.substr_from(plain ? 7 : 8)), format_arg_str(token));
    }
    str app_pass = get_account_setting(account, "app_pass");
    if (app_pass.is_empty()) {
        app_pass = random_token();
        set_account_setting(account, str("app_pass"), app_pass);
    }
    const str user = format("%s@%s", format_arg_str(get_account_name(account)),
                            format_arg_str(get_domain_name(domain)));
    return format("{\"url\":%j,\"user\":%j,\"pass\":%j}", format_arg_str(link), format_arg_str(user),
                  format_arg_str(md5_hex(app_pass)));
}

}  // namespace

bool is_did_alias(const str& alias)
{
    return alias.left(1) == "+" || alias.length() > 5;
}

void send_welcome_email(int account)
{
    const str address = get_account_setting(account, "email_address");
    if (address.is_empty())
        return;
    const int domain = get_account_domain(account);
    const str lang = get_web_language(account);
    key_map keys = account_name_keys(account);
    str dids;
    for (const int row : tbl_user_alias.find_all(col::user_alias::user, decimal_key(account))) {
        const str alias = tbl_user_alias.get(row, col::user_alias::name);
        if (!is_did_alias(alias))
            continue;
        if (!dids.is_empty())
            dids.append_char(' ');
        dids.append(format_number_for_display(domain, alias));
    }
    keys[str("company")] = tbl_domains.get(domain, col::domains::display);
    keys[str("email_address")] = address;
    keys[str("position")] = get_account_setting(account, "position");
    keys[str("department")] = tbl_users.get(account, col::users::department);
    keys[str("building")] = tbl_users.get(account, col::users::building);
    keys[str("mailbox")] = tbl_domains.get(domain, col::domains::mailbox_call) == "false"
                               ? tbl_domains.get(domain, col::domains::code_govm)
                               : get_account_name(account);
    keys[str("pin")] = get_account_setting(account, "mb_pin");
    keys[str("hasdid")] = str(dids.is_empty() ? "false" : "true");
    keys[str("did")] = dids;
    const str link = get_web_base_url(domain);
    keys[str("link")] = link;
    keys[str("useapp")] = str(link.left(8) == "https://" ? "true" : "false");
    keys[str("applink1")] = ctrl_read_registry(setting::app_store_link);
    keys[str("applink2")] = ctrl_read_registry(setting::app_store_link2);
    for (const char* topic : {"getting_start_link", "pbx_uguide_link", "pw_pin_change_link"})
        keys[str(topic)] = get_help_link(str(topic), lang, false);
    const str qrcode = ctrl_read_registry(setting::email_qrcode);
    keys[str("qrcode")] = str(qrcode == "false" ? "false" : "true");
    const str show = ctrl_read_registry(setting::email_password);
    keys[str("showpass")] = show.is_empty() ? str("false") : show;
    if (show == "temp") {
        // A secret from the secure source; it reaches the mail and the
        // account's recovery setting only, never a log line.
        const str password = random_token();
        const time_ms expiry(time_ms::now().value + uint64_t(temporary_password_seconds) * 1000);
        set_account_setting(account, str("web_recover"),
                            format("%s %s reset", format_arg_str(password), format_arg_str(format_seconds_ms(expiry))));
        keys[str("password")] = password;
    } else if (show == "true") {
        keys[str("password")] = get_account_setting(account, "web_pass");
    }
    email_header_list headers;
    str subject;
    const str body = render_notice_template(str("email_welcome.htm"), str("email_welcome.htm"), domain, 0, keys, lang,
                                            headers, subject);
    send_sms_copies(account, headers, str());
    std::vector<email_attachment> attachments;
    if (qrcode != "false" && has_permission(account, str("app")))
        attachments.push_back({hooks::qr_code(qr_text(account, domain, link), 128), str("cid:code.png"),
                               str("image/png")});
    send_notice_to_user(account, body, headers, subject, attachments);
}

bool send_two_step_code(int account, const str& code, const str& method)
{
    const int domain = get_account_domain(account);
    const str name = get_account_name(account);
    key_map keys = account_name_keys(account);
    keys[str("secret")] = code;
    email_header_list headers;
    str subject;
    const str body = render_notice_template(str("email_twofactor.htm"), str("email_twofactor.htm"), domain, 0, keys,
                                            get_web_language(account), headers, subject);
    if (method == "sms") {
        str sender = normalize_dialed_number(domain, tbl_domains.get(domain, col::domains::sms_ani));
        if (sender.is_empty())
            sender = national_to_global(ctrl_read_registry(setting::ccdef), str(),
                                        strip_dial_punctuation(ctrl_read_registry(setting::sms_default_ani)));
        if (sender.is_empty()) {
            PBX_LOG_DOMAIN(fac_email, 7, domain, "No SMS ANI available for two-step authentication to user %s",
                           format_arg_str(name));
            return false;
        }
        bool sent = false;
        const str id(account, 0);
        for (const email_header& header : headers) {
            if (!header.name.equals("sms") || header.value.is_empty())
                continue;
            for (int row = tbl_cells.first_match(col::cells::user, id); row > 0;
                 row = tbl_cells.next_match(row, col::cells::user)) {
                hooks::sms_text(domain, sender, tbl_cells.get(row, col::cells::number), header.value);
                sent = true;
            }
            if (sent)
                PBX_LOG_DOMAIN(fac_email, 8, domain, "Sent two-step authentication SMS to user %s", format_arg_str(name));
            else
                PBX_LOG_DOMAIN(fac_email, 5, domain, "No SMS number available for two-step authentication to user %s",
                               format_arg_str(name));
        }
        return sent;
    }
    if (method == "email") {
        if (account_setting_view(account, "email_address").is_empty()) {
            PBX_LOG_DOMAIN(fac_email, 7, domain, "No email address for two-step authentication to user %s",
                           format_arg_str(name));
            return false;
        }
        return send_notice_to_user(account, body, headers, subject, {});
    }
    return false;
}
