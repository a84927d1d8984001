// The status report of an extension (declared in pbx/mail/event_email.h): the
// user-state event, the "email_extstatus.htm" mail and SMS copy to the
// user, and the JSON post to `extension_status_url`. Control half,
// ctrl_run_mutex held; the post's answer is dropped.
#include <map>

#include "core/clock.h"
#include "core/format.h"
#include "core/time_text.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/http_client.h"
#include "net/http_message.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/acd/acd_call.h"
#include "pbx/attendant/arrival_rules.h"
#include "pbx/attendant/handler_offer.h"
#include "pbx/mail/event_email.h"
#include "pbx/locale/locale.h"
#include "pbx/mailbox/message_store.h"
#include "pbx/notify/template_notices.h"
#include "pbx/presence/web_presence.h"
#include "pbx/registrar/registrar_contacts.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "core/encodings.h"

namespace {

namespace reg = col::registrations;

// The settings the report shows, in the order of the JSON object.
const char* const forwarding_settings[] = {"dnd", "cfr", "cfa", "cfd", "cfb", "cfn"};

struct active_registrations {
    str table;  // HTML rows
    str json;   // objects joined by ",\r\n"
};

active_registrations list_active_registrations(const resultset& rows)
{
    active_registrations out;
    const time_ns now = monotonic_now();
    for (const int row : rows) {
        if (!tbl_registrations.get(row, reg::event).is_empty())
            continue;
        const str date = tbl_registrations.get(row, reg::date);
        int64_t remaining = 0;
        if (!date.is_empty()) {
            remaining = ns_diff_seconds(time_from_hex(date), now);
            if (remaining <= 0)
                continue;
        }
        const str address = text_to_html(tbl_registrations.get(row, reg::adr));
        const str agent = text_to_html(tbl_registrations.get(row, reg::user_agent));
        out.table.append(format("<tr><td>%s</td><td>%s</td><td>%d</td></tr>\r\n", format_arg_str(address),
                                format_arg_str(agent), format_arg_int(int(remaining))));
        if (!out.json.is_empty())
            out.json.append(str(",\r\n"));
        out.json.append(format("{ \"contact\": %j, \"address\": %j, \"ua\": %j }",
                               format_arg_str(text_to_html(tbl_registrations.get(row, reg::contact))),
                               format_arg_str(address), format_arg_str(agent)));
    }
    return out;
}

str status_json(const std::map<str, str>& keys, const str& name, const str& domain_name, const str& regtable)
{
    str out("{\r\n");
    const auto member = [&out](const char* member_name, const str& value) {
        out.append(format("%j: %j,\r\n", format_arg_str(str(member_name)), format_arg_str(value)));
    };
    const auto key = [&keys](const char* key_name) {
        const auto found = keys.find(str(key_name));
        return found == keys.end() ? str() : found->second;
    };
    member("action", str("extension-status"));
    member("user", name);
    member("domain", domain_name);
    static const char* const ordered[] = {"dnd",        "cfr",         "cfa",         "cfd",
                                          "cfb",        "cfn",         "mb_timeout",  "cfn_timeout",
                                          "call_redial", "call_return", "registrations", "messages"};
    for (const char* k : ordered)
        member(k, key(k));
    member("user", key("user"));
    member("lang", key("lang"));
    out.append(format("\"regtable\": [ %s ]\r\n}\r\n", format_arg_str(regtable)));
    return out;
}

}  // namespace

void ignore_status_post_response(const str&, const str&, const str&, int, const str&, const http_headers&) {}

void send_extension_status(int account, bool send_email, bool force)
{
    const int domain = get_account_domain(account);
    post_user_state_event(account, domain);
    const str mode = get_account_setting(account, "email_status");
    const bool sms_wanted = delivery_mode_sms(mode);
    const bool email_wanted = send_email && !account_setting_view(account, "email_address").is_empty() &&
                              (mode != "false" || force);
    const str url = ctrl_read_registry(setting::extension_status_url);
    if (url.is_empty() && !email_wanted && !sms_wanted)
        return;

    std::map<str, str> keys;
    const str name = get_account_name(account);
    keys[str("name")] = name;
    for (const char* setting_name : forwarding_settings)
        keys[str(setting_name)] = get_account_setting(account, str(setting_name));
    static const char* const others[] = {"block_cid", "call_redial", "call_return"};
    for (const char* setting_name : others)
        keys[str(setting_name)] = get_account_setting(account, str(setting_name));
    keys[str("login")] = str(acd_agent_logged_in_any(account) ? "true" : "false");
    keys[str("mb_timeout")] = has_voice_mailbox(account) ? str(get_mailbox_timeout(account), 0) : str();
    keys[str("cfn_timeout")] = str(get_cfn_timeout(account), 0);
    contact_lists contacts;
    get_account_contacts(account, contacts);
    keys[str("registrations")] = str(int64_t(contacts.registrations.size()), 0);
    const voicemail_list voicemails = list_voicemails(account);
    keys[str("messages")] =
        format("%d/%d", format_arg_int(voicemails.new_count), format_arg_int(voicemails.saved));
    keys[str("user")] = str(account, 0);
    const active_registrations active = list_active_registrations(contacts.registrations);
    keys[str("regtable")] = active.table;
    const str lang = get_web_language(account);
    keys[str("lang")] = lang;

    if (email_wanted || sms_wanted) {
        std::map<str, str> template_keys = keys;
        email_header_list headers;
        str subject;
        const str body = render_notice_template(str("email_extstatus.htm"), str("email_extstatus.htm"), domain, 0,
                                                template_keys, lang, headers, subject);
        if (sms_wanted)
            send_sms_copies(account, headers, str());
        if (email_wanted)
            send_notice_to_user(account, body, headers, subject, {});
    }
    if (url.is_empty())
        return;
    const str body = status_json(keys, name, get_domain_name(domain), active.json);
    str scheme, host, path;
    split_url(url, scheme, host, path);
    http_headers headers;
    headers.add(str("Content-Type"), str("application/json"));
    http_client_request(domain, str(), scheme, host, path, str("POST"), body, headers, ignore_status_post_response, 3);
}
