#include "pbx/notify/subscription_delivery.h"

#include <vector>

#include "core/format.h"
#include "core/log.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/http_client.h"
#include "net/http_message.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/attendant/do_not_disturb.h"
#include "pbx/presence/dialog_state.h"
#include "pbx/presence/web_presence.h"
#include "pbx/registrar/registrar_contacts.h"
#include "server/dialog_requests.h"
#include "net/mail/mime.h"
#include "pbx/provisioning/pnp_access.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/threads.h"

namespace {

namespace reg = col::registrations;

const char* const feature_event_type = "application/x-as-feature-event+xml";
const char* const csta_namespace = "http://www.ecma-international.org/standards/ecma-323/csta/ed3";

bool is_message_summary(const str& event)
{
    return event == "message-summary";
}

// The rows that get an event of the account when no single row is named.
resultset event_targets(int account, int domain, const str& event)
{
    contact_lists subscribed;
    get_event_registrations(account, event, subscribed);
    resultset targets = subscribed.registrations;
    if (!is_message_summary(event))
        return targets;
    contact_lists current;
    if (ctrl_registry_cell(setting::mwi_notify) == "true") {
        if (!targets.is_empty())
            return targets;
        get_account_contacts(account, current);
        return current.registrations;
    }
    get_account_contacts(account, current);
    for (int row : current.registrations) {
        if (pnp_mwi_notify_matches(domain, tbl_registrations.get(row, reg::user_agent)))
            targets.insert(row);
    }
    return targets;
}

}  // namespace

void send_subscription_notify(int domain, int registration, const str& event, const str& content_type,
                              const str& body)
{
    const str contact = tbl_registrations.get(registration, reg::contact);
    const int colon = contact.find_char(':');
    const str scheme = colon < 0 ? contact : contact.left(colon);
    if (scheme == "http" || scheme == "https") {
        http_headers headers;
        if (!content_type.is_empty())
            headers.add(str("Content-Type"), content_type);
        str url_scheme, host, path;
        split_url(contact, url_scheme, host, path);
        http_client_request(domain, str(), url_scheme, host, path, str("POST"), body, headers, web_callback, 1);
        return;
    }
    if (scheme == "soap" || scheme == "soaps")
        return;
    if (!tbl_registrations.row_exists(registration))
        return;
    const str call_id = tbl_registrations.get(registration, reg::callid);
    tbl_registrations.set(registration, reg::ct, content_type, save::later);
    tbl_registrations.set(registration, reg::body, body, save::now);
    send_notify(call_id, event, content_type, body);
}

void web_callback(const str&, const str&, const str&, int status, const str&, const http_headers&)
{
    ctrl_run_mutex.must_own("web_callback", 0);
    PBX_LOG(fac_webclient, 8, "Mailbox: Received http code %d", format_arg_int(status));
}

bool event_notify_recording = false;
std::vector<event_notify_call> event_notify_calls;

void notify_event_subscribers(int account, int registration, const str& event, const str& content_type,
                              const str& body)
{
    if (event_notify_recording)
        event_notify_calls.push_back(event_notify_call{account, registration, event, content_type, body});
    const int domain = get_account_domain(account);
    if (registration != 0) {
        send_subscription_notify(domain, registration, event, content_type, body);
        if (is_message_summary(event))
            PBX_LOG_DOMAIN(fac_app, 6, domain, "Sent MWI notification \"%s\" to user %s",
                           format_arg_str(get_account_setting(account, "vm_indicator")),
                           format_arg_str(get_account_address(account)));
        return;
    }
    const resultset targets = event_targets(account, domain, event);
    for (int row : targets) {
        send_subscription_notify(domain, row, event, content_type, body);
        if (is_message_summary(event))
            PBX_LOG_DOMAIN(fac_app, 6, domain, "Reg %d, Sent MWI notification %s to user %s", format_arg_int(row),
                           format_arg_str(get_account_setting(account, "vm_indicator")),
                           format_arg_str(get_account_address(account)));
    }
}

str do_not_disturb_event_body(const str& device, bool on)
{
    return format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                  "<DoNotDisturbEvent xmlns=\"%s\">\r\n"
                  "<device>%m</device>\r\n"
                  "<doNotDisturbOn>%m</doNotDisturbOn>\r\n"
                  "</DoNotDisturbEvent>\r\n",
                  format_arg_cstr(csta_namespace), format_arg_str(device), format_arg_str(str(on ? "true" : "false")));
}

str forwarding_event_body(const str& device, const char* type, const str& forward_to, const str* ring_count)
{
    str body = format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                      "<ForwardingEvent xmlns=\"%s\">\r\n"
                      "<device>%m</device>\r\n"
                      "<forwardingType>%m</forwardingType>\r\n"
                      "<forwardStatus>%m</forwardStatus>\r\n"
                      "<forwardTo>%m</forwardTo>\r\n",
                      format_arg_cstr(csta_namespace), format_arg_str(device), format_arg_str(str(type)),
                      format_arg_str(str(forward_to.is_empty() ? "false" : "true")), format_arg_str(forward_to));
    if (ring_count != nullptr)
        body.append(format("<ringCount>%m</ringCount>\r\n", format_arg_str(*ring_count)));
    body.append(str("</ForwardingEvent>\r\n"));
    return body;
}

void send_feature_event(int account, bool dnd, bool cfa, bool cfb, bool cfn, int registration)
{
    if (!is_extension(account))
        return;
    const str device = get_account_address(account);
    const int domain = get_account_domain(account);
    std::vector<str> bodies;
    if (dnd)
        bodies.push_back(do_not_disturb_event_body(device, is_dnd_active(account, 0)));
    if (cfa)
        bodies.push_back(forwarding_event_body(device, "forwardImmediate", get_account_setting(account, "cfa"),
                                               nullptr));
    if (cfb)
        bodies.push_back(forwarding_event_body(device, "forwardBusy", get_account_setting(account, "cfb"),
                                               nullptr));
    if (cfn) {
        str timeout = get_account_setting(account, "cfn_timeout");
        if (timeout.is_empty())
            timeout = tbl_domains.get(domain, col::domains::cfn_timeout);
        const int64_t seconds = timeout.to_int();
        const str ring_count(int64_t((seconds + 2) / 5), 0);
        bodies.push_back(forwarding_event_body(device, "forwardNoAns", get_account_setting(account, "cfn"),
                                               &ring_count));
    }
    if (bodies.size() == 1) {
        notify_event_subscribers(account, registration, str("as-feature-event"), str(feature_event_type),
                                 bodies.front());
    } else if (bodies.size() > 1) {
        const str boundary = mime_new_boundary();
        const str content_type = format("multipart/mixed;boundary=\"%s\"", format_arg_str(boundary));
        str body("This is a multi-part message in MIME format.\r\n\r\n");
        for (const str& part : bodies) {
            body.append(format("--%s\r\nContent-Type: %s\r\n\r\n", format_arg_str(boundary),
                               format_arg_cstr(feature_event_type)));
            body.append(part);
            body.append(str("\r\n"));
        }
        body.append(format("--%s--\r\n", format_arg_str(boundary)));
        notify_event_subscribers(account, registration, str("as-feature-event"), content_type, body);
    }
    send_dnd_blf(domain, account);
}
