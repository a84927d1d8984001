#include "pbx/mailbox/message_waiting.h"

#include <map>

#include "core/format.h"
#include "core/log.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/http_client.h"
#include "net/http_message.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/accounts.h"
#include "pbx/account/devices.h"
#include "pbx/locale/locale.h"
#include "pbx/mailbox/message_store.h"
#include "pbx/notify/subscription_delivery.h"
#include "pbx/account/permissions.h"
#include "pbx/starcode/star_code_lamps.h"
#include "server/app_wakeup.h"
#include "sip/sip_sending.h"
#include "net/sip/uri.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "core/braced_variables.h"
#include "net/dictionary.h"

namespace {

const char* const summary_type = "application/simple-message-summary";

// The built-in relay when push_url is empty: the host of the app wake-ups,
// path "/fcm".
str builtin_relay_url()
{
    str scheme, host, path;
    split_url(str(default_push_url), scheme, host, path);
    return format("%s://%s/fcm", format_arg_str(scheme), format_arg_str(host));
}

}  // namespace

void update_mwi_state(int account)
{
    const voicemail_list counts = list_voicemails(account);
    const str state = format("%d/%d (%d/%d)", format_arg_int(counts.new_count), format_arg_int(counts.saved),
                             format_arg_int(counts.urgent_new), format_arg_int(counts.urgent_saved));
    const int domain = get_account_domain(account);
    if (state != get_account_setting(account, "vm_indicator")) {
        PBX_LOG_DOMAIN(fac_app, 5, domain, "MWI state %s on user %s changed", format_arg_str(state),
                       format_arg_str(get_account_address(account)));
        set_account_setting(account, str("vm_indicator"), state);
    } else {
        PBX_LOG_DOMAIN(fac_app, 5, domain, "Nothing changed in the MWI state %s on user %s", format_arg_str(state),
                       format_arg_str(get_account_address(account)));
    }
}

str message_summary_body(int account)
{
    const str indicator = get_account_setting(account, "vm_indicator");
    const int domain = get_account_domain(account);
    const bool waiting = indicator.field(0, '/').to_int() != 0;
    const sip_uri uri(str("sip"), tbl_domains.get(domain, col::domains::mb_prefix) + get_account_name(account),
                      get_domain_name(domain), str());
    str body = format("Messages-Waiting: %s\r\nMessage-Account: %s\r\n", format_arg_cstr(waiting ? "yes" : "no"),
                      format_arg_str(uri.to_text()));
    if (!indicator.is_empty())
        body.append(format("Voice-Message: %s\r\n", format_arg_str(indicator)));
    return body;
}

void publish_mwi(int account, int registration)
{
    const str body = message_summary_body(account);
    const str event("message-summary");
    notify_event_subscribers(account, registration, event, str(summary_type), body);
    const int domain = get_account_domain(account);
    if (registration == 0) {
        const int hot_desk = find_hot_desk_user(domain, get_account_name(account));
        if (hot_desk != 0)
            notify_event_subscribers(hot_desk, 0, event, str(summary_type), body);
    }
    const int new_count = get_account_setting(account, "vm_indicator").field(0, '/').to_int();
    set_star_code_dialog_state(account, tbl_domains.get(domain, col::domains::code_govm), new_count != 0);
    resultset tokens = tbl_fcmregs.find_all(col::fcmregs::user, decimal_key(account));
    websocket_send_to_account(account, format("{\"action\":\"new-vm\",\"count\":%d}", format_arg_int(new_count)),
                              tokens);
    if (registration != 0 || !has_permission(account, str("app")))
        return;
    for (int row : tokens) {
        const str sender = get_account_name_addr(account);
        std::map<str, str> variables;
        variables[str("0")] = sender;
        const str text = expand_braced_variables(
            translate_text(str("email_voicemail"), str("fcmtext"), get_web_language(account)), variables);
        push_voicemail_notification(tbl_fcmregs.get(row, col::fcmregs::token), text, sender);
    }
}

void push_voicemail_notification(const str& token, const str& text, const str& sender)
{
    if (token.is_empty())
        return;
    str url = ctrl_read_registry(setting::push_url);
    if (url.is_empty())
        url = builtin_relay_url();
    const str notification =
        format("{\"notification\":{\"title\":%j,\"text\":%j,\"tag\":\"tarvu\"},\"data\":{\"message\":{\"action\":"
               "\"voicemail\",\"vmfrom\":%j}},\"to\":%j}",
               format_arg_str(sender), format_arg_str(text), format_arg_str(sender), format_arg_str(token));
    const str body =
        format("{\"code\":%j,\"message\":%j}", format_arg_str(push_installation_code()), format_arg_str(notification));
    str scheme, host, path;
    split_url(url, scheme, host, path);
    http_headers headers;
    headers.add(str("Content-Type"), str("application/json"));
    // The body holds the token: it stays out of the HTTP client's log.
    http_client_request_full(0, str(), scheme, host, path, str("POST"), body, headers, ignore_http_answer, 15000,
                             15000, 10, true, false, str());
}

void ignore_http_answer(const str&, const str&, const str&, int, const str&, const http_headers&)
{
}
