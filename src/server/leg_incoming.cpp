#include "server/leg_incoming.h"

#include "core/hooks.h"
#include "core/log.h"
#include "core/tlv_message.h"
#include "media/call_port.h"
#include "media/call_port_map.h"
#include "media/packet_capture.h"
#include "server/call_event_records.h"
#include "server/leg_start.h"
#include "media/port_lookup.h"
#include "server/srv_bridge.h"
#include "server/srv_catalogue.h"
#include "sip/message.h"
#include "sip/port_dialog.h"
#include "sip/port_received.h"
#include "sip/transaction.h"
#include "sip/user_agent.h"
#include "sip/user_agent_text.h"
#include "system/discovered_phones.h"
#include "system/threads.h"

namespace {

// Inner tags of command 64.
constexpr int tag_accept = 55;
constexpr int tag_addresses = 148;
constexpr int tag_realm = 106;
constexpr int tag_is_trunk = 146;
constexpr int tag_max_duration = 48;

// Inner tags of events 31, 32 and 22.
constexpr int tag_address = 4;
constexpr int tag_auto_answer = 5;
constexpr int tag_raw = 15;
constexpr int tag_status = 26;
constexpr int tag_codec = 27;
constexpr int tag_contact = 34;
constexpr int tag_cseq = 36;
constexpr int tag_diversion = 42;
constexpr int tag_reason = 51;
constexpr int tag_from = 57;
constexpr int tag_has_sdp = 58;
constexpr int tag_history_info = 62;
constexpr int tag_registration = 64;
constexpr int tag_preferred = 65;
constexpr int tag_cseq_method = 75;
constexpr int tag_asserted = 93;
constexpr int tag_source_port = 101;
constexpr int tag_privacy = 103;
constexpr int tag_response_contact = 110;
constexpr int tag_replaces = 116;
constexpr int tag_remote_party_id = 122;
constexpr int tag_call_id = 131;
constexpr int tag_connection = 132;
constexpr int tag_direction = 135;
constexpr int tag_to = 144;
constexpr int tag_source_text = 145;
constexpr int tag_trunk = 146;
constexpr int tag_called_uri = 150;
constexpr int tag_user_agent = 154;
constexpr int tag_early_media = 170;

// Inner tags of event 82.
constexpr int tag_mac = 4;
constexpr int tag_source_ip = 69;
constexpr int tag_vendor = 160;
constexpr int tag_model = 79;
constexpr int tag_version = 161;

const str forbidden("Forbidden");

bool is_true(const str& flag)
{
    return flag.equals_nocase("true");
}

// The final response to a queued request other than the INVITE. A CANCEL
// still matched its INVITE, so it is answered 200 (RFC 3261 9.2); anything
// else shares the refusal of the call.
void refuse_queued_request(const call_port& port, const sip_message& request)
{
    const bool cancel = request.method == sip_names::cancel;
    sip_message response =
        sip_message::make_response(cancel ? 200 : 403, cancel ? str("OK") : forbidden, request);
    if (response.to.get_tag().is_empty())
        response.to.set_tag(port.local_party.get_tag());
    const str agent = get_user_agent();
    if (!agent.is_empty())
        response.add_header(str("User-Agent"), agent);
    send_packet(response);
}

// A refused caller gets no second chance on this port: whatever the port
// holds for authentication (an address list, credentials, the permission
// of empty passwords) the INVITE is answered 403 and the port released,
// so a refusal can never turn into a digest challenge the caller might
// answer.
void refuse_caller(call_port& port)
{
    const int index = port.index;
    PBX_LOG_DOMAIN(fac_sip, 5, port.log_domain, "Port %d: Caller refused, releasing the port", format_arg_int(index));
    std::vector<sip_message> queue;
    queue.swap(port.check_queue);
    port.state_code = 403;
    port.state_reason = forbidden;
    if (!port.last_invite_received.method.is_empty())
        send_invite_response(port, 403, forbidden);
    for (const sip_message& request : queue)
        if (request.method != sip_names::invite && request.method != sip_names::ack)
            refuse_queued_request(port, request);
    erase_call_port(index);
}

// The requests that waited for the caller check run again, oldest first,
// as if they had just arrived; they go into the call's capture now, since
// the port could not yet say to which call they belong. One of them may
// end the port, after which the rest have nowhere to go.
void pass_queued_requests(call_port& port)
{
    std::vector<sip_message> queue;
    queue.swap(port.check_queue);
    const int index = port.index;
    const str call_id = port.call_id;
    for (sip_message& request : queue) {
        if (port.index != index || port.call_id != call_id)
            return;
        pcap_add_sip(port, request.text, request.remote, request.local, false, true);
        handle_port_request(index, request, true);
    }
}

void read_leg_response(const str& value, leg_response& r)
{
    tlv_reader reader(value);
    str element;
    int tag = 0;
    while (reader.next(tag, element)) {
        switch (tag) {
        case tlv_port_number: r.port = element.to_int(); break;
        case tag_cseq: r.cseq = uint32_t(element.to_unsigned()); break;
        case tag_status: r.code = element.to_int(); break;
        case tag_cseq_method: r.cseq_method = element; break;
        case tag_direction: r.direction = element; break;
        case tag_response_contact: r.contact = element; break;
        case tag_reason: r.reason = element; break;
        case tag_has_sdp: r.has_sdp = element == "true"; break;
        case tag_early_media: r.early_media = element; break;
        case tag_raw: r.response = element; break;
        case tag_user_agent: r.user_agent = element; break;
        default: PBX_LOG(fac_soap, 9, "Leg response: element %d ignored", format_arg_int(tag)); break;
        }
    }
}

}  // namespace

void pass_requests_to_port(bool accept, bool is_trunk, int domain, const str& port, const str& address_list,
                           const str& realm, const std::vector<std::pair<str, str>>& credentials)
{
    str e = tlv_encode(tlv_port_number, port);
    if (!accept) {
        e.append(tlv_encode_flag(tag_accept, false));
        nastel_post(tlv_encode(cmd_pass_requests, e));
        return;
    }
    e.append(tlv_encode_flag(tag_accept, true));
    e.append(tlv_encode(tag_addresses, address_list));
    e.append(tlv_encode(tag_realm, realm));
    for (const auto& [user, password] : credentials) {
        e.append(tlv_encode(tlv_user, user));
        e.append(tlv_encode(tlv_password, password));
    }
    e.append(tlv_encode_flag(tag_is_trunk, is_trunk));
    e.append(tlv_encode_int(tlv_domain, domain));
    e.append(tlv_encode_int(tag_max_duration, hooks::max_call_duration(domain)));
    nastel_post(tlv_encode(cmd_pass_requests, e));
}

void soap_pass_requests(const str& value)
{
    port_reference named;
    str accept, addresses, realm, is_trunk, domain, max_duration;
    std::vector<str> users, passwords;
    tlv_reader reader(value);
    str element;
    int tag = 0;
    while (reader.next(tag, element)) {
        switch (tag) {
        case tlv_port_number: named.number = element; break;
        case tlv_port_call_id: named.call_id = element; break;
        case tag_accept: accept = element; break;
        case tag_addresses: addresses = element; break;
        case tag_realm: realm = element; break;
        case tlv_user: users.push_back(element); break;
        case tlv_password: passwords.push_back(element); break;
        case tag_is_trunk: is_trunk = element; break;
        case tlv_domain: domain = element; break;
        case tag_max_duration: max_duration = element; break;
        default: PBX_LOG(fac_soap, 9, "Pass requests: element %d ignored", format_arg_int(tag)); break;
        }
    }
    const int index = lookup_index(named);
    if (index < 0)
        return;
    call_port& port = *get_call_port(index);
    // Only an explicit acceptance lets the caller in: an answer without
    // the flag is no acceptance.
    if (!is_true(accept)) {
        refuse_caller(port);
        return;
    }
    port.auth_addresses = addresses;
    port.auth_realm = realm;
    set_credentials(port.credentials, users, passwords);
    port.accepted = true;
    if (!is_true(is_trunk))
        set_trunk(port, str());
    port.log_domain = domain.to_int();
    port.set_max_call_duration(max_duration.to_int());
    pass_queued_requests(port);
}

void read_incoming_call_fields(const str& value, incoming_call_event& call)
{
    call.event = value;
    tlv_reader reader(value);
    str element;
    int tag = 0;
    while (reader.next(tag, element)) {
        switch (tag) {
        case tlv_port_number: call.port = element; break;
        case tag_call_id: call.call_id = element; break;
        case tag_called_uri: call.called_uri = sip_uri(element); break;
        case tag_from: call.from = name_addr(element); break;
        case tag_to: call.to = name_addr(element); break;
        case tag_contact: call.contact = name_addr(element); break;
        case tag_diversion: call.diversion = name_addr(element); break;
        case tag_trunk: call.trunk = element; break;
        case tag_replaces: call.replaces = element; break;
        case tag_codec: call.codec = element.to_int(); break;
        case tag_preferred: call.preferred_identity = element; break;
        case tag_asserted: call.asserted_identity = element; break;
        case tag_remote_party_id: call.remote_party_id = element; break;
        case tag_registration: call.registration_call_id = element; break;
        case tag_source_text: call.source_text = element; break;
        case tag_raw: call.request = element; break;
        case tag_address: call.source_address = element; break;
        case tag_source_port: call.source_port = element.to_int(); break;
        case tag_privacy: call.privacy = element == "true"; break;
        case tag_auto_answer: call.auto_answer = element == "true"; break;
        case tag_history_info: call.history_info.push_back(element); break;
        case tag_connection: call.connection = element; break;
        case tag_user_agent: call.user_agent = element; break;
        default: PBX_LOG(fac_soap, 9, "Incoming call: element %d ignored", format_arg_int(tag)); break;
        }
    }
}

void on_authenticate_call(const str& value)
{
    incoming_call_event call;
    read_incoming_call_fields(value, call);
    hooks::authenticate_incoming_call(call);
}

void on_incoming_call(const str& value)
{
    incoming_call_event call;
    read_incoming_call_fields(value, call);
    hooks::handle_incoming_call(call);
}

void on_leg_response(const str& value)
{
    leg_response response;
    read_leg_response(value, response);
    hooks::handle_leg_response(response);
}

void out_ua_profile(const str& mac, const str& source_ip, const str& vendor, const str& model, const str& version)
{
    str e = tlv_encode(tag_mac, mac);
    e.append(tlv_encode(tag_source_ip, source_ip));
    e.append(tlv_encode(tag_vendor, vendor));
    e.append(tlv_encode(tag_model, model));
    e.append(tlv_encode(tag_version, version));
    out_post(tlv_encode(evt_ua_profile, e));
}

void on_ua_profile(const str& value)
{
    str mac, source_ip, vendor, model, version;
    str rest = value, element;
    int tag = 0;
    while (tlv_decode_next(rest, tag, element)) {
        switch (tag) {
        case tag_mac: mac = element; break;
        case tag_source_ip: source_ip = element; break;
        case tag_vendor: vendor = element; break;
        case tag_model: model = element; break;
        case tag_version: version = element; break;
        default: PBX_LOG(fac_soap, 9, "Profile request: element %d ignored", format_arg_int(tag)); break;
        }
    }
    lease_from_sip_subscription(source_ip, mac, vendor, model, version);
}
