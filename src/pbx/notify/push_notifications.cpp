#include "pbx/notify/push_notifications.h"

#include "core/format.h"
#include "net/http_client.h"
#include "net/http_message.h"
#include "server/app_wakeup.h"
#include "system/registry.h"
#include "system/settings_table.h"

str push_notification_url()
{
    const str url = ctrl_read_registry(setting::push_url);
    if (!url.is_empty())
        return url;
    str scheme, host, path;
    split_url(str(default_push_url), scheme, host, path);
    return format("%s://%s/fcm", format_arg_str(scheme), format_arg_str(host));
}

str push_notification_request_body(const str& token, const str& body, const str& chat_destination,
                                   const str& title)
{
    const str notification = format(
        "{\"notification\":{\"title\":%j,\"body\":%j,\"tag\":\"tarvu\"},\"data\":{\"message\":{\"action\":\"chat\","
        "\"chatdest\":%j}},\"to\":%j}",
        format_arg_str(title), format_arg_str(body), format_arg_str(chat_destination), format_arg_str(token));
    // The relay takes the document as a string, not as a nested object.
    return format("{\"code\":%j,\"message\":%j}", format_arg_str(push_installation_code()),
                  format_arg_str(notification));
}

void push_request_done(const str&, const str&, const str&, int, const str&, const http_headers&)
{
}

void send_push_notification(const str& token, const str& body, const str& chat_destination, const str& title)
{
    if (token.is_empty())
        return;
    str scheme, host, path;
    split_url(push_notification_url(), scheme, host, path);
    http_headers headers;
    headers.add(str("Content-Type"), str("application/json"));
    // The body holds the token: it stays out of the HTTP client's log.
    http_client_request_full(0, str(), scheme, host, path, str("POST"),
                             push_notification_request_body(token, body, chat_destination, title), headers,
                             push_request_done, 15000, 15000, 10, true, false, str());
}
