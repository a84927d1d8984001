#include "server/message_commands.h"

#include "core/format.h"
#include "core/hooks.h"
#include "core/log.h"
#include "server/srv_bridge.h"
#include "system/bridge/srv_catalogue.h"
#include "net/sip/name_addr.h"
#include "core/tlv_message.h"
#include "sip/registration_intake.h"
#include "system/threads.h"

namespace {

// The account an address names: the domain by the host, the account by the
// user (the number of a "tel" URI); 0 when either is unknown.
int account_of(const str& address)
{
    const sip_uri uri = name_addr(address).get_uri();
    const int domain = hooks::domain_by_name(uri.get_host());
    return domain == 0 ? 0 : hooks::account_by_name(domain, uri.get_user_or_number());
}

}  // namespace

void send_message_request(const std::set<str>& registrations, const str& method, const str& from, const str& to,
                          const str& call_id, const str& content_type, const str& body,
                          const std::map<str, str>& extra_headers)
{
    str elements;
    for (const str& registration : registrations)
        bridge_put(elements, send_message_fields::registration, registration);
    elements.append(tlv_encode(tlv_port_number, call_id));
    bridge_put(elements, send_message_fields::from, from);
    bridge_put(elements, send_message_fields::to, to);
    bridge_put(elements, send_message_fields::method, method);
    bridge_put(elements, send_message_fields::content_type, content_type);
    bridge_put(elements, send_message_fields::body, body);
    for (const auto& [name, value] : extra_headers) {
        str pair = tlv_encode(tlv_name, name);
        pair.append(tlv_encode(tlv_value, value));
        bridge_put(elements, send_message_fields::header, pair);
    }
    nastel_post(tlv_encode(cmd_send_message, elements));
}

void soap_send_message(const str& value)
{
    srv_run_mutex.must_own("soap_send_message", 0);
    std::set<str> registrations;
    std::vector<std::pair<str, str>> headers;
    str call_id, from, to, method, content_type, body;
    str rest = value, element;
    int tag = 0;
    while (tlv_decode_next(rest, tag, element)) {
        switch (tag) {
        case send_message_fields::registration.tag: registrations.insert(element); break;
        case tlv_port_number: call_id = element; break;
        case send_message_fields::from.tag: from = element; break;
        case send_message_fields::to.tag: to = element; break;
        case send_message_fields::method.tag: method = element; break;
        case send_message_fields::content_type.tag: content_type = element; break;
        case send_message_fields::body.tag: body = element; break;
        case send_message_fields::header.tag: {
            str name, header_value, inner = element, part;
            int inner_tag = 0;
            while (tlv_decode_next(inner, inner_tag, part)) {
                if (inner_tag == tlv_name)
                    name = part;
                else if (inner_tag == tlv_value)
                    header_value = part;
            }
            headers.emplace_back(name, header_value);
            break;
        }
        default: PBX_LOG(fac_soap, 9, "Send Message: element %d ignored", format_arg_int(tag)); break;
        }
    }
    for (const str& registration : registrations) {
        auto found = reg_ins.find(registration);
        if (found == reg_ins.end()) {
            PBX_LOG(fac_general, 8, "Send Message: Did not find call-id %s", format_arg_str(registration));
            continue;
        }
        found->second.send_request(method, from, to, call_id, content_type, body, headers);
    }
}

void handle_instant_message(const str& value)
{
    str from, to, content_type, body, subject;
    str rest = value, element;
    int tag = 0;
    while (tlv_decode_next(rest, tag, element)) {
        switch (tag) {
        case call_event_fields::from.tag: from = element; break;
        case call_event_fields::to.tag: to = element; break;
        case call_event_fields::content_type.tag: content_type = element; break;
        case call_event_fields::body.tag: body = element; break;
        case call_event_fields::subject.tag: subject = element; break;
        // The sender's registration: the From already names it.
        case call_event_fields::registration.tag: break;
        default: PBX_LOG(fac_soap, 9, "Instant message: element %d ignored", format_arg_int(tag)); break;
        }
    }
    const int sender = account_of(from);
    const int receiver = account_of(to);
    if (sender == 0 || receiver == 0)
        return;
    hooks::instant_message(sender, receiver, body, content_type, subject);
}

void handle_message_response(const str& value)
{
    str call_id, rest = value, element;
    int tag = 0;
    while (tlv_decode_next(rest, tag, element)) {
        switch (tag) {
        case tlv_port_number: call_id = element; break;
        default: PBX_LOG(fac_soap, 9, "Message response: element %d ignored", format_arg_int(tag)); break;
        }
    }
    hooks::instant_message_answered(call_id);
}
