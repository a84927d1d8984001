#include "pbx/notify/template_notices.h"

#include "core/format.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/text_util.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/web_files.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/leg/leg_helpers.h"
#include "pbx/number/number_formats.h"
#include "net/mail/email_address.h"
#include "pbx/mail/email_templates.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "pbx/directory/speed_dials.h"

bool delivery_mode_email(const str& mode)
{
    return mode != "false" && mode != "sms";
}

bool delivery_mode_sms(const str& mode)
{
    return mode != "false" && mode != "email";
}

str render_notice_template(const str& file_name, const str& expand_name, int domain, int account,
                           std::map<str, str>& keys, const str& lang, email_header_list& headers, str& subject)
{
    add_email_source_params(keys, domain);
    keys[str("narrow")] = str("true");
    keys[str("lang")] = lang;
    str date;
    const str text = get_file(file_name, date, domain, account);
    const str body = expand_email_template(text, domain, keys, expand_name, headers);
    subject = get_html_title(body);
    return body;
}

bool send_notice_to_user(int account, const str& body, email_header_list& headers, const str& subject,
                         const std::vector<email_attachment>& attachments)
{
    set_email_header(str("Content-Type"), str("text/html"), headers, true);
    set_email_header(str("Subject"), subject, headers, false);
    return send_email_to_user(account, body, headers, attachments);
}

void send_sms_copies(int account, email_header_list& headers, const str& link)
{
    if (is_extension(account) && account_setting_view(account, "sms_enabled") == "false")
        return;
    const int domain = get_account_domain(account);
    const str sender = get_sms_sender_number(domain, 0);
    if (sender.is_empty())
        return;
    const str id(account, 0);
    for (size_t i = 0; i < headers.size();) {
        if (!headers[i].name.equals("sms") || headers[i].value.is_empty()) {
            i++;
            continue;
        }
        for (int row = tbl_cells.first_match(col::cells::user, id); row > 0;
             row = tbl_cells.next_match(row, col::cells::user)) {
            const str number = tbl_cells.get(row, col::cells::number);
            if (link.is_empty())
                hooks::sms_text(domain, sender, number, headers[i].value);
            else
                hooks::sms_wav(domain, sender, number, headers[i].value, link);
        }
        headers.erase(headers.begin() + long(i));
    }
}

str get_sms_sender_number(int domain, int account)
{
    const str enabled = tbl_domains.get(domain, col::domains::sms_enabled);
    if (enabled == "false")
        return str();
    if (enabled != "true" && ctrl_registry_cell(setting::sms_default_enabled) != "true")
        return str();
    const str own = account > 0 ? tbl_users.get(account, col::users::sani) : str();
    if (!own.is_empty())
        return normalize_dialed_number(domain, own);
    const str domain_ani = tbl_domains.get(domain, col::domains::sms_ani);
    if (!domain_ani.is_empty())
        return normalize_dialed_number(domain, domain_ani);
    const str system_ani = ctrl_read_registry(setting::sms_default_ani);
    if (!system_ani.is_empty())
        return national_to_global(ctrl_read_registry(setting::ccdef), str(), strip_dial_punctuation(system_ani));
    return str();
}

void send_sms_to_numbers(int domain, const str& numbers, const str& text)
{
    if (numbers.is_empty())
        return;
    const str sender = get_sms_sender_number(domain, 0);
    if (sender.is_empty())
        return;
    for (const str& field : str_split(numbers, ' ')) {
        const str number = to_global_number(domain, field);
        if (!number.is_empty())
            hooks::sms_text(domain, sender, number, text);
    }
}

namespace {

// The system sender, or empty after the log line.
str text_email_sender()
{
    const str from = normalize_email_address(ctrl_read_registry(setting::email_from));
    if (from.is_empty())
        PBX_LOG(fac_email, 8, "No from address for sending text email");
    return from;
}

str prefixed_subject(const str& subject)
{
    const str name = ctrl_read_registry(setting::sys_name);
    if (name.is_empty())
        return subject;
    return format("%s: %s", format_arg_str(name), format_arg_str(subject));
}

void send_to_each(const str& addresses, const str& from, const str& body, const email_header_list& headers,
                  const std::vector<email_attachment>& attachments)
{
    for (const str& field : str_split(addresses, ';')) {
        if (field.is_empty())
            continue;
        str display, address;
        if (!parse_email_address(field, display, address))
            continue;
        send_email(0, from, format_email_address(display, address), body, headers, attachments);
    }
}

}  // namespace

void send_text_email_to_list(const str& addresses, const str& subject, const str& body, const str& content_type,
                             bool with_prefix)
{
    const str from = text_email_sender();
    if (from.is_empty())
        return;
    email_header_list headers;
    set_email_header(str("Content-Type"), content_type, headers, true);
    set_email_header(str("Subject"), with_prefix ? prefixed_subject(subject) : subject, headers, true);
    send_to_each(addresses, from, body, headers, {});
}

void send_text_email_with_attachment(const str& addresses, const str& subject, const str& body,
                                     const str& content_type, const str& data, const str& data_type,
                                     const str& file_name, email_header_list& headers)
{
    const str from = text_email_sender();
    if (from.is_empty())
        return;
    set_email_header(str("Content-Type"), content_type, headers, true);
    set_email_header(str("Subject"), prefixed_subject(subject), headers, true);
    send_to_each(addresses, from, body, headers, {{data, file_name, data_type}});
}
