#include "server/dialog_requests.h"

#include <set>

#include "core/format.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/tlv_message.h"
#include "db/schema.h"
#include "db/table.h"
#include "media/call_port.h"
#include "media/port_reinvite.h"
#include "media/rtp_destinations.h"
#include "server/leg_start.h"
#include "media/port_lookup.h"
#include "server/element_writer.h"
#include "server/srv_bridge.h"
#include "system/bridge/srv_catalogue.h"
#include "net/sip/name_addr.h"
#include "sip/port_dialog.h"
#include "sip/registration_intake.h"
#include "system/threads.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/websocket_frame.h"

namespace {

void post(int command, const str& elements)
{
    nastel_post(tlv_encode(command, elements));
}

str port_element(const str& port)
{
    return tlv_encode(tlv_port_number, port);
}

// The port a handler names, or nullptr; lookup_index logs the unknown.
call_port* named_port(const port_reference& reference)
{
    const int index = lookup_index(reference);
    if (index < 0 || index > 1023)
        return nullptr;
    call_port* port = get_call_port(index);
    return port && !port->is_free() ? port : nullptr;
}

// Whether the tag names the port; the element's value is stored then.
bool take_port_element(int tag, const str& element, port_reference& reference)
{
    if (tag == tlv_port_number)
        reference.number = element;
    else if (tag == tlv_port_call_id)
        reference.call_id = element;
    else
        return false;
    return true;
}

// A port number of a listener element; -1 (ignored by the links) for a
// text that is no number.
int listener_number(const str& text)
{
    return text.is_integer() ? text.to_int() : -1;
}

// The connection number in a registration's socket text: "tcp:N" and
// "tls:N" carry it second, "ttc:x:N" and "ttl:x:N" third; -1 otherwise.
int64_t socket_connection(const str& socket)
{
    int fields = 1;
    for (int i = 0; i < socket.length(); i++)
        fields += socket.at(i) == ':';
    const str kind = socket.field(0, ':');
    str number;
    if (fields > 1 && (kind == "tcp" || kind == "tls"))
        number = socket.field(1, ':');
    else if (fields > 2 && (kind == "ttc" || kind == "ttl"))
        number = socket.field(2, ':');
    else
        return -1;
    return number.is_digits() && number.length() <= 10 ? int64_t(number.to_unsigned()) : -1;
}

// The browser phone's connection behind the leg, or nullptr when the leg
// reached a phone of any other kind (or is not known).
tcp_connection* browser_connection(const str& port, int& leg)
{
    leg = tbl_legs.find_first(str("id"), port);
    if (leg == 0)
        return nullptr;
    const str registration_call_id = tbl_legs.get(leg, "reg");
    const int registration = tbl_registrations.find_first(str("callid"), registration_call_id);
    if (registration_call_id.is_empty() || registration == 0)
        return nullptr;
    const int64_t number = socket_connection(tbl_registrations.get(registration, "socket"));
    if (number < 0)
        return nullptr;
    auto found = connection_map.find(number);
    if (found == connection_map.end() || found->second.kind != connection_websocket)
        return nullptr;
    return &found->second;
}

// The port a command names, or nullptr (logged) when the element is not a
// port number or the port is free.
call_port* command_port(const str& element, const char* command)
{
    const int n = element.is_integer() ? element.to_int() : -1;
    call_port* port = n >= 0 && n < call_port_count ? get_call_port(n) : nullptr;
    if (port == nullptr || port->is_free()) {
        PBX_LOG(fac_media, 4, "%s: port %s is not in use", format_arg_cstr(command), format_arg_str(element));
        return nullptr;
    }
    return port;
}
}  // namespace

void send_reinvite(const str& port, const str& caller_id)
{
    str elements = port_element(port);
    if (!caller_id.is_empty())
        bridge_put(elements, dialog_request_fields::caller_id, caller_id);
    post(cmd_send_reinvite, elements);
}

void send_refer(const str& port, const str& refer_to)
{
    str elements = port_element(port);
    bridge_put(elements, dialog_request_fields::refer_to, refer_to);
    post(cmd_send_refer, elements);
}

void send_refer_response(const str& port, uint32_t cseq, int code, const str& reason)
{
    if (cseq == 0)
        return;
    str elements = port_element(port);
    bridge_put_unsigned(elements, dialog_request_fields::cseq, cseq);
    bridge_put_int(elements, dialog_request_fields::status, code);
    bridge_put(elements, dialog_request_fields::reason, reason);
    post(cmd_refer_response, elements);
}

void send_refer_notify(const str& port, const str& response_text)
{
    str elements = port_element(port);
    bridge_put(elements, dialog_request_fields::text, response_text);
    post(cmd_refer_notify, elements);
}

void set_dialog_credentials(const str& port, const dialog_credentials& credentials)
{
    const auto element_by_element = [&] {
        str elements = port_element(port);
        for (const auto& [user, password] : credentials) {
            elements.append(tlv_encode(tlv_user, user));
            elements.append(tlv_encode(tlv_password, password));
        }
        return tlv_encode(cmd_set_dialog_credentials, elements);
    };
    nastel_post(write_message(
        cmd_set_dialog_credentials,
        [&](auto& out) {
            out.bytes(tlv_port_number, port);
            for (const auto& [user, password] : credentials) {
                out.bytes(tlv_user, user);
                out.bytes(tlv_password, password);
            }
        },
        element_by_element));
}

void set_dialog_caller_id(const str& port, const str& caller_id)
{
    int leg = 0;
    if (tcp_connection* connection = browser_connection(port, leg)) {
        const name_addr identity(caller_id);
        const sip_uri uri = identity.get_uri();
        const str json = format("{\"action\":\"callerid\",\"callid\":%j,\"assertedid\":%j,\"name\":%j,\"number\":%j}",
                                format_arg_str(tbl_legs.get(leg, "cid")), format_arg_str(caller_id),
                                format_arg_str(identity.get_display_name()),
                                format_arg_str(uri.get_user_or_number()));
        websocket_send(*connection, 1, json);
        return;
    }
    str elements = port_element(port);
    bridge_put(elements, dialog_request_fields::caller_id, caller_id);
    post(cmd_dialog_cid_set, elements);
}

void send_notify(const str& registration_call_id, const str& event, const str& content_type, const str& body)
{
    str elements = tlv_encode(tlv_port_number, registration_call_id);
    bridge_put(elements, dialog_request_fields::event, event);
    bridge_put(elements, dialog_request_fields::content_type, content_type);
    bridge_put(elements, dialog_request_fields::text, body);
    post(cmd_send_notify, elements);
}

void send_notify_talk(const str& port, const str& event)
{
    str elements = port_element(port);
    bridge_put(elements, dialog_request_fields::event, event);
    post(cmd_send_notify_talk, elements);
}

void send_info(const str& port, const str& content_type, const str& body)
{
    str elements = port_element(port);
    bridge_put(elements, dialog_request_fields::content_type, content_type);
    bridge_put(elements, dialog_request_fields::text, body);
    post(cmd_send_info, elements);
}

void send_aoc(const str& port, const str& document)
{
    str elements = port_element(port);
    bridge_put(elements, dialog_request_fields::aoc, document);
    post(cmd_send_aoc, elements);
}

void set_listener(const str& port, const str& add, const str& remove)
{
    str elements = port_element(port);
    if (!add.is_empty())
        bridge_put(elements, dialog_request_fields::add, add);
    if (!remove.is_empty())
        bridge_put(elements, dialog_request_fields::remove, remove);
    post(cmd_set_listener, elements);
}

void soap_set_dialog_credentials(const str& value)
{
    srv_run_mutex.must_own("soap_set_dialog_credentials", 0);
    port_reference reference;
    std::vector<str> users, passwords;
    tlv_view_reader reader(value);
    str element;
    int tag = 0;
    while (reader.next(tag, element)) {
        if (take_port_element(tag, element, reference))
            continue;
        switch (tag) {
        case tlv_user: users.push_back(element); break;
        case tlv_password: passwords.push_back(element); break;
        default: PBX_LOG(fac_soap, 9, "Set dialog credentials: element %d ignored", format_arg_int(tag)); break;
        }
    }
    call_port* port = named_port(reference);
    if (!port)
        return;
    // A user without a password (or the reverse) is no credential at all.
    set_credentials(port->credentials, users, passwords);
}

void soap_dialog_cid_set(const str& value)
{
    srv_run_mutex.must_own("soap_dialog_cid_set", 0);
    port_reference reference;
    tlv_view_reader reader(value);
    str caller_id, element;
    int tag = 0;
    while (reader.next(tag, element)) {
        if (take_port_element(tag, element, reference))
            continue;
        switch (tag) {
        case dialog_request_fields::caller_id.tag: caller_id = element; break;
        default: PBX_LOG(fac_soap, 9, "Set caller ID: element %d ignored", format_arg_int(tag)); break;
        }
    }
    if (call_port* port = named_port(reference))
        send_cid(*port, caller_id, true);
}

void soap_send_notify(const str& value)
{
    srv_run_mutex.must_own("soap_send_notify", 0);
    tlv_view_reader reader(value);
    str call_id, event, content_type, body, element;
    int tag = 0;
    while (reader.next(tag, element)) {
        switch (tag) {
        case tlv_port_number: call_id = element; break;
        case dialog_request_fields::event.tag: event = element; break;
        case dialog_request_fields::content_type.tag: content_type = element; break;
        case dialog_request_fields::text.tag: body = element; break;
        default: PBX_LOG(fac_soap, 9, "Send NOTIFY: element %d ignored", format_arg_int(tag)); break;
        }
    }
    auto found = reg_ins.find(call_id);
    if (found == reg_ins.end()) {
        PBX_LOG(fac_general, 8, "Did not find call-id %s", format_arg_str(call_id));
        return;
    }
    found->second.send_notify(event, content_type, body);
}

void soap_send_notify_talk(const str& value)
{
    srv_run_mutex.must_own("soap_send_notify_talk", 0);
    port_reference reference;
    tlv_view_reader reader(value);
    str event, element;
    int tag = 0;
    while (reader.next(tag, element)) {
        if (take_port_element(tag, element, reference))
            continue;
        switch (tag) {
        case dialog_request_fields::event.tag: event = element; break;
        default: PBX_LOG(fac_soap, 9, "Notify talk: element %d ignored", format_arg_int(tag)); break;
        }
    }
    call_port* port = named_port(reference);
    if (!port) {
        PBX_LOG(fac_general, 8, "Notify talk: Did not find call-id %s",
                format_arg_str(reference.call_id.is_empty() ? reference.number : reference.call_id));
        return;
    }
    send_notify_event(*port, event);
}

void soap_send_info(const str& value)
{
    srv_run_mutex.must_own("soap_send_info", 0);
    port_reference reference;
    tlv_view_reader reader(value);
    str content_type, body, element;
    int tag = 0;
    while (reader.next(tag, element)) {
        if (take_port_element(tag, element, reference))
            continue;
        switch (tag) {
        case dialog_request_fields::content_type.tag: content_type = element; break;
        case dialog_request_fields::text.tag: body = element; break;
        default: PBX_LOG(fac_soap, 9, "Send INFO: element %d ignored", format_arg_int(tag)); break;
        }
    }
    if (call_port* port = named_port(reference))
        send_port_info(*port, content_type, body);
}

void soap_send_aoc(const str& value)
{
    srv_run_mutex.must_own("soap_send_aoc", 0);
    port_reference reference;
    tlv_view_reader reader(value);
    str document, element;
    int tag = 0;
    while (reader.next(tag, element)) {
        if (take_port_element(tag, element, reference))
            continue;
        switch (tag) {
        case dialog_request_fields::aoc.tag: document = element; break;
        default: PBX_LOG(fac_soap, 9, "Send AOC: element %d ignored", format_arg_int(tag)); break;
        }
    }
    if (call_port* port = named_port(reference))
        send_info_aoc(*port, document);
}

void soap_set_listener(const str& value)
{
    srv_run_mutex.must_own("soap_set_listener", 0);
    port_reference reference;
    std::set<str> added, removed;
    tlv_view_reader reader(value);
    str element;
    int tag = 0;
    while (reader.next(tag, element)) {
        if (take_port_element(tag, element, reference))
            continue;
        switch (tag) {
        case dialog_request_fields::add.tag: added.insert(element); break;
        case dialog_request_fields::remove.tag: removed.insert(element); break;
        default: PBX_LOG(fac_soap, 9, "Set listener: element %d ignored", format_arg_int(tag)); break;
        }
    }
    call_port* port = named_port(reference);
    if (!port)
        return;
    for (const str& number : added)
        add_listener(*port, listener_number(number));
    for (const str& number : removed)
        remove_listener(*port, listener_number(number));
}

void soap_send_reinvite(const str& value)
{
    srv_run_mutex.must_own("soap_send_reinvite", 0);
    tlv_view_reader reader(value);
    str element, port_text, caller_id;
    int tag = 0;
    while (reader.next(tag, element)) {
        switch (tag) {
        case tlv_port_number: port_text = element; break;
        case dialog_request_fields::caller_id.tag: caller_id = element; break;
        default: PBX_LOG(fac_media, 9, "Send re-INVITE: element %d ignored", format_arg_int(tag)); break;
        }
    }
    call_port* port = command_port(port_text, "Send re-INVITE");
    if (port == nullptr)
        return;
    if (!caller_id.is_empty())
        hooks::port_send_caller_id(*port, caller_id, false);
    if (!can_reinvite(*port))
        return;
    choose_reinvite_peer(*port);
    perform_reinvite(*port);
}
