#include "server/leg_incoming.h"

#include <cstring>
#include <utility>

#include "core/hooks.h"
#include "core/log.h"
#include "core/str_slice.h"
#include "core/tlv_message.h"
#include "media/call_port.h"
#include "media/call_port_map.h"
#include "media/packet_capture.h"
#include "server/call_event_records.h"
#include "server/leg_start.h"
#include "media/port_lookup.h"
#include "server/element_writer.h"
#include "server/srv_bridge.h"
#include "system/bridge/srv_catalogue.h"
#include "sip/message.h"
#include "sip/port_dialog.h"
#include "sip/port_received.h"
#include "sip/port_sip_state.h"
#include "sip/transaction.h"
#include "sip/user_agent.h"
#include "sip/user_agent_text.h"
#include "system/discovered_phones.h"
#include "system/threads.h"

namespace {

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
    request_queue queue;
    queue.swap(sip_state(port).check_queue);
    port.state_code = 403;
    port.state_reason = forbidden;
    if (!sip_state(port).last_invite_received->method.is_empty())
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
    request_queue queue;
    queue.swap(sip_state(port).check_queue);
    const int index = port.index;
    const str call_id = port.call_id;
    for (request_queue::holder& request : queue.holders()) {
        if (port.index != index || port.call_id != call_id)
            return;
        pcap_add_sip(port, request->text, request->remote, request->local, false, true);
        handle_held_request(index, request);
    }
}

// An event's elements read where they lie: take slices the current one
// into the value that keeps it; text slices it into a scratch value, for a
// number, a flag or an address read from it.
struct element_cursor {
    explicit element_cursor(const str& value) : reader(value) {}
    bool next() { return reader.next_span(tag, at, length); }
    void take(str& to) const { reader.slice(to, at, length); }
    const str& text()
    {
        take(scratch);
        return scratch;
    }
    // As text().to_int() and text() == "true" read it, without the slice.
    int number() const { return tlv_span_int(reader.value_bytes() + at, length); }
    bool is_true() const { return length == 4 && memcmp(reader.value_bytes() + at, "true", 4) == 0; }
    tlv_view_reader reader;
    str scratch;
    int tag = 0;
    int at = 0;
    int length = 0;
};

void read_leg_response(const str& value, leg_response& r)
{
    // As read_incoming_call_fields: texts sliced straight into their members.
    element_cursor c(value);
    while (c.next()) {
        switch (c.tag) {
        case tlv_port_number: r.port = c.number(); break;
        case call_event_fields::cseq.tag: r.cseq = uint32_t(c.text().to_unsigned()); break;
        case call_event_fields::status.tag: r.code = c.number(); break;
        case call_event_fields::cseq_method.tag: c.take(r.cseq_method); break;
        case call_event_fields::direction.tag: c.take(r.direction); break;
        case call_event_fields::response_contact.tag: c.take(r.contact); break;
        case call_event_fields::reason.tag: c.take(r.reason); break;
        case call_event_fields::has_sdp.tag: r.has_sdp = c.is_true(); break;
        case call_event_fields::early_media.tag: c.take(r.early_media); break;
        case call_event_fields::raw.tag: c.take(r.response); break;
        case call_event_fields::user_agent.tag: c.take(r.user_agent); break;
        default: PBX_LOG(fac_soap, 9, "Leg response: element %d ignored", format_arg_int(c.tag)); break;
        }
    }
}

}  // namespace

void pass_requests_to_port(bool accept, bool is_trunk, int domain, const str& port, const str& address_list,
                           const str& realm, const std::vector<std::pair<str, str>>& credentials)
{
    // Written once, into a block of its exact size.
    const auto flag = [](bool on) -> const str& { return on ? true_str : false_str; };
    const int max_duration = accept ? hooks::max_call_duration(domain) : 0;
    nastel_post(write_message(cmd_pass_requests, [&](auto& out) {
        out.bytes(tlv_port_number, port);
        out.bytes(pass_requests_fields::accept.tag, flag(accept));
        if (!accept)
            return;
        out.bytes(pass_requests_fields::addresses.tag, address_list);
        out.bytes(pass_requests_fields::realm.tag, realm);
        for (const auto& [user, password] : credentials) {
            out.bytes(tlv_user, user);
            out.bytes(tlv_password, password);
        }
        out.bytes(pass_requests_fields::is_trunk.tag, flag(is_trunk));
        out.decimal(tlv_domain, domain);
        out.decimal(pass_requests_fields::max_duration.tag, max_duration);
    }));
}

void soap_pass_requests(const str& value)
{
    port_reference named;
    str accept, addresses, realm, is_trunk, domain, max_duration;
    std::vector<str> users, passwords;
    // Each text is sliced straight into its member.
    tlv_view_reader reader(value);
    int tag = 0, at = 0, length = 0;
    const auto take = [&](str& to) { reader.slice(to, at, length); };
    const auto push = [&](std::vector<str>& to) {
        to.emplace_back();
        take(to.back());
    };
    while (reader.next_span(tag, at, length)) {
        switch (tag) {
        case tlv_port_number: take(named.number); break;
        case tlv_port_call_id: take(named.call_id); break;
        case pass_requests_fields::accept.tag: take(accept); break;
        case pass_requests_fields::addresses.tag: take(addresses); break;
        case pass_requests_fields::realm.tag: take(realm); break;
        case tlv_user: push(users); break;
        case tlv_password: push(passwords); break;
        case pass_requests_fields::is_trunk.tag: take(is_trunk); break;
        case tlv_domain: take(domain); break;
        case pass_requests_fields::max_duration.tag: take(max_duration); break;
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
    // A text kept as it is is sliced straight into its member; the
    // addresses, numbers and flags are read from a slice of their own.
    element_cursor c(value);
    while (c.next()) {
        switch (c.tag) {
        case tlv_port_number: c.take(call.port); break;
        case call_event_fields::call_id.tag: c.take(call.call_id); break;
        case call_event_fields::called_uri.tag: call.called_uri.assign(c.text()); break;
        case call_event_fields::from.tag: call.from.assign(c.text()); break;
        case call_event_fields::to.tag: call.to.assign(c.text()); break;
        case call_event_fields::contact.tag: call.contact.assign(c.text()); break;
        case call_event_fields::diversion.tag: call.diversion.assign(c.text()); break;
        case call_event_fields::trunk.tag: c.take(call.trunk); break;
        case call_event_fields::replaces.tag: c.take(call.replaces); break;
        case call_event_fields::codec.tag: call.codec = c.number(); break;
        case call_event_fields::preferred.tag: c.take(call.preferred_identity); break;
        case call_event_fields::asserted.tag: c.take(call.asserted_identity); break;
        case call_event_fields::remote_party_id.tag: c.take(call.remote_party_id); break;
        case call_event_fields::registration.tag: c.take(call.registration_call_id); break;
        case call_event_fields::source_text.tag: c.take(call.source_text); break;
        case call_event_fields::raw.tag: c.take(call.request); break;
        case call_event_fields::address.tag: c.take(call.source_address); break;
        case call_event_fields::source_port.tag: call.source_port = c.number(); break;
        case call_event_fields::privacy.tag: call.privacy = c.is_true(); break;
        case call_event_fields::auto_answer.tag: call.auto_answer = c.is_true(); break;
        case call_event_fields::history_info.tag: call.history_info.push_back(c.text()); break;
        case call_event_fields::connection.tag: c.take(call.connection); break;
        case call_event_fields::user_agent.tag: c.take(call.user_agent); break;
        default: PBX_LOG(fac_soap, 9, "Incoming call: element %d ignored", format_arg_int(c.tag)); break;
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
    str e = bridge_element(ua_profile_fields::mac, mac);
    bridge_put(e, ua_profile_fields::source_ip, source_ip);
    bridge_put(e, ua_profile_fields::vendor, vendor);
    bridge_put(e, ua_profile_fields::model, model);
    bridge_put(e, ua_profile_fields::version, version);
    out_post(tlv_encode(evt_ua_profile, e));
}

void on_ua_profile(const str& value)
{
    str mac, source_ip, vendor, model, version;
    str rest = value, element;
    int tag = 0;
    while (tlv_decode_next(rest, tag, element)) {
        switch (tag) {
        case ua_profile_fields::mac.tag: mac = element; break;
        case ua_profile_fields::source_ip.tag: source_ip = element; break;
        case ua_profile_fields::vendor.tag: vendor = element; break;
        case ua_profile_fields::model.tag: model = element; break;
        case ua_profile_fields::version.tag: version = element; break;
        default: PBX_LOG(fac_soap, 9, "Profile request: element %d ignored", format_arg_int(tag)); break;
        }
    }
    lease_from_sip_subscription(source_ip, mac, vendor, model, version);
}
