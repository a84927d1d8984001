// Requests the system sends to a registered party or a subscriber: NOTIFY,
// MESSAGE and REFER go along the route the party registered (or subscribed)
// with, through the connection its last request used. SIP timer thread,
// srv_run_mutex held.
#include <utility>

#include "core/format.h"
#include "core/log.h"
#include "core/text_util.h"
#include "net/sip/text_helpers.h"
#include "sip/cseq_table.h"
#include "sip/registration_intake.h"
#include "sip/transaction.h"
#include "system/settings_table.h"
#include "system/srv_registry.h"

namespace {

// Filled in by the sending path from the socket it uses.
name_addr placeholder_contact()
{
    sip_uri uri(str("sip"), str(), str("{x-pre-adr}"), str("{x-pre-port}"));
    uri.set_param(str("transport"), str("{x-pre-trans}"));
    return name_addr(uri);
}

}  // namespace

void srv_registration::send_notify(const str& notify_event, const str& content_type, const str& body)
{
    str notify_call_id;
    if (!event.is_empty()) {
        notify_call_id = call_id;
        add_cseq_entry(call_id, to.get_tag(), false);
    } else {
        notify_call_id = random_id(10) + "@pbx";
    }
    sip_message notify = sip_message::make_request(str("NOTIFY"), to, from, notify_call_id, str("NOTIFY"));
    notify.contact.push_back(placeholder_contact());
    notify.add_header(str("Event"), notify_event);
    notify.bodies.push_back(sip_body(body, content_type));
    if (content_type.field(0, ';').trim(" \t").to_lower() == "multipart/mixed")
        notify.add_header(str("MIME-Version"), str("1.0"));
    str state("terminated;reason=noresource");
    if (notify_event == event && expiry_timer.is_armed()) {
        const int left = int((expiry_ms_left() + 500) / 1000) - srv_registry_cell(setting::reg_grace).to_int();
        if (left >= 1)
            state = str("active;expires=") + str(left, 0);
    } else {
        notify.to.set_tag(str());
    }
    notify.add_header(str("Subscription-State"), state);
    notify.cseq = uint32_t(notify_cseq);
    notify_cseq++;
    send_via_route(notify);
}

void srv_registration::send_request(const str& method, const str& from_text, const str& to_text,
                                    const str& request_call_id, const str& content_type, const str& body,
                                    const std::vector<std::pair<str, str>>& headers)
{
    sip_message request =
        sip_message::make_request(method, name_addr(from_text), name_addr(to_text), request_call_id, method);
    if (request.from.get_tag().is_empty())
        request.from.set_tag(str(random_int(), 0));
    // The values come from what phones sent (a Subject); a name that is no
    // token or a value with a line end would smuggle headers in.
    for (const auto& [name, value] : headers) {
        if (name.is_empty() || !is_token(name) || value.contains_char('\r') || value.contains_char('\n')) {
            PBX_LOG_DOMAIN(fac_sip, 5, log_domain, "Message header %s dropped: not a header line",
                           format_arg_str(name));
            continue;
        }
        request.set_header(name, value);
    }
    request.contact.push_back(placeholder_contact());
    if (!content_type.is_empty() || !body.is_empty())
        request.bodies.push_back(sip_body(body, content_type));
    send_via_route(request);
}

void srv_registration::send_via_route(sip_message& request)
{
    if (route.empty()) {
        PBX_LOG_DOMAIN(fac_sip, 5, log_domain, "Empty Route set, not sending NOTIFY");
        return;
    }
    if (route.front().get_uri().has_param(str("lr"))) {
        request.route.assign(route.begin(), route.end() - 1);
        request.request_uri = route.back().get_uri();
    } else {
        request.route.assign(route.begin() + 1, route.end());
        request.request_uri = route.front().get_uri();
        request.strict_route = true;
    }
    if (use_flow) {
        request.outbound_proxy = format("sip:%s;transport=%s", format_arg_str(source.to_string()),
                                        format_arg_str(transport.name()));
        PBX_LOG_DOMAIN(fac_sip, 9, log_domain, "Using outbound proxy %s because of flow-label",
                       format_arg_str(request.outbound_proxy));
    }
    request.connection = connection_id;
    request.credentials.clear();
    for (const auto& credential : credentials)
        if (credential.first == login_user)
            request.credentials.push_back(credential);
    request.domain = log_domain;
    send_packet(request);
}

void srv_registration::send_ok(const sip_message& request)
{
    sip_message response = sip_message::make_response(200, str("Ok"), request);
    response.domain = log_domain;
    send_packet(std::move(response));
}
