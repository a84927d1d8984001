// Requests the system sends to a registered phone or a subscriber: instant
// messages and NOTIFY. They travel along the route set the registrar learnt
// (the Path values with the registered Contact last) and leave through the
// connection the registration came in on. SIP timer thread, srv_run_mutex
// held.
#include <cmath>

#include "core/format.h"
#include "core/log.h"
#include "core/random.h"
#include "core/text_util.h"
#include "server/settings.h"
#include "sip/cseq_table.h"
#include "sip/registration_intake.h"
#include "sip/text_helpers.h"
#include "sip/transaction.h"
#include "system/settings_table.h"

namespace {

// The sending side fills the placeholders with the address, transport and
// port of the socket it really uses.
name_addr placeholder_contact()
{
    sip_uri uri(str("sip"), str(), str("{x-pre-adr}"), str("{x-pre-port}"));
    uri.set_param(str("transport"), str("{x-pre-trans}"));
    return name_addr(uri);
}

bool is_multipart_mixed(const str& content_type)
{
    return content_type.field(0, ';').trim(" \t").to_lower() == "multipart/mixed";
}

}  // namespace

void srv_registration::send_message(const str& method, const str& from_text, const str& to_text,
                                    const str& message_call_id, const str& content_type, const str& body,
                                    const std::map<str, str>& extra_headers)
{
    name_addr sender(from_text);
    if (sender.get_tag().is_empty())
        sender.set_tag(str(int64_t(random_u32()), 0));
    sip_message request = sip_message::make_request(method, sender, name_addr(to_text), message_call_id, method);
    // The values come from what phones sent (a Subject); a name that is no
    // token or a value with a line end would smuggle headers in.
    for (const auto& [name, value] : extra_headers) {
        if (name.is_empty() || !is_token(name) || value.contains_char('\r') || value.contains_char('\n')) {
            PBX_LOG_DOMAIN(fac_sip, 5, domain, "Message header %s dropped: not a header line",
                           format_arg_str(name));
            continue;
        }
        request.set_header(name, value);
    }
    request.contact.push_back(placeholder_contact());
    if (!content_type.is_empty() || !body.is_empty())
        request.bodies.push_back(sip_body(body, content_type));
    send_request(request);
}

void srv_registration::send_notify(const str& event, const str& content_type, const str& body)
{
    const bool subscription = !event_package.is_empty();
    str notify_call_id = call_id;
    if (subscription) {
        add_cseq_entry(call_id, to.get_tag(), false);
    } else {
        notify_call_id = random_id(10) + "@pbx";
    }
    sip_message notify = sip_message::make_request(str("NOTIFY"), to, from, notify_call_id, str("NOTIFY"));
    notify.contact.push_back(placeholder_contact());
    notify.add_header(str("Event"), event);
    if (!content_type.is_empty() || !body.is_empty())
        notify.bodies.push_back(sip_body(body, content_type));
    if (is_multipart_mixed(content_type))
        notify.add_header(str("MIME-Version"), str("1.0"));

    // What is left of the subscription, less the grace the registrar adds
    // to every expiry; a NOTIFY of another package, or of a registration,
    // ends nothing it could name and leaves the dialog.
    str state("terminated;reason=noresource");
    if (subscription && event.equals_nocase(event_package) && expiry_timer.is_armed()) {
        const int64_t left = int64_t(std::llround(double(expiry_timer.ms_left()) / 1000.0)) -
                             srv_read_registry(setting::reg_grace).to_int();
        if (left >= 1)
            state = str("active;expires=") + str(left, 0);
    }
    if (state.field(0, ';') == "terminated")
        notify.to.set_tag(str());
    notify.add_header(str("Subscription-State"), state);
    notify.cseq = uint32_t(notify_cseq);
    notify_cseq++;
    send_request(notify);
}

void srv_registration::send_request(sip_message& request)
{
    if (routes.empty()) {
        PBX_LOG_DOMAIN(fac_sip, 5, domain, "Empty Route set, not sending NOTIFY");
        return;
    }
    // RFC 3261 12.2.1.1: loose routing when the first hop says "lr",
    // strict routing otherwise.
    request.route = routes;
    if (routes.front().get_uri().has_param(str("lr"))) {
        request.request_uri = routes.back().get_uri();
        request.route.pop_back();
    } else {
        request.request_uri = routes.front().get_uri();
        request.route.erase(request.route.begin());
        request.strict_route = true;
    }
    if (flow) {
        request.outbound_proxy = str("sip:") + source.to_string() + ";transport=" + transport.name();
        PBX_LOG_DOMAIN(fac_sip, 9, domain, "Using outbound proxy %s because of flow-label",
                       format_arg_str(request.outbound_proxy));
    }
    request.connection = connection;
    request.credentials.clear();
    for (const auto& pair : credentials)
        if (pair.first == login_user)
            request.credentials.push_back(pair);
    request.domain = domain;
    send_packet(request);
}
